// dentro-assets make and check, run as a user runs them, and the note dentro-record leaves on
// standard error when the music could not be loaded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "support/show_run.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// code stays -1 when popen fails or the process does not exit normally.
struct Ran {
    int code = -1;
    std::string out;
};

Ran Shell(const std::string& command) {
    Ran ran;
    // 2>&1 merges standard error into out, so the tools' messages can be matched.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return ran;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.out.append(buffer, got);
    int status = ::pclose(pipe);
    // A process killed by a signal gives -1 rather than a status.
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

std::string Assets(const std::string& args) {
    // DENTRO_BINARY_DIR is the build directory that holds the tools.
    return std::string(DENTRO_BINARY_DIR) + "/dentro-assets " + args;
}

void Put(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Truncates any existing file, so a shorter write leaves no old tail.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The text's bytes, with no terminating NUL.
std::vector<uint8_t> Text(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(DataCheck, MakeCreatesTheFolderAndCheckPassesWhatItMade) {
    // The process id in the name keeps concurrent test runs apart.
    std::string dir = ::testing::TempDir() + "dentro_make_" + std::to_string(::getpid());
    // Removed first, so make must create the folder, including its "new" parent.
    std::filesystem::remove_all(dir);
    Ran made = Shell(Assets("make " + dir + "/new/show"));
    ASSERT_EQ(made.code, 0) << made.out;
    Ran checked = Shell(Assets("check " + dir + "/new/show"));
    EXPECT_EQ(checked.code, 0) << checked.out;
    // The names are checked in the mixed case they are expected to appear in.
    for (const char* name : {"grimvaul.001", "grimvaul.002", "GRIMVAUL.003", "GRIMVaul.004"})
        EXPECT_THAT(checked.out, HasSubstr(std::string(name)));
    EXPECT_THAT(checked.out, Not(HasSubstr("PROBLEM")));
    EXPECT_THAT(checked.out, HasSubstr("runs to its end"));
    std::filesystem::remove_all(dir);
}

TEST(DataCheck, SaysFileByFileWhatTheShowWillDoAndExitsWithTwo) {
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> spoil;
        std::vector<std::string> said;  // each must appear in the output
    };
    // Each case spoils one file of a fresh, complete data directory. said lists the lines the
    // output must contain, including the exit code or effect that check reports.
    const std::vector<Case> cases = {
        {"first picture missing",
         [](const std::string& dir) { std::filesystem::remove(dir + "/grimvaul.001"); },
         {"grimvaul.001  PROBLEM: file not found", "exit code 2"}},
        {"second picture short",
         [](const std::string& dir) { Put(dir + "/grimvaul.002", std::vector<uint8_t>(30000, 5)); },
         {"grimvaul.002  PROBLEM: short: 30000 bytes of 34000", "exit code 100"}},
        {"first picture read-only",
         [](const std::string& dir) { ::chmod((dir + "/grimvaul.001").c_str(), 0444); },
         {"grimvaul.001  PROBLEM: access denied", "exit code 5"}},
        {"player code that faults",
         [](const std::string& dir) {
             // Every entry is a jump to itself: each call runs out of steps.
             Put(dir + "/GRIMVAUL.003", assets::PackPlayer({0, 0, 0, 0, 0, 0, 0}, {0xEB, 0xFE}));
         },
         {"GRIMVAUL.003  PROBLEM: the player's code faults in entry 0", "no music"}},
        {"module that is text",
         [](const std::string& dir) { Put(dir + "/GRIMVaul.004", Text("not music at all\n")); },
         {"GRIMVaul.004  PROBLEM: not a module libopenmpt can read", "Music is Missing"}},
        {"module missing",
         [](const std::string& dir) { std::filesystem::remove(dir + "/GRIMVaul.004"); },
         {"GRIMVaul.004  PROBLEM: file not found", "Music is Missing"}},
    };
    // Each case gets a new directory, so one case's spoiling does not carry into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = testing_support::MakeDataDirectory("check");
        c.spoil(dir);
        Ran checked = Shell(Assets("check " + dir));
        // check exits with 2 whenever any file has a problem; the codes named in said are part of
        // its text.
        EXPECT_EQ(checked.code, 2) << checked.out;
        for (const std::string& said : c.said) EXPECT_THAT(checked.out, HasSubstr(said));
        std::filesystem::remove_all(dir);
    }
}

TEST(DataCheck, WarnsOfPicturesThatUseTheOtherScenesFadeEntry) {
    std::string dir = testing_support::MakeDataDirectory("check_warn");
    // Entry 249 all over the first picture: below the second picture it would glow red.
    Put(dir + "/grimvaul.001", std::vector<uint8_t>(64000, 249));
    Ran checked = Shell(Assets("check " + dir));
    // A warning still exits with 0.
    EXPECT_EQ(checked.code, 0) << checked.out;
    EXPECT_THAT(checked.out, HasSubstr("0 pixels fade"));
    EXPECT_THAT(checked.out, HasSubstr("fades red with the second picture"));
    std::filesystem::remove_all(dir);
}

TEST(DataCheck, SaysTheFilesRealSizesAndShowsTheirTextAsText) {
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> change;
        int code;
        std::vector<std::string> said;  // each must appear in the output
    };
    const std::vector<Case> cases = {
        {"a picture of five billion bytes",
         [](const std::string& dir) {
             // Only the size changes; 5000000000 - 64000 = 4999936000 bytes, the number the
             // message must give.
             std::filesystem::resize_file(dir + "/grimvaul.001", 5'000'000'000);
         },
         0,
         {"grimvaul.001  ok: 64000 bytes (the other 4999936000 are never read)"}},
        {"a module of 12 MiB",
         [](const std::string& dir) {
             // 12 << 20 is 12582912 bytes, under the 16777216-byte (1 << 24) driver limit.
             std::filesystem::resize_file(dir + "/GRIMVaul.004", size_t(12) << 20);
         },
         0,
         {"GRIMVaul.004  ok: plays", "runs to its end"}},
        {"a module larger than the driver takes",
         [](const std::string& dir) {
             // 20000000 bytes is over the 16777216-byte driver limit, so check reports a problem
             // and exits with 2.
             std::filesystem::resize_file(dir + "/GRIMVaul.004", 20'000'000);
         },
         2,
         {"GRIMVaul.004  PROBLEM: the module is 20000000 bytes; the sound driver takes modules "
          "of up to 16777216 bytes",
          "the module is 20000000 bytes", "Music is Missing"}},
        {"a module titled with escape sequences",
         [](const std::string& dir) {
             std::vector<uint8_t> module = testing_support::ModuleFile();
             // Twenty bytes overwrite the start of a valid module; the expected output shows each
             // control byte as '?' and nothing for the trailing NULs.
             const char title[20] = "\x1b[?1049h\x1b[?25l\x07";
             std::copy(title, title + 20, module.begin());
             Put(dir + "/GRIMVaul.004", module);
         },
         0,
         {"\"?[?1049h?[?25l?\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = testing_support::MakeDataDirectory("check_sizes");
        c.change(dir);
        Ran checked = Shell(Assets("check " + dir));
        EXPECT_EQ(checked.code, c.code) << checked.out;
        for (const std::string& said : c.said) EXPECT_THAT(checked.out, HasSubstr(said));
        // In every case, no ESC byte may reach the output.
        EXPECT_EQ(checked.out.find('\x1b'), std::string::npos) << "an escape reached the terminal";
        std::filesystem::remove_all(dir);
    }
}

TEST(DataCheck, RefusesWhatIsNotAFolder) {
    // A folder that does not exist and a missing argument both give exit code 1, apart from the 2
    // used for file problems.
    EXPECT_EQ(Shell(Assets("check /nonexistent/dentro")).code, 1);
    EXPECT_EQ(Shell(Assets("check")).code, 1);
}

TEST(MissingMusicNote, OneLineAfterTheShowSaysWhy) {
    struct Case {
        const char* what;
        std::vector<uint8_t> module;  // empty: no file
        const char* why;
    };
    for (const Case& c : {Case{"missing", {}, "GRIMVaul.004: file not found (DOS error 2)"},
                          Case{"text", Text("hello\n"), "GRIMVaul.004: not a module"}}) {
        SCOPED_TRACE(c.what);
        std::string dir = testing_support::MakeDataDirectory("note", false);
        // An empty module means no file is written, so the module is missing.
        if (!c.module.empty()) Put(dir + "/GRIMVaul.004", c.module);
        // Runs in the data directory and records to rec; the run still exits with 0, and the note
        // arrives on standard error, merged into out.
        Ran ran = Shell("cd " + dir + " && " + DENTRO_BINARY_DIR + "/dentro-record --out rec");
        EXPECT_EQ(ran.code, 0);
        EXPECT_THAT(ran.out, HasSubstr(std::string("dentro-record: no music: ") + c.why));
        std::filesystem::remove_all(dir);
    }
    // With the music there, nothing is said.
    std::string dir = testing_support::MakeDataDirectory("note_ok");
    Ran ran = Shell("cd " + dir + " && " + DENTRO_BINARY_DIR + "/dentro-record --out rec");
    EXPECT_EQ(ran.code, 0);
    // With a valid module, the output must say nothing of missing music.
    EXPECT_THAT(ran.out, Not(HasSubstr("no music")));
    std::filesystem::remove_all(dir);
}

}  // namespace
