/*
 * Finds the folder that screenshots go to and writes each one under a name no other file has.
 * ScreenshotFolder tries XDG_PICTURES_DIR from the environment, then from user-dirs.dirs, then
 * falls back to the home folder, and adds "dentro" to it. SaveScreenshot makes that folder, claims
 * a file name by creating the file, and then has WritePng fill it. Failures return an empty string
 * and put the reason in `error`.
 */
#include "host/window/screenshot_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace host {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string HomeFolder() {
    // HOME wins whenever it is set and non-empty; the password entry is looked up only without it.
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
        return user->pw_dir;
    }
    return "";
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    // An empty path fails without calling stat, and because stat follows links, a symlink to a
    // folder counts as a folder.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// XDG_PICTURES_DIR as user-dirs.dirs sets it: a quoted path, absolute or "$HOME/...".
std::string PicturesFromUserDirs(const std::string& home) {
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty()) config = home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    const std::string key = "XDG_PICTURES_DIR=";
    std::string line, found;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        // Lines are matched after leading spaces and tabs, so a line starting with '#' never
        // matches the key.
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        if (value.size() >= 2 && value.front() == '"') {
            size_t close = value.find('"', 1);
            // A quote that is never closed keeps the rest of the line: "\"/x" gives "/x".
            value = value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        }
        // Only a leading $HOME is expanded, so "$HOME/Pictures" becomes home + "/Pictures".
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        found = value;  // the last one counts, as when the shell reads the file
    }
    return found;
}

}  // namespace

std::string ScreenshotFolder(std::string& error) {
    const std::string home = HomeFolder();
    std::string pictures = Env("XDG_PICTURES_DIR");
    if (pictures.empty()) pictures = PicturesFromUserDirs(home);
    // A pictures folder that isn't there (removed, or on a disk not mounted) is none.
    std::string base = IsFolder(pictures) ? pictures : home;
    if (!IsFolder(base)) {
        error = home.empty() ? "no home folder" : home + ": " + std::strerror(ENOENT);
        return "";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/dentro";
}

std::string SaveScreenshot(const RgbImage& image, const std::string& folder, std::time_t when,
                           std::string& error) {
    // Only the last folder is made; a missing parent fails here with mkdir's errno.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        error = folder + ": " + std::strerror(errno);
        return "";
    }
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // The name is taken by creating the file: never a file that is there already.
    for (int n = 1; n < 10000; ++n) {
        std::string path = folder + "/dentro-" + stamp + "-" + std::to_string(n) + ".png";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = path + ": " + std::strerror(errno);
            return "";
        }
        ::close(fd);
        if (!WritePng(path, image, error)) {
            ::unlink(path.c_str());
            return "";
        }
        return path;
    }
    // Reached once counts 1 to 9999 are all taken.
    error = folder + ": too many screenshots in one second";
    return "";
}

}  // namespace host
