// dentro-assets: makes the show's data files, turns a user's own PNG into a picture file, and
// checks a folder of data files the way the show will read them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "assets/assets.h"
#include "assets/check.h"

namespace {

// Printed to stdout when help is asked for, and to stderr after bad usage.
const char kUsage[] =
    "usage: dentro-assets make DIR\n"
    "       dentro-assets picture IN OUT --bytes N --fade-index I [options]\n"
    "       dentro-assets check DIR\n"
    "\n"
    "make      writes every data file of the show into DIR (made if missing): grimvaul.001 and\n"
    "          grimvaul.002 (the pictures), GRIMVAUL.003 (the player's code) and GRIMVaul.004\n"
    "          (the music)\n"
    "picture   maps a picture (PNG, JPEG, GIF, WebP or BMP) onto the show's palette (dithered)\n"
    "          and writes it as a raw picture of N bytes. Use --bytes 64000 --fade-index 7 for\n"
    "          grimvaul.001 (the whole screen, its fading pixels glow grey) and --bytes 34000\n"
    "          --fade-index 249 for grimvaul.002 (the upper 106 rows and a part, its fading\n"
    "          pixels glow red).\n"
    "          Which pixels fade:\n"
    "            --fade-mask M.png      white pixels of M (the picture's size) fade\n"
    "            --fade-color RRGGBB    pixels of this colour fade (default FFFFFF, white)\n"
    "            --fade-tolerance T     ... and those within T of it in each of R, G and B\n"
    "          With both a mask and a colour, a pixel fades when the mask marks it and its\n"
    "          colour matches. How many pixels fade is printed.\n"
    "          The show is seen 4:3, its pixels 1.2 times as tall as wide. Where it goes:\n"
    "            (none)                 a picture 320 pixels wide, its pixels as they are (it\n"
    "                                   looks 1.2 times as tall); of a taller one the top rows\n"
    "            --fit                  any picture, whole, scaled to look as it does here\n"
    "            --crop top|middle|bottom|ROW\n"
    "                                   any picture, scaled to look as it does here and to\n"
    "                                   cover the scene: these rows of a taller one (ROW: the\n"
    "                                   picture's own row at the top), the middle of a wider one\n"
    "            --preview P.png        also writes P.png: the picture as the 4:3 screen will\n"
    "                                   show it, its fade entry black and at the top of its\n"
    "                                   fade, side by side, the fading pixels outlined\n"
    "check     reads DIR's four files as the show will and says, file by file, what the show\n"
    "          will do with them. Exit code 0: the show runs to its end with pictures and music;\n"
    "          2: a file is missing or will go wrong (the reasons are printed); 1: bad usage.\n";

// Writes `bytes` as `path`: into a new file beside it, then renamed over the name, so that a
// reader never sees half a file and a symlink planted at the name is replaced, never followed
// to overwrite what it points at. A file already there keeps its permissions; a new one gets
// the usual ones (0666 less the umask).
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Prints the path and the system's reason; every shown call passes an empty `what`.
    auto fail = [&](const char* what, int error) {
        std::fprintf(stderr, "dentro-assets: can't write %s: %s%s\n", path.c_str(), what,
                     std::strerror(error));
        return false;
    };
    // Only a file or a link is replaced: a device, a pipe or a folder at the name is left
    // alone (renaming over /dev/null would take the device away).
    struct stat there {};
    // lstat does not follow a link, so a link counts as a link here even when it leads to a
    // device.
    if (::lstat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode)) {
        std::fprintf(stderr, "dentro-assets: can't write %s: it is not a file\n", path.c_str());
        return false;
    }
    const std::filesystem::path target(path);
    const std::string folder =
        target.has_parent_path() ? target.parent_path().string() : std::string(".");
    // The temporary file sits in the same folder, so the rename stays on one file system. For
    // example, "out/pic.bin" gives "out/.pic.bin.XXXXXX".
    std::string temporary =
        (std::filesystem::path(folder) / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkstemp rewrites the trailing XXXXXX in place, which is why it takes the string's mutable
    // buffer, and creates and opens a new file that did not exist before.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return fail("", errno);
    // An existing regular file keeps its permission bits without setuid or setgid. Otherwise the
    // mode is 0666 less the umask, which can only be read by setting it and setting it back. For
    // example, umask 022 gives 0644.
    mode_t mode = 0666;
    // Because lstat is used, a link at the name gets the umask default, not the mode of the file
    // it points at.
    if (::lstat(path.c_str(), &there) == 0 && S_ISREG(there.st_mode)) {
        mode = there.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    int error = 0;
    // Resumes after partial writes and retries on EINTR; any other error stops the loop with that
    // errno.
    while (left > 0 && error == 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) p += n, left -= size_t(n);
    }
    // The mode is set and the data synced before the rename, so the name never shows the file with
    // the wrong mode or with data not yet on disk.
    if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // A close error is recorded only if nothing failed before it.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    // On any failure the temporary file is removed, and whatever was at `path` is left untouched.
    if (error != 0) {
        ::unlink(temporary.c_str());
        return fail("", error);
    }
    return true;
}

// The same file however it is spelled: through links, "..", another name for it.
bool SameFile(const std::string& a, const std::string& b) {
    // stat follows links, and both names must exist: an output not yet written is never the same
    // file as an input.
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The picture's output, refused when it would take the place of one of its inputs.
bool WritePicture(const std::vector<std::string>& inputs, const std::string& out,
                  const std::vector<uint8_t>& bytes) {
    // Empty entries, such as the fade mask when none was given, are skipped.
    for (const std::string& in : inputs) {
        if (!in.empty() && SameFile(in, out)) {
            std::fprintf(stderr, "dentro-assets: %s is the input %s; write the picture elsewhere\n",
                         out.c_str(), in.c_str());
            return false;
        }
    }
    return WriteFile(out, bytes);
}

// The root of the file system, however it is spelled ("/", "//", "x/../..", a link to it).
bool IsRoot(const std::string& dir) {
    // Uses the error_code overloads, so a path that can't be resolved falls through to the inode
    // test instead of throwing.
    std::error_code error;
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(dir, error), error);
    // For example, "x/../.." resolved from a folder one level below the root becomes "/", which
    // equals its own root path.
    if (!error && resolved == resolved.root_path()) return true;
    struct stat folder {
    }, root{};
    // The fallback compares device and inode with those of "/", which also catches a link to the
    // root that the path resolution misses.
    return ::stat(dir.c_str(), &folder) == 0 && ::stat("/", &root) == 0 &&
           folder.st_dev == root.st_dev && folder.st_ino == root.st_ino;
}

// The root test runs twice: before creating anything, and again after create_directories, since a
// link on the way may lead to the root only once the folders exist.
int Make(const std::string& dir) {
    if (IsRoot(dir)) {
        std::fprintf(stderr,
                     "dentro-assets: %s is the root of the file system; make writes its files "
                     "into a folder of their own\n",
                     dir.c_str());
        return 1;
    }
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "dentro-assets: can't make the folder %s: %s\n", dir.c_str(),
                     error.message().c_str());
        return 1;
    }
    if (IsRoot(dir)) {  // made through a link that leads there
        std::fprintf(stderr, "dentro-assets: %s is the root of the file system\n", dir.c_str());
        return 1;
    }
    // All four files are built in memory before any is written. They are then written in this
    // order, stopping at the first failure, so the files written before it stay in place.
    const std::pair<const char*, std::vector<uint8_t>> files[] = {
        {assets::kFirstPictureFile, assets::MakeFirstPicture()},
        {assets::kSecondPictureFile, assets::MakeSecondPicture()},
        {assets::kPlayerFile,
         assets::PackPlayer(assets::PlayerEntries(), assets::PlayerCodeImage())},
        {assets::kModuleFile, assets::ComposeModule()},
    };
    for (const auto& [name, bytes] : files) {
        if (!WriteFile(dir + "/" + name, bytes)) return 1;
    }
    return 0;
}

// make [--help] [--] DIR: options are options, and "--" lets a folder's name start with "-".
int MakeCommand(int argc, char** argv) {
    std::vector<std::string> folders;
    bool options_done = false;
    // Starts at 2, past the program's name and "make".
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options_done && (arg == "--help" || arg == "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr,
                         "dentro-assets: make has no option '%s' (a folder whose name starts "
                         "with '-' goes after --)\n\n%s",
                         arg.c_str(), kUsage);
            return 1;
        } else {
            folders.push_back(arg);
        }
    }
    // No folder, or more than one, is bad usage.
    if (folders.size() != 1) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    if (folders[0].empty()) {
        std::fputs("dentro-assets: make needs a folder name, not an empty one\n", stderr);
        return 1;
    }
    return Make(folders[0]);
}

// The most --bytes takes: beyond the show's 64000, a file's bytes are never read anyway.
constexpr unsigned long kMostPictureBytes = 1ul << 20;

// Rejects null, empty and leading '-' text, since strtoul would wrap a negative number into a
// large one. errno catches overflow, and *end rejects trailing text such as "12x". For example,
// "FF8000" in base 16 gives 0xFF8000.
bool ParseUnsigned(const char* text, unsigned long max, unsigned long& value, int base = 10) {
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, base);
    return errno == 0 && *end == '\0' && value <= max;
}

int Picture(int argc, char** argv) {
    // A --help anywhere after the command prints help before the positional arguments are checked.
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    // IN and OUT are both required.
    if (argc < 4) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    std::string in = argv[2], out = argv[3];
    assets::PictureOptions options;
    options.bytes = 0;
    // fade_index starts at 256, out of its range of 0 to 255, and means "not given" until
    // --fade-index sets it.
    unsigned long bytes = 0, fade_index = 256, fade_color = 0xFFFFFF, tolerance = 0, row = 0;
    bool colour_given = false;
    std::string preview;
    for (int i = 4; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--fit") {
            options.placement = assets::Placement::kFit;
            continue;
        }
        // Every option except --fit takes the next argument as its value. At the end of the list
        // the value is null, which each branch rejects.
        const char* value = i + 1 < argc ? argv[++i] : nullptr;
        bool ok = true;
        if (arg == "--bytes") {
            // The show reads 64000 bytes of grimvaul.001 and 34000 of grimvaul.002 and stops
            // with a run-time error at a file shorter than that.
            if (!ParseUnsigned(value, kMostPictureBytes, bytes) ||
                bytes < assets::kSecondPictureBytes) {
                std::fprintf(stderr,
                             "dentro-assets: --bytes %s: a picture file takes %zu to %zu bytes; "
                             "the show reads %zu of grimvaul.001 and %zu of grimvaul.002\n",
                             value != nullptr ? value : "needs a number",
                             assets::kSecondPictureBytes, size_t(kMostPictureBytes),
                             assets::kFirstPictureBytes, assets::kSecondPictureBytes);
                return 1;
            }
        } else if (arg == "--fade-index") {
            ok = ParseUnsigned(value, 255, fade_index);
        } else if (arg == "--fade-color") {
            ok = ParseUnsigned(value, 0xFFFFFF, fade_color, 16);
            colour_given = true;
        } else if (arg == "--fade-tolerance") {
            ok = ParseUnsigned(value, 255, tolerance);
            colour_given = true;
        } else if (arg == "--fade-mask" && value != nullptr) {
            options.fade_mask = value;
        } else if (arg == "--preview" && value != nullptr && *value != '\0') {
            preview = value;
        } else if (arg == "--crop" && value != nullptr) {
            std::string where = value;
            if (where == "top") {
                options.placement = assets::Placement::kTop;
            } else if (where == "middle") {
                options.placement = assets::Placement::kMiddle;
            } else if (where == "bottom") {
                options.placement = assets::Placement::kBottom;
            } else {
                // A ROW is any number up to 1 << 20.
                ok = ParseUnsigned(value, 1u << 20, row);
                options.placement = assets::Placement::kRow;
                options.first_row = row;
            }
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "dentro-assets: bad option '%s'\n\n%s", arg.c_str(), kUsage);
            return 1;
        }
    }
    // bytes is still 0 only when --bytes was absent, since the check above refuses anything
    // smaller.
    if (bytes == 0 || fade_index > 255) {
        std::fprintf(stderr, "dentro-assets: picture needs --bytes and --fade-index\n");
        return 1;
    }
    options.bytes = bytes;
    options.fade_index = uint8_t(fade_index);
    // For example, FF8000 gives red 255, green 128 and blue 0.
    options.fade_colour = {uint8_t(fade_color >> 16), uint8_t(fade_color >> 8),
                           uint8_t(fade_color)};
    options.fade_tolerance = int(tolerance);
    // A mask alone says which pixels fade; a colour given as well narrows it down.
    options.fade_by_colour = options.fade_mask.empty() || colour_given;
    // Said at once: options that don't fit the file named are caught before any work is done.
    const std::string advice = assets::PictureNameAdvice(out, options);
    if (!advice.empty()) std::fprintf(stderr, "dentro-assets: warning: %s\n", advice.c_str());
    assets::ConvertedPicture picture;
    std::string error;
    if (!assets::ConvertPicture(in, options, picture, error)) {
        std::fprintf(stderr, "dentro-assets: %s\n", error.c_str());
        return 1;
    }
    // Notes and warnings go to stderr; stdout gets only the summary lines.
    for (const std::string& note : picture.notes)
        std::fprintf(stderr, "dentro-assets: %s\n", note.c_str());
    for (const std::string& warning : picture.warnings)
        std::fprintf(stderr, "dentro-assets: warning: %s\n", warning.c_str());
    // The picture is checked against both the picture input and the mask, so neither one can be
    // overwritten.
    if (!WritePicture({in, options.fade_mask}, out, picture.bytes)) return 1;
    std::printf("%s: %zu bytes, %zu pixels fade (palette entry %d)\n", out.c_str(),
                picture.bytes.size(), picture.fade_pixels, int(fade_index));
    if (!preview.empty()) {
        // The preview is written after the picture, so a failed preview returns 1 with the picture
        // already written.
        if (!assets::WritePicturePreview(preview, picture.bytes, options.fade_index, error)) {
            std::fprintf(stderr, "dentro-assets: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s: the preview, fade entry black (left) and at its top (right)\n",
                    preview.c_str());
    }
    return 0;
}

}  // namespace

// The function-try-block turns a std::bad_alloc from any command into exit code 1 with a message.
int main(int argc, char** argv) try {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "make") return MakeCommand(argc, argv);
    if (command == "picture") return Picture(argc, argv);
    // check takes exactly one folder; any other count falls through to the usage text.
    if (command == "check" && argc == 3) return assets::CheckDataFolder(argv[2]);
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 1;
} catch (const std::bad_alloc&) {
    std::fputs("dentro-assets: out of memory\n", stderr);
    return 1;
}
