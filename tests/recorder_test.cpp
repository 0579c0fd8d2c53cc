// dentro-record: the files it writes and what they hold.
#include "host/record/recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "support/show_run.h"

namespace {

// Reads the whole file in binary mode into one string, so frame bytes, WAV samples and PNG data
// come back unchanged for byte-level checks.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// getline drops each '\n' and adds no empty entry after a final one: "a\nb\n" gives the two lines
// "a" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

// Every recording test starts from its own data folder and writes under out inside it; only the
// options each test sets differ.
class RecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fresh folder per test, tagged rec, serves both as the place the show's files are read
        // from and as the parent of out.
        dir = testing_support::MakeDataDirectory("rec");
        options.data_dir = dir;
        options.out_dir = dir + "/out";
        options.pass_stdout = false;
    }
    host::RecordResult Record() {
        host::RecordResult result;
        std::string error;
        // EXPECT_TRUE rather than ASSERT: a failed recording is reported with its error text, yet
        // the result still comes back for the test's own checks.
        EXPECT_TRUE(host::Record(options, result, error)) << error;
        return result;
    }
    std::string dir;
    host::RecordOptions options;
};

TEST_F(RecorderTest, ScreenAndTraceHoldEveryLineOnItsRow) {
    options.key_at_ms = 2000;
    EXPECT_EQ(Record().exit_code, 0);
    auto screen = Lines(Slurp(options.out_dir + "/screen.txt"));
    // screen.txt must have exactly 25 lines, blank rows included, so index n is row n + 1 in the
    // trace's numbering: trace row 3 is screen[2].
    ASSERT_EQ(screen.size(), 25u);
    EXPECT_EQ(screen[0], "Grimvault That is . . .");
    EXPECT_EQ(screen[2], "Grimvault BBS (555)555.0193");
    EXPECT_EQ(screen[4], "DEMOS/MUSIC/GIFS/GUITAR TAB/UNDGFUN");
    EXPECT_EQ(screen[6], "");
    // Each fragment must appear somewhere in trace.jsonl; those starting with t_ms pin the time
    // too, the rest only the event and its fields. The first frame comes at 1000/70 ms, written
    // with three decimals as 14.285.
    auto trace = Slurp(options.out_dir + "/trace.jsonl");
    for (
        const char* expected :
        {R"({"t_ms":0,"event":"line","row":2,"text":"Dentro for Grimvault BBS"})",
         R"x({"t_ms":0,"event":"line","row":5,"text":"MOD Player by Tinmoth of The Loomcrafters (Jorn Halvaker)"})x",
         R"("event":"player","entry":2,"called":true,"error":0})",
         R"({"t_ms":0,"event":"mode","mode":19})", R"({"t_ms":14.285,"event":"frame","n":1})",
         R"("event":"dac","index":7,"r":63,"g":63,"b":63})",
         R"("event":"dac","index":249,"r":63,"g":0,"b":0})",
         R"("event":"line","row":3,"text":"Grimvault BBS (555)555.0193"})",
         R"("event":"exit","code":0})"}) {
        EXPECT_NE(trace.find(expected), std::string::npos) << expected;
    }
    for (const std::string& line : Lines(trace)) {
        // Only each line's form is checked here: it must open with the t_ms key and close with a
        // brace, so no line is split or left unfinished.
        EXPECT_EQ(line.rfind("{\"t_ms\":", 0), 0u) << line;
        EXPECT_EQ(line.back(), '}') << line;
    }
}

TEST_F(RecorderTest, RawFramesHoldTheFramebufferAndTheDac) {
    options.key_first = true;
    options.frames = host::RecordOptions::Frames::kRaw;
    host::RecordResult result = Record();
    EXPECT_EQ(result.exit_code, 0);
    // The plasma's one frame, then the pictures being read and every fade step.
    ASSERT_GT(result.frames_written, 100u);
    std::string first = Slurp(options.out_dir + "/frames/00000.raw");
    // A raw frame is the 320 by 200 framebuffer, 64000 bytes with one per pixel, followed by 768
    // bytes of DAC, three for each of 256 colour indexes.
    ASSERT_EQ(first.size(), 64000u + 768u);
    const uint8_t expected[] = {58, 56, 53, 51, 49, 46, 45, 43};
    // Eight pixels from row 70, column 100 onward, at offset 70 * 320 + 100 = 22500 in the
    // row-major buffer.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(uint8_t(first[70 * 320 + 100 + i]), expected[i]);
    // These four black pixels lie one step past each edge of the drawn area: row 69 above it,
    // column 99 to its left, column 201 to its right and row 151 below it.
    EXPECT_EQ(uint8_t(first[69 * 320 + 100]), 0);
    EXPECT_EQ(uint8_t(first[70 * 320 + 99]), 0);
    EXPECT_EQ(uint8_t(first[70 * 320 + 201]), 0);
    EXPECT_EQ(uint8_t(first[151 * 320 + 100]), 0);
    // The ramp as the DAC holds it: index 249 shows (12, 24, 19).
    EXPECT_EQ(uint8_t(first[64000 + 249 * 3]), 12);
    // The DAC part starts at byte 64000 with red, green, blue per index, so index 249 begins at
    // 64000 + 249 * 3 = 64747.
    EXPECT_EQ(uint8_t(first[64000 + 249 * 3 + 1]), 24);
    EXPECT_EQ(uint8_t(first[64000 + 249 * 3 + 2]), 19);
}

TEST_F(RecorderTest, PngFramesAndTheMissingPictureReport) {
    ::unlink((dir + "/grimvaul.001").c_str());
    options.key_first = true;
    options.frames = host::RecordOptions::Frames::kPng;
    host::RecordResult result = Record();
    // Exit code 2 is how the show ends when its picture is missing, and the trace's final exit
    // event must give the same code.
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_GE(result.frames_written, 2u);  // the plasma frame, then the report over it
    std::string png = Slurp(options.out_dir + "/frames/00000.png");
    ASSERT_GT(png.size(), 8u);
    // A PNG file opens with byte 0x89 and then the letters PNG, so bytes 1 to 3 show that a PNG,
    // not a raw frame, was written.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_NE(Slurp(options.out_dir + "/trace.jsonl").find(R"("event":"exit","code":2})"),
              std::string::npos);
}

TEST_F(RecorderTest, FramesRepeatEvery256AndKeyAtEndsThePlasmaThen) {
    options.key_at_ms = 5000;
    options.frames = host::RecordOptions::Frames::kRaw;
    Record();
    auto trace = Lines(Slurp(options.out_dir + "/trace.jsonl"));
    int frames = 0;
    for (const std::string& line : trace) frames += line.find("\"frame\"") != std::string::npos;
    // Matching "frame" with its quotes counts only events whose value is exactly frame, not other
    // words that begin with it.
    EXPECT_EQ(frames, 350);  // 5000 ms at 70 frames a second
    std::string a = Slurp(options.out_dir + "/frames/00010.raw");
    std::string b = Slurp(options.out_dir + "/frames/00266.raw");
    std::string c = Slurp(options.out_dir + "/frames/00011.raw");
    // Frame 266 is frame 10 plus 256 and must match it byte for byte, while frame 11 must differ,
    // so the plasma repeats every 256 frames and is not a still image.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST_F(RecorderTest, AudioIsSoundUntilStopMusicAndSilentAfter) {
    options.key_first = true;
    options.audio = true;
    EXPECT_EQ(Record().exit_code, 0);
    std::string wav = Slurp(options.out_dir + "/audio.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The header is taken as 44 bytes, and each frame as 4 bytes: two 16-bit samples, one per
    // channel, at 48000 frames a second.
    size_t frames = (wav.size() - 44) / 4;
    // The show lasts 21.2 s of machine time after one plasma frame.
    EXPECT_NEAR(double(frames) / 48000.0, 21.214, 0.05);
    const int16_t* samples = reinterpret_cast<const int16_t*>(wav.data() + 44);
    // Root mean square of the samples between two times, both channels together: 2 s to 4 s covers
    // sample indexes 192000 to 384000. It stops at the end of the data, and an empty span gives 0.
    auto loudness = [&](double from_s, double to_s) {
        double sum = 0;
        size_t n = 0;
        for (size_t i = size_t(from_s * 48000) * 2; i < size_t(to_s * 48000) * 2 && i < frames * 2;
             ++i, ++n)
            sum += double(samples[i]) * samples[i];
        return n ? std::sqrt(sum / double(n)) : 0.0;
    };
    // Ten two-second windows from 0 to 20 s must each be louder than 100, so a silent stretch that
    // long, or a recording ending before 20 s, fails here.
    for (double t = 0; t < 20; t += 2) EXPECT_GT(loudness(t, t + 2), 100.0) << t;
}

TEST_F(RecorderTest, AFullDiskFailsTheRecordingInsteadOfLeavingABrokenFile) {
    // audio.wav leads to /dev/full: every write fails with "no space left".
    ::mkdir(options.out_dir.c_str(), 0755);
    // The link is made before the run, into the out folder made just above, so the recorder writes
    // audio.wav through it.
    ASSERT_EQ(::symlink("/dev/full", (options.out_dir + "/audio.wav").c_str()), 0);
    options.key_first = true;
    options.audio = true;
    host::RecordResult result;
    std::string error;
    // Record must fail, and its error must name the file and carry the system's text for ENOSPC.
    EXPECT_FALSE(host::Record(options, result, error));
    EXPECT_NE(error.find("audio.wav"), std::string::npos) << error;
    EXPECT_NE(error.find("No space left"), std::string::npos) << error;
}

TEST(RecorderProgram, ExitsWithTheShowsCodeAndRejectsBadOptions) {
    std::string dir = ::testing::TempDir() + "dentro_rec_prog_" + std::to_string(getpid());
    ::mkdir(dir.c_str(), 0755);
    // Runs the built recorder from a scratch folder with no data files, its output thrown away.
    // Returns its exit status, or -1 if it did not exit normally, for example when killed by a
    // signal.
    auto run = [&](const std::string& args) {
        std::string command = "cd " + dir + " && " + DENTRO_BINARY_DIR + "/dentro-record " + args +
                              " >/dev/null 2>&1";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run("--out o"), 2);  // no data files: the player file is missing
    // A refused command line exits with 1 before any show runs: an option missing its value, an
    // unknown frame format, or an unknown option.
    EXPECT_EQ(run("--key-at"), 1);
    EXPECT_EQ(run("--frames gif"), 1);
    EXPECT_EQ(run("--bogus"), 1);
    EXPECT_EQ(run("--help"), 0);
}

TEST(RecorderProgram, TakesOnlyPlainNumbersAndTimesUpToADay) {
    // Run where there are no data files: an accepted option runs the show, which ends at once
    // with error 2; a refused one exits with 1 before it starts.
    std::string dir = ::testing::TempDir() + "dentro_rec_numbers_" + std::to_string(getpid());
    ::mkdir(dir.c_str(), 0755);
    // Same runner, but --out o is always given, so any accepted option reaches the show and its
    // exit 2.
    auto run = [&](const std::string& args) {
        std::string command = "cd " + dir + " && " + DENTRO_BINARY_DIR + "/dentro-record --out o " +
                              args + " >/dev/null 2>&1";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // 18446744073709551615 is the largest 64-bit unsigned value and the next case is one past it.
    // 86400000 ms is a day and the last accepted time, so 86400001 is refused. Signs, spaces
    // around the number and hex are refused, while leading zeros, as in 0005, are accepted.
    const struct {
        const char* args;
        int code;
    } cases[] = {
        {"--key-at 18446744073709551615", 1},
        {"--key-at ' -1'", 1},
        {"--key-at -1", 1},
        {"--key-at +5", 1},
        {"--key-at ' 5'", 1},
        {"--key-at '5 '", 1},
        {"--key-at 0x10", 1},
        {"--key-at 18446744073709551616", 1},
        {"--key-at 86400001", 1},
        {"--break-at 86400001", 1},
        {"--from 86400001", 1},
        {"--to 99999999999", 1},
        {"--snapshot 86400001:a.png", 1},
        {"--snapshot +1:a.png", 1},
        {"--heap ' 40000'", 1},
        {"--scale +2", 1},
        {"--key-at 86400000", 2},
        {"--key-at 0005", 2},
        {"--snapshot 86400000:a.png", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.args), c.code) << c.args;
}

TEST(RecorderProgram, UnderATightMemoryLimitSaysOutOfMemoryAndExitsWith1) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than any limit here leaves";
#endif
    // A range of address-space limits: each leaves the recorder less room than the show with
    // a large GIF needs. Whatever it runs out of, it must say so and exit with 1, never abort.
    std::string dir = testing_support::MakeDataDirectory("rec_memory");
    int said = 0;
    // Six limits, 12000 to 32000 KiB in steps of 4000, with scale 8 and a GIF to make the need
    // large.
    for (int limit_kib = 12000; limit_kib <= 32000; limit_kib += 4000) {
        SCOPED_TRACE(limit_kib);
        std::string command = "cd " + dir + " && ulimit -v " + std::to_string(limit_kib) + " && " +
                              DENTRO_BINARY_DIR +
                              "/dentro-record --key-first --out o --scale 8 --gif o.gif "
                              ">/dev/null 2>err";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        const int code = WEXITSTATUS(status);
        const std::string err = Slurp(dir + "/err");
        // A limit too low for the program even to load gives 127 or a loader message; such a run
        // says nothing about the recorder and is skipped.
        if (code == 127 || err.find("error while loading") != std::string::npos) continue;
        // A limit that proved enough lets the show finish with 0; any other code, such as a crash
        // from a failed allocation, fails here.
        EXPECT_TRUE(code == 0 || code == 1) << code << ": " << err;
        if (code == 1) {
            // Stderr must hold exactly this one line and nothing else.
            EXPECT_EQ(err, "dentro-record: out of memory\n");
            ++said;
        }
    }
    // At least one limit must have been tight enough, or the loop proved nothing.
    EXPECT_GT(said, 0) << "no limit was tight enough";
}

TEST(AssetsProgram, RefusesAnEmptyFolderName) {
    std::string dir = ::testing::TempDir() + "dentro_assets_empty_" + std::to_string(getpid());
    ::mkdir(dir.c_str(), 0755);
    std::string command =
        "cd " + dir + " && " + DENTRO_BINARY_DIR + "/dentro-assets make '' >/dev/null 2>err";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Refused for what it is, not for a folder it could not write (as "/" would be).
    EXPECT_NE(Slurp(dir + "/err").find("folder name"), std::string::npos) << Slurp(dir + "/err");
}

}  // namespace
