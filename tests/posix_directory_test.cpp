// The data folder on a real file system: nothing outside it is ever read, whatever links it
// holds, and links that stay inside work.
#include "host/common/posix_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <functional>
#include <string>

#include "assets/assets.h"
#include "host/common/run.h"
#include "host/record/recorder.h"
#include "machine/dos_files.h"
#include "machine/machine.h"
#include "support/show_run.h"

namespace {

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// tmp/secret (outside), tmp/show/ (the folder) with real.bin and sub/inner.bin.
struct Folders {
    Folders() {
        static int made = 0;
        root = ::testing::TempDir() + "dentro_links_" + std::to_string(::getpid()) + "_" +
               std::to_string(++made);
        show = root + "/show";
        ::mkdir(root.c_str(), 0755);
        ::mkdir(show.c_str(), 0755);
        ::mkdir((show + "/sub").c_str(), 0755);
        Write(root + "/secret", "outside the folder");
        Write(show + "/real.bin", "inside");
        Write(show + "/sub/inner.bin", "further inside");
    }
    void Link(const std::string& name, const std::string& target) const {
        ASSERT_EQ(::symlink(target.c_str(), (show + "/" + name).c_str()), 0) << name;
    }
    std::string root, show;
};

std::string ReadAll(machine::OpenFile& file) {
    std::string text;
    uint8_t buffer[64];
    size_t got = 0;
    while (file.Read(buffer, sizeof buffer, got) == 0 && got > 0) {
        text.append(reinterpret_cast<char*>(buffer), got);
    }
    return text;
}

TEST(PosixDirectory, LinksOpenOnlyWhenTheyStayInsideTheFolder) {
    Folders f;
    char* real_show = ::realpath(f.show.c_str(), nullptr);
    const std::string show_abs = real_show;
    std::free(real_show);
    const std::string secret_abs = show_abs + "/../secret";
    const struct {
        const char* name;
        std::string target;
        uint16_t error;
        const char* text;  // what it reads when it opens
    } cases[] = {
        {"abs_out", secret_abs, machine::kDosFileNotFound, nullptr},
        {"rel_out", "../secret", machine::kDosFileNotFound, nullptr},
        {"out_and_back", "../show/real.bin", 0, "inside"},
        {"via_sub_out", "sub/../../secret", machine::kDosFileNotFound, nullptr},
        {"dir_out", "/etc", machine::kDosFileNotFound, nullptr},
        {"device", "/dev/zero", machine::kDosFileNotFound, nullptr},
        {"chain_out", "rel_out", machine::kDosFileNotFound, nullptr},
        {"rel_in", "real.bin", 0, "inside"},
        {"abs_in", show_abs + "/real.bin", 0, "inside"},
        {"sub_in", "sub/inner.bin", 0, "further inside"},
        {"chain_in", "rel_in", 0, "inside"},
        {"dangling", "nothing", machine::kDosFileNotFound, nullptr},
        {"loop", "loop", machine::kDosPathNotFound, nullptr},
    };
    for (const auto& c : cases) f.Link(c.name, c.target);
    ASSERT_EQ(::mkfifo((f.show + "/fifo").c_str(), 0666), 0);

    for (bool use_kernel : {true, false}) {
        SCOPED_TRACE(use_kernel ? "openat2" : "portable");
        host::PosixDirectory directory(f.show, use_kernel);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::unique_ptr<machine::OpenFile> file;
            EXPECT_EQ(directory.Open(c.name, file), c.error);
            if (c.text != nullptr && file) {
                EXPECT_EQ(ReadAll(*file), c.text);
            }
        }
        // A pipe or a device in the folder is no file the show can open (and would block).
        std::unique_ptr<machine::OpenFile> file;
        EXPECT_EQ(directory.Open("fifo", file), machine::kDosAccessDenied);
        EXPECT_EQ(directory.Open("sub", file), machine::kDosAccessDenied);
    }
}

TEST(PosixDirectory, APictureLinkedFromOutsideIsAMissingFileToTheShow) {
    // Through the whole show: the link is the DOS "file not found", error 2, as if the file
    // were not there; the bytes it leads to never reach the screen.
    const std::string dir = testing_support::MakeDataDirectory("links_show");
    const std::string outside = dir + "_outside.001";
    Write(outside, std::string(64000, '\x0F'));
    ::unlink((dir + "/grimvaul.001").c_str());
    ASSERT_EQ(::symlink(outside.c_str(), (dir + "/grimvaul.001").c_str()), 0);
    host::RecordOptions options;
    options.data_dir = dir;
    options.out_dir = dir + "/out";
    options.pass_stdout = false;
    options.key_first = true;
    host::RecordResult result;
    std::string error;
    ASSERT_TRUE(host::Record(options, result, error)) << error;
    EXPECT_EQ(result.exit_code, 2);

    // The same link to the copy inside the folder plays the show to its end.
    const std::string inside = "picture-one.raw";
    Write(dir + "/" + inside, std::string(testing_support::FirstPicture().begin(),
                                          testing_support::FirstPicture().end()));
    ::unlink((dir + "/grimvaul.001").c_str());
    ASSERT_EQ(::symlink(inside.c_str(), (dir + "/grimvaul.001").c_str()), 0);
    ASSERT_TRUE(host::Record(options, result, error)) << error;
    EXPECT_EQ(result.exit_code, 0);
}

// Sets the folder's modification time back, as a folder untouched for a while has it.
void Settle(const std::string& folder) {
    const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

TEST(PosixDirectory, NamesAreLookedUpInAnIndexThatFollowsTheFolder) {
    Folders folders;
    host::PosixDirectory directory(folders.show);
    machine::DosFiles files;
    files.SetDirectory(&directory);
    std::string entry;
    const struct {
        const char* what;
        std::function<void()> change;  // done before the lookup
        const char* name;
        uint16_t error;
        const char* entry;
        bool listed;  // the folder was read again
    } steps[] = {
        {"first lookup reads the folder", [] {}, "REAL.BIN", machine::kDosOk, "real.bin", true},
        {"a folder just changed is read again", [] {}, "real.bin", machine::kDosOk, "real.bin",
         true},
        {"a settled folder is not", [&] { Settle(folders.show); }, "Real.Bin", machine::kDosOk,
         "real.bin", true},
        {"... the second time", [] {}, "nothing.here", machine::kDosFileNotFound, "", false},
        {"... nor the third", [] {}, "REAL.bin", machine::kDosOk, "real.bin", false},
        {"a file added is found",
         [&] {
             Write(folders.show + "/NEW.MOD", "new");
             Settle(folders.show);
         },
         "new.mod", machine::kDosOk, "NEW.MOD", true},
        {"a file taken away is gone",
         [&] {
             ::unlink((folders.show + "/real.bin").c_str());
             Settle(folders.show);
         },
         "real.bin", machine::kDosFileNotFound, "", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const uint64_t listed = files.EntriesListed();
        entry.clear();
        EXPECT_EQ(files.Resolve(step.name, entry), step.error);
        if (step.error == machine::kDosOk) {
            EXPECT_EQ(entry, step.entry);
        }
        EXPECT_EQ(files.EntriesListed() > listed, step.listed);
    }
}

TEST(PosixDirectory, APlayerThatFailsToLoadInALoopReadsAFolderOf10000FilesOnce) {
    // Entry 2 points DS:DX at a name that is not there and asks the driver for it forever.
    // push cs / pop ds / mov dx, name / again: mov ah, 2 / int 66h / jmp again / name / retf
    std::vector<uint8_t> code = {0x0E, 0x1F, 0xBA, 11, 0, 0xB4, 0x02, 0xCD, 0x66, 0xEB, 0xFA};
    const std::string name = "NOSUCH.MOD";
    for (char c : name) code.push_back(uint8_t(c));
    code.push_back(0);
    const uint16_t retf = uint16_t(code.size());
    code.push_back(0xCB);
    const std::string dir = testing_support::MakeDataDirectory("index_10000");
    Write(dir + "/GRIMVAUL.003", [&] {
        auto file = assets::PackPlayer({retf, retf, 0, retf, retf, retf, retf}, code);
        return std::string(file.begin(), file.end());
    }());
    constexpr int kOtherFiles = 10000;
    for (int i = 0; i < kOtherFiles; ++i) Write(dir + "/file" + std::to_string(i) + ".dat", "x");
    Settle(dir);

    machine::VirtualClock clock;
    machine::Machine pc(clock);
    host::PosixDirectory directory(dir);
    pc.GetFiles().SetDirectory(&directory);
    EXPECT_EQ(host::RunShowOn(pc), 0);  // "Music is Missing!"
    EXPECT_NE(pc.ModuleProblem().find("faulted in entry 2"), std::string::npos)
        << pc.ModuleProblem();
    // The show's own open of the player file and the player's first load read the folder;
    // the thousands of loads after them look the name up in what was read.
    EXPECT_LE(pc.GetFiles().EntriesListed(), 2u * (kOtherFiles + 6));
}

}  // namespace
