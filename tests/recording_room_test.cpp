// dentro-record never fills a disk: it estimates what a recording takes and refuses one that
// can't fit, stops at once when a write fails, refuses sound longer than a WAV can hold, and
// stops cleanly when asked to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "host/record/recorder.h"
#include "host/record/room.h"
#include "support/show_run.h"

namespace {

// The sample rate given to the estimates and the room check; the sound figures below are at 48000
// frames a second.
constexpr int kRate = 48000;

// Looks up one output's estimate by the name EstimateOutputs gives it: "frames", "audio.wav",
// "trace.jsonl", or a path such as the GIF's. A name not listed gives 0, which passes the
// EXPECT_GE below only if nothing was written.
uint64_t Estimated(const host::RecordOptions& options, const std::string& what) {
    for (const host::OutputEstimate& e : host::EstimateOutputs(options, kRate))
        if (e.what == what) return e.bytes;
    return 0;
}

TEST(RecordingRoom, EstimatesAreNearWhatTheShowWrites) {
    // The show's own files, key at 8 s: what a recording of each kind really takes.
    const std::string dir = testing_support::MakeDataDirectory("room_real");
    host::RecordOptions options;
    options.data_dir = dir;
    options.out_dir = dir + "/out";
    options.pass_stdout = false;
    options.key_at_ms = 8000;
    options.audio = true;
    options.gif_path = dir + "/out/show.gif";
    // Both frame formats are recorded in turn with every other output on, each run compared
    // against its own estimates.
    for (auto frames : {host::RecordOptions::Frames::kRaw, host::RecordOptions::Frames::kPng}) {
        options.frames = frames;
        // The out folder is emptied first so the previous format's frames are not counted in this
        // run's total.
        std::filesystem::remove_all(options.out_dir);
        host::RecordResult result;
        std::string error;
        ASSERT_TRUE(host::Record(options, result, error)) << error;
        // The estimated show length must be within half a second of where the recorded show really
        // ended.
        EXPECT_NEAR(double(host::EstimatedShowMs(options)), double(result.end_ms), 500.0);
        uint64_t frames_bytes = 0;
        for (const auto& f : std::filesystem::directory_iterator(options.out_dir + "/frames"))
            frames_bytes += f.file_size();
        // The keys are the names Estimated looks up; the GIF's key is its full path.
        const std::map<std::string, uint64_t> written = {
            {"frames", frames_bytes},
            {"audio.wav", std::filesystem::file_size(options.out_dir + "/audio.wav")},
            {"trace.jsonl", std::filesystem::file_size(options.out_dir + "/trace.jsonl")},
            {options.gif_path, std::filesystem::file_size(options.gif_path)},
        };
        for (const auto& [what, bytes] : written) {
            SCOPED_TRACE(what);
            // Never less than is written, and not more than twice it.
            const uint64_t estimate = Estimated(options, what);
            EXPECT_GE(estimate, bytes);
            EXPECT_LE(estimate, 2 * bytes);
        }
    }
}

TEST(RecordingRoom, ARecordingThatCantFitIsRefusedWithTheFigures) {
    host::RecordOptions options;
    options.out_dir = "/nowhere/out";
    // Every folder is on one file system with 200 MB free.
    auto free_200mb = [](const std::string&, uint64_t& free, uint64_t& file_system) {
        free = 200'000'000;
        file_system = 1;
        return true;
    };
    // Half an hour of sound at 48000 frames of 4 bytes is 345.6 MB on its own, beyond the 200 MB
    // free. PNG frames of a minute fit, raw ones do not.
    const struct {
        const char* what;
        uint64_t key_at_ms;
        host::RecordOptions::Frames frames;
        bool audio;
        bool video;
        const char* said;  // empty: it fits
    } cases[] = {
        {"the show as it comes", 8000, host::RecordOptions::Frames::kNone, true, true, ""},
        {"raw frames of a minute", 60000, host::RecordOptions::Frames::kRaw, false, false,
         "frames 291.5 MB"},
        {"raw frames of a day", 86400000, host::RecordOptions::Frames::kRaw, false, false,
         "frames 391.7 GB for a show of about 24 h 0 min"},
        {"png frames of a minute", 60000, host::RecordOptions::Frames::kPng, false, false, ""},
        {"the sound of half an hour", 1800000, host::RecordOptions::Frames::kNone, true, false,
         "audio.wav 349.7 MB"},
    };
    // options carries over from case to case, so each case sets every field it varies.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        options.key_at_ms = c.key_at_ms;
        options.frames = c.frames;
        options.audio = c.audio;
        options.video_path = c.video ? "/nowhere/show.mp4" : "";
        std::string error;
        const bool fits = host::CheckRoom(options, kRate, error, free_200mb);
        // A case fits exactly when its said text is empty; otherwise the error must hold the words
        // "not enough room", the output and size that do not fit, and the free space.
        EXPECT_EQ(fits, std::string(c.said).empty()) << error;
        if (!fits) {
            EXPECT_NE(error.find("not enough room"), std::string::npos) << error;
            EXPECT_NE(error.find(c.said), std::string::npos) << error;
            EXPECT_NE(error.find("200.0 MB free"), std::string::npos) << error;
        }
    }
}

TEST(RecordingRoom, SoundLongerThanAWavCanHoldIsRefused) {
    host::RecordOptions options;
    auto plenty = [](const std::string&, uint64_t& free, uint64_t& file_system) {
        // 2^50 bytes free, so room is never the reason for a refusal here; only the WAV size limit
        // can be.
        free = uint64_t(1) << 50;
        file_system = 1;
        return true;
    };
    // A WAV's RIFF size fields are 32 bits, so it holds under 4,294,967,296 bytes. At 192,000
    // bytes a second, 6 h is 4,147,200,000 bytes and 6 h 13 min is 4,296,960,000.
    const struct {
        uint64_t key_at_ms;
        bool audio, video;
        bool refused;
    } cases[] = {
        {6 * 3600 * 1000, true, false, false},              // 6 h: 4.15 GB, just under 4 GiB
        {6 * 3600 * 1000 + 13 * 60000, true, false, true},  // 4.30 GB: just over
        {86400000, true, false, true},
        {86400000, false, true, true},  // the video's sound goes through a WAV too
        {86400000, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key_at_ms << " audio " << c.audio);
        options.key_at_ms = c.key_at_ms;
        options.audio = c.audio;
        options.video_path = c.video ? "show.mp4" : "";
        std::string error;
        // Refused means CheckRoom returned false; the last case shows a day passes when neither
        // audio nor video is asked for.
        EXPECT_EQ(!host::CheckRoom(options, kRate, error, plenty), c.refused) << error;
        if (c.refused) {
            EXPECT_NE(error.find("more than a WAV file can hold"), std::string::npos);
        }
    }
}

TEST(RecordingRoom, AFailedWriteStopsTheRecordingAtOnce) {
    const std::string dir = testing_support::MakeDataDirectory("room_full");
    host::RecordOptions options;
    options.data_dir = dir;
    options.out_dir = dir + "/out";
    options.pass_stdout = false;
    options.key_at_ms = 60000;  // a minute of plasma, were it to go on
    options.frames = host::RecordOptions::Frames::kRaw;
    // The fourth frame goes to a full disk.
    std::filesystem::create_directories(options.out_dir + "/frames");
    std::filesystem::create_symlink("/dev/full", options.out_dir + "/frames/00003.raw");
    host::RecordResult result;
    std::string error;
    EXPECT_FALSE(host::Record(options, result, error));
    EXPECT_NE(error.find("00003.raw"), std::string::npos) << error;
    EXPECT_NE(error.find("No space left"), std::string::npos) << error;
    // Exactly the three frames before the failed one count as written.
    EXPECT_EQ(result.frames_written, 3u);
    // An end under one second, against a key a minute in, shows the machine stopped at the
    // failure.
    EXPECT_LT(result.end_ms, 1000u) << "the show went on after the write failed";
}

TEST(RecordingRoom, AStopEndsTheShowAndTheRecordingFails) {
    const std::string dir = testing_support::MakeDataDirectory("room_stop");
    host::RecordOptions options;
    options.data_dir = dir;
    options.out_dir = dir + "/out";
    options.pass_stdout = false;
    options.key_at_ms = 86'400'000;  // a day of plasma: only the stop ends it
    // A second thread calls StopRecording after 300 ms, while Record is still running on this one.
    std::thread stop([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        host::StopRecording();
    });
    host::RecordResult result;
    std::string error;
    EXPECT_FALSE(host::Record(options, result, error));
    stop.join();
    EXPECT_EQ(error, "the recording was stopped");
    // A stopped show reports exit code 255, apart from the show's own codes 0 and 2.
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_LT(result.end_ms, 86'400'000u);
}

TEST(RecordingRoom, CtrlCEndsFfmpegAndRemovesTheTemporarySound) {
    // dentro-record as a user runs it, with an ffmpeg first in PATH that takes its frames
    // slowly; SIGINT comes while it works.
    const std::string dir = testing_support::MakeDataDirectory("room_sigint");
    const std::string bin = dir + "/bin", pids = dir + "/pids";
    std::filesystem::create_directories(bin);
    // The fake ffmpeg appends its process id to pids, then reads 1000 bytes every 0.05 s forever,
    // so the recorder is still feeding it frames when the signal comes. The temporary stream
    // closes at the end of this statement, before chmod makes the script executable.
    std::ofstream(bin + "/ffmpeg") << "#!/bin/sh\necho $$ >> '" << pids
                                   << "'\nwhile :; do head -c 1000 > /dev/null; sleep 0.05; done\n";
    ::chmod((bin + "/ffmpeg").c_str(), 0755);
    // The child becomes dentro-record; exits 120 and 121 mark a failed chdir or exec, codes the
    // checks below would not take for the recorder's own.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(120);
        ::signal(SIGINT, SIG_DFL);  // as from a terminal, even when the tests run in the background
        ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        const std::string program = std::string(DENTRO_BINARY_DIR) + "/dentro-record";
        ::execl(program.c_str(), "dentro-record", "--out", "out", "--key-first", "--video",
                "out/show.mp4", static_cast<char*>(nullptr));
        _exit(121);
    }
    // Waits up to 400 times 50 ms, 20 s in all, for the fake ffmpeg to note its id, which shows
    // the recorder has started it; 200 ms more lets the run get going.
    for (int i = 0; i < 400 && ::access(pids.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The temporary sound for the video must exist at this point, so the signal falls
    // mid-recording.
    ASSERT_EQ(::access((dir + "/out/.video-audio.wav").c_str(), F_OK), 0) << "not under way";
    ::kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exiting normally with 1 means the recorder caught SIGINT and did its own clean-up rather
    // than being killed by it.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Both the temporary sound and the unfinished video must be gone.
    EXPECT_NE(::access((dir + "/out/.video-audio.wav").c_str(), F_OK), 0);
    EXPECT_NE(::access((dir + "/out/show.mp4").c_str(), F_OK), 0);
    std::ifstream noted(pids);
    pid_t ffmpeg = 0;
    ASSERT_TRUE(noted >> ffmpeg);
    // kill with signal 0 only checks whether the process exists; it must fail, so the fake ffmpeg
    // was ended along with the recorder.
    EXPECT_NE(::kill(ffmpeg, 0), 0) << "ffmpeg is still there";
}

}  // namespace
