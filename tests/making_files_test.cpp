// dentro-assets writes only where it is told to: through a new file renamed over the name (a
// link planted there is replaced, never followed), never over its own input, never into the
// root of the file system; and its make command takes options as options.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/screen/png_file.h"

namespace {

struct Ran {
    int code = -1;
    std::string out;
};

Ran Assets(const std::string& args, const std::string& cwd) {
    Ran ran;
    const std::string command =
        "cd '" + cwd + "' && " + DENTRO_BINARY_DIR + "/dentro-assets " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return ran;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.out.append(buffer, got);
    const int status = ::pclose(pipe);
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Folder(const std::string& tag) {
    std::string dir =
        ::testing::TempDir() + "dentro_writes_" + tag + "_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void WriteWhitePng(const std::string& path) {
    host::RgbImage image;
    image.width = 320;
    image.height = 200;
    image.rgb.assign(size_t(320) * 200 * 3, 255);
    std::string error;
    ASSERT_TRUE(host::WritePng(path, image, error)) << error;
}

TEST(MakingFiles, ALinkPlantedAtADataFilesNameIsReplacedNotFollowed) {
    const std::string dir = Folder("make_link");
    std::ofstream(dir + "/victim") << "precious";
    std::filesystem::create_directories(dir + "/d");
    std::filesystem::create_symlink(dir + "/victim", dir + "/d/grimvaul.001");
    std::filesystem::create_symlink(dir + "/victim", dir + "/d/GRIMVaul.004");
    const Ran made = Assets("make d", dir);
    ASSERT_EQ(made.code, 0) << made.out;
    EXPECT_EQ(Slurp(dir + "/victim"), "precious");
    for (const char* name : {"grimvaul.001", "GRIMVaul.004"}) {
        SCOPED_TRACE(name);
        const std::string path = dir + "/d/" + name;
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "still a link";
        // A new file gets the mode any new file gets here: the show needs to open it for
        // writing, and nobody else needs to write it.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
    EXPECT_EQ(std::filesystem::file_size(dir + "/d/grimvaul.001"), 64000u);
    // Nothing is left behind but the four files.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/d"))
        (void)entry, ++entries;
    EXPECT_EQ(entries, 4u);
    std::filesystem::remove_all(dir);
}

TEST(MakingFiles, AFileAlreadyThereKeepsItsPermissions) {
    const std::string dir = Folder("make_mode");
    const Ran first = Assets("make d", dir);
    ASSERT_EQ(first.code, 0) << first.out;
    ASSERT_EQ(::chmod((dir + "/d/GRIMVAUL.003").c_str(), 0600), 0);
    const Ran again = Assets("make d", dir);
    ASSERT_EQ(again.code, 0) << again.out;
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/d/GRIMVAUL.003").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::filesystem::remove_all(dir);
}

TEST(MakingFiles, MakeRefusesTheRootHoweverSpelledAndTakesOptionsAsOptions) {
    const std::string dir = Folder("make_root");
    std::filesystem::create_directories(dir + "/x");
    std::filesystem::create_symlink("/", dir + "/to-root");
    std::string up = "x";
    // Enough ".." to climb past the root from wherever the temporary folder is.
    for (int i = 0; i < 40; ++i) up += "/..";
    const struct {
        const char* what;
        std::string args;
        int code;
        const char* said;  // in the output
    } cases[] = {
        {"the root", "make /", 1, "root of the file system"},
        {"the root, doubled", "make //", 1, "root of the file system"},
        {"the root, dotted", "make /./.", 1, "root of the file system"},
        {"climbing out", "make " + up, 1, "root of the file system"},
        {"a link to the root", "make to-root", 1, "root of the file system"},
        {"help", "make --help", 0, "usage: dentro-assets make DIR"},
        {"an unknown option", "make --bogus", 1, "no option '--bogus'"},
        {"an empty name", "make ''", 1, "not an empty one"},
        {"two folders", "make a b", 1, "usage:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran ran = Assets(c.args, dir);
        EXPECT_EQ(ran.code, c.code) << ran.out;
        EXPECT_NE(ran.out.find(c.said), std::string::npos) << ran.out;
    }
    // None of them made a folder or a file: not "--help", not "--bogus", not the root's files.
    EXPECT_FALSE(std::filesystem::exists(dir + "/--help"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/--bogus"));
    EXPECT_FALSE(std::filesystem::exists("/GRIMVaul.004"));
    // A folder whose name starts with "-" goes after "--".
    const Ran dashed = Assets("make -- -show", dir);
    EXPECT_EQ(dashed.code, 0) << dashed.out;
    EXPECT_TRUE(std::filesystem::exists(dir + "/-show/GRIMVaul.004"));
    std::filesystem::remove_all(dir);
}

TEST(MakingFiles, PictureNeverWritesOverItsInputAndReplacesALinkAtItsOutput) {
    const std::string dir = Folder("picture");
    WriteWhitePng(dir + "/in.png");
    std::filesystem::create_directories(dir + "/sub");
    std::filesystem::create_symlink(dir + "/in.png", dir + "/alias.png");
    std::filesystem::create_hard_link(dir + "/in.png", dir + "/hard.png");
    const std::string png = Slurp(dir + "/in.png");
    const std::string picture = " --bytes 64000 --fade-index 7";
    const struct {
        const char* what;
        std::string out;
    } same[] = {
        {"the same name", "in.png"},
        {"spelled with a folder", "./sub/../in.png"},
        {"through a link", "alias.png"},
        {"a hard link", "hard.png"},
    };
    for (const auto& c : same) {
        SCOPED_TRACE(c.what);
        const Ran ran = Assets("picture in.png " + c.out + picture, dir);
        EXPECT_EQ(ran.code, 1) << ran.out;
        EXPECT_NE(ran.out.find("is the input"), std::string::npos) << ran.out;
        EXPECT_EQ(Slurp(dir + "/in.png"), png);
    }
    // The fade mask is an input too.
    WriteWhitePng(dir + "/mask.png");
    const Ran mask = Assets("picture in.png mask.png --fade-mask mask.png" + picture, dir);
    EXPECT_EQ(mask.code, 1) << mask.out;

    // What is no file is never replaced: a pipe (as a device would be), a folder.
    ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0644), 0);
    for (const char* out : {"pipe", "sub"}) {
        SCOPED_TRACE(out);
        const Ran ran = Assets(std::string("picture in.png ") + out + picture, dir);
        EXPECT_EQ(ran.code, 1) << ran.out;
        EXPECT_NE(ran.out.find("it is not a file"), std::string::npos) << ran.out;
    }
    struct stat pipe {};
    ASSERT_EQ(::lstat((dir + "/pipe").c_str(), &pipe), 0);
    EXPECT_TRUE(S_ISFIFO(pipe.st_mode));

    // A link at OUT that leads elsewhere is replaced by the picture; its target stays.
    std::ofstream(dir + "/victim") << "precious";
    std::filesystem::create_symlink(dir + "/victim", dir + "/out.raw");
    const Ran linked = Assets("picture in.png out.raw" + picture, dir);
    ASSERT_EQ(linked.code, 0) << linked.out;
    EXPECT_EQ(Slurp(dir + "/victim"), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(dir + "/out.raw"));
    EXPECT_EQ(std::filesystem::file_size(dir + "/out.raw"), 64000u);
    std::filesystem::remove_all(dir);
}

TEST(MakingFiles, PictureSaysWhichSizesAFileMayHave) {
    const std::string dir = Folder("bytes");
    WriteWhitePng(dir + "/in.png");
    const struct {
        const char* bytes;
        int code;
    } cases[] = {{"1", 1}, {"0", 1}, {"33999", 1}, {"1048577", 1}, {"34000", 0}, {"64000", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Ran ran =
            Assets(std::string("picture in.png out.raw --fade-index 7 --bytes ") + c.bytes, dir);
        EXPECT_EQ(ran.code, c.code) << ran.out;
        if (c.code != 0) {
            EXPECT_NE(ran.out.find("--bytes " + std::string(c.bytes) +
                                   ": a picture file takes 34000 to 1048576 bytes"),
                      std::string::npos)
                << ran.out;
            EXPECT_EQ(ran.out.find("rows and a part"), std::string::npos) << ran.out;
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
