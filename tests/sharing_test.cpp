// Sharing a recording: the GIF decodes back to the screens the machine showed, with delays
// that add up to the show's time; the video goes through the ffmpeg program safely.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "host/record/gif_writer.h"
#include "host/record/recorder.h"
#include "host/record/subprocess.h"
#include "support/show_run.h"

namespace {

struct DecodedGif {
    int width = 0, height = 0;
    std::vector<host::IndexedFrame> frames;  // the whole canvas after each frame
    std::vector<int> delays_cs;
};

DecodedGif Decode(const std::string& path) {
    DecodedGif out;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
        ADD_FAILURE() << "can't decode " << path;
        return out;
    }
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    host::IndexedFrame canvas;
    canvas.width = out.width;
    canvas.height = out.height;
    canvas.pixels.assign(size_t(out.width) * out.height, 0);
    std::vector<uint32_t> rgb(canvas.pixels.size(), 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        GraphicsControlBlock control{};
        DGifSavedExtensionToGCB(gif, i, &control);
        out.delays_cs.push_back(control.DelayTime);
        const ColorMapObject* map = image.ImageDesc.ColorMap;
        EXPECT_NE(map, nullptr);
        const GifImageDesc& d = image.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                GifByteType index = image.RasterBits[y * d.Width + x];
                const GifColorType& c = map->Colors[index];
                rgb[size_t(d.Top + y) * out.width + d.Left + x] =
                    uint32_t(c.Red) << 16 | c.Green << 8 | c.Blue;
            }
        }
        // Kept as colours: a frame's indices only mean something with its own table.
        host::IndexedFrame frame = canvas;
        frame.pixels.clear();
        for (uint32_t c : rgb) frame.pixels.push_back(0), frame.palette[0] = 0, (void)c;
        out.frames.push_back(frame);
        out.frames.back().pixels.assign(reinterpret_cast<uint8_t*>(rgb.data()),
                                        reinterpret_cast<uint8_t*>(rgb.data() + rgb.size()));
    }
    DGifCloseFile(gif, &error);
    return out;
}

class SharingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = testing_support::MakeDataDirectory("share");
        options.data_dir = dir;
        options.out_dir = dir + "/out";
        options.pass_stdout = false;
    }
    std::string dir;
    host::RecordOptions options;
};

uint32_t Pixel(const host::IndexedFrame& decoded, int x, int y) {
    const uint32_t* rgb = reinterpret_cast<const uint32_t*>(decoded.pixels.data());
    return rgb[size_t(y) * decoded.width + x];
}

TEST_F(SharingTest, GifHoldsTheWholeShowWithExactTotalTime) {
    options.gif_path = dir + "/show.gif";
    options.key_at_ms = 1000;
    options.scale = 1;
    host::RecordResult result;
    std::string error;
    ASSERT_TRUE(host::Record(options, result, error)) << error;
    DecodedGif gif = Decode(options.gif_path);
    EXPECT_EQ(gif.width, 320);
    EXPECT_EQ(gif.height, 240);
    ASSERT_GT(gif.frames.size(), 100u);
    int total = 0;
    for (int d : gif.delays_cs) {
        total += d;
        EXPECT_GE(d, 2);  // never so short that a browser slows it down
    }
    // The delays add up to the show's length to the hundredth, and the closing screen stays
    // three seconds more.
    EXPECT_EQ(total, int((result.end_ms + 5) / 10) + 300);
    // The last frame is the closing text; the first the credits.
    const auto& last = gif.frames.back();
    EXPECT_EQ(Pixel(last, 0, 0), 0x000000u);
    bool some_text = false;
    for (int x = 0; x < 100; ++x) some_text |= Pixel(last, x, 6) != 0;
    EXPECT_TRUE(some_text);
}

TEST_F(SharingTest, GifFramesOfThePlasmaAreLosslessAndAspectCorrected) {
    options.gif_path = dir + "/plasma.gif";
    options.key_at_ms = 500;
    options.from_ms = 100;
    options.to_ms = 400;
    options.scale = 2;
    options.frames = host::RecordOptions::Frames::kRaw;
    host::RecordResult result;
    std::string error;
    ASSERT_TRUE(host::Record(options, result, error)) << error;
    DecodedGif gif = Decode(options.gif_path);
    ASSERT_EQ(gif.width, 640);
    ASSERT_EQ(gif.height, 480);
    int total = 0;
    for (int d : gif.delays_cs) total += d;
    EXPECT_EQ(total, 30);  // --from 100 --to 400
    // The first GIF frame is the raw frame the machine showed at 100 ms (frame 7), 2x wide
    // and 2.4x tall: the colour at canvas (x, y) is that of screen (x / 2, y * 200 / 480).
    std::ifstream raw(options.out_dir + "/frames/00006.raw", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(raw)),
                               std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 64768u);
    auto dac = [&](uint8_t index) {
        const uint8_t* c = &bytes[64000 + index * 3];
        auto e = [](uint8_t v) { return uint32_t((v << 2) | (v >> 4)); };
        return e(c[0]) << 16 | e(c[1]) << 8 | e(c[2]);
    };
    for (int y = 0; y < 480; y += 7) {
        for (int x = 0; x < 640; x += 5) {
            ASSERT_EQ(Pixel(gif.frames[0], x, y), dac(bytes[(y * 200 / 480) * 320 + x / 2]))
                << x << "," << y;
        }
    }
}

TEST_F(SharingTest, GifFpsCapsTheFrameRateAndKeepsTheTimeAndTheColours) {
    options.key_at_ms = 2000;
    options.to_ms = 1500;
    options.scale = 1;
    options.frames = host::RecordOptions::Frames::kRaw;
    const struct {
        int fps;
        int min_delay_cs;
    } cases[] = {{0, 2}, {25, 4}, {10, 10}};
    size_t frames_before = SIZE_MAX;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        options.gif_fps = c.fps;
        options.gif_path = dir + "/fps" + std::to_string(c.fps) + ".gif";
        host::RecordResult result;
        std::string error;
        ASSERT_TRUE(host::Record(options, result, error)) << error;
        DecodedGif gif = Decode(options.gif_path);
        ASSERT_FALSE(gif.frames.empty());
        int total = 0;
        for (size_t i = 0; i < gif.delays_cs.size(); ++i) {
            total += gif.delays_cs[i];
            // The last frame is cut short by --to.
            if (i + 1 < gif.delays_cs.size()) {
                EXPECT_GE(gif.delays_cs[i], c.min_delay_cs) << i;
            }
        }
        EXPECT_EQ(total, 150);
        EXPECT_LT(gif.frames.size(), frames_before);  // fewer frames, so a smaller file
        frames_before = gif.frames.size();
        // Every GIF frame is one of the plasma frames the machine showed, colour for colour.
        std::vector<std::vector<uint32_t>> shown;  // the plasma window of each raw frame
        for (uint64_t n = 0; n < result.frames_written; ++n) {
            char name[48];
            std::snprintf(name, sizeof name, "/frames/%05llu.raw", (unsigned long long)n);
            std::ifstream raw(options.out_dir + name, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(raw)),
                                       std::istreambuf_iterator<char>());
            ASSERT_EQ(bytes.size(), 64768u);
            auto& window = shown.emplace_back();
            for (int y = 84; y < 180; y += 3) {
                for (int x = 100; x <= 200; x += 2) {
                    const uint8_t* c = &bytes[64000 + bytes[(y * 200 / 240) * 320 + x] * 3];
                    auto e = [](uint8_t v) { return uint32_t((v << 2) | (v >> 4)); };
                    window.push_back(e(c[0]) << 16 | e(c[1]) << 8 | e(c[2]));
                }
            }
        }
        for (size_t f = 1; f < gif.frames.size(); ++f) {
            std::vector<uint32_t> window;
            for (int y = 84; y < 180; y += 3) {
                for (int x = 100; x <= 200; x += 2) window.push_back(Pixel(gif.frames[f], x, y));
            }
            EXPECT_NE(std::find(shown.begin(), shown.end(), window), shown.end()) << "frame " << f;
        }
    }
}

TEST_F(SharingTest, VideoIsEncodedInOnePassWithTheSoundCutToTheSameSpan) {
    // ffmpeg is run once, with the frames on its input and the finished sound track beside.
    std::string fake = dir + "/ffmpeg";
    {
        std::ofstream script(fake);
        script << "#!/bin/sh\n"
                  "echo run >> \""
               << dir
               << "/runs\"\n"
                  "seen=\n"
                  "for a in \"$@\"; do\n"
                  "  case \"$a\" in *.wav) cp \"$a\" \""
               << dir
               << "/sound.wav\" ;; esac\n"
                  "done\n"
                  "cat > /dev/null\n"
                  "for last; do :; done; printf 'a video' > \"$last\"\n";
    }
    ::chmod(fake.c_str(), 0755);
    options.ffmpeg = fake;
    options.ffprobe = dir + "/no-such-ffprobe";  // what the stand-in makes is no real video
    options.video_path = dir + "/part.mp4";
    options.key_at_ms = 3000;
    options.scale = 1;
    options.from_ms = 500;
    options.to_ms = 1700;
    host::RecordResult result;
    std::string error;
    ASSERT_TRUE(host::Record(options, result, error)) << error;
    EXPECT_EQ(result.video_frames, 84u);  // 1.2 s at 70 frames a second
    std::ifstream runs(dir + "/runs");
    std::string all((std::istreambuf_iterator<char>(runs)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "run\n");
    std::ifstream wav(dir + "/sound.wav", std::ios::binary | std::ios::ate);
    ASSERT_TRUE(wav.good());
    EXPECT_EQ(size_t(wav.tellg()), 44u + 1200u * 48u * 4u);  // 1.2 s of 48 kHz stereo
    // The temporary sound track is gone.
    EXPECT_NE(::access((options.out_dir + "/.video-audio.wav").c_str(), F_OK), 0);
}

TEST_F(SharingTest, VideoGoesThroughFfmpegWithoutAShellAndSaysWhenItIsMissing) {
    // A stand-in for ffmpeg that keeps its arguments and the frames it was fed.
    std::string fake = dir + "/fake ffmpeg";
    {
        std::ofstream script(fake);
        script << "#!/bin/sh\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \""
               << dir
               << "/args\"\n"
                  "case \" $* \" in *' -i - '*) cat > \""
               << dir
               << "/frames.rgb\" ;; esac\n"
                  "for last; do :; done; printf 'a video' > \"$last\"\n";
    }
    ::chmod(fake.c_str(), 0755);
    options.ffmpeg = fake;
    options.ffprobe = dir + "/no-such-ffprobe";  // what the stand-in makes is no real video
    options.video_path = dir + "/it's a $(show).mp4";
    options.key_first = true;
    options.scale = 1;
    options.to_ms = 1000;
    host::RecordResult result;
    std::string error;
    ASSERT_TRUE(host::Record(options, result, error)) << error;
    EXPECT_EQ(result.video_frames, 70u);
    std::ifstream frames(dir + "/frames.rgb", std::ios::binary | std::ios::ate);
    EXPECT_EQ(size_t(frames.tellg()), 70u * 320 * 240 * 3);
    std::ifstream args(dir + "/args");
    std::string all((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("\n" + options.video_path + "\n"), std::string::npos);
    EXPECT_NE(all.find("\n70\n"), std::string::npos);  // -r 70

    options.ffmpeg = dir + "/no-such-ffmpeg";
    EXPECT_FALSE(host::Record(options, result, error));
    EXPECT_NE(error.find("ffmpeg"), std::string::npos);
    EXPECT_NE(error.find("not installed"), std::string::npos);
}

TEST_F(SharingTest, VideoFailsWhenFfmpegTakesNoFramesOrMakesNoFileThoughItExitsWithZero) {
    const struct {
        const char* what;
        const char* script;  // the stand-in for ffmpeg
        const char* error;
    } cases[] = {
        {"reads nothing", "#!/bin/sh\nexit 0\n", "ffmpeg failed to take the frames"},
        {"makes no file", "#!/bin/sh\ncat > /dev/null\nexit 0\n", "ffmpeg could not make"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string fake = dir + "/ffmpeg-that-" + c.what;
        std::ofstream(fake) << c.script;
        ::chmod(fake.c_str(), 0755);
        options.ffmpeg = fake;
        options.video_path = dir + "/show.mp4";
        std::ofstream(options.video_path) << "an old video";  // must not pass for a new one
        options.key_first = true;
        options.scale = 1;
        options.to_ms = 1000;
        host::RecordResult result;
        std::string error;
        EXPECT_FALSE(host::Record(options, result, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_NE(::access(options.video_path.c_str(), F_OK), 0);
    }
}

// Whether a process is still there (a zombie counts as gone).
bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Whether a process that was sent SIGKILL is gone: the signal is delivered by the kernel in its
// own time, which on a loaded machine (or under the sanitizers) is not at once.
bool GoneSoon(pid_t pid) {
    for (int i = 0; i < 100 && Alive(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !Alive(pid);
}

TEST_F(SharingTest, VideoFailsAndEndsFfmpegWhenItHangsMakesNoVideoOrTheRecordingStops) {
    // Each stand-in notes its own process and the one it starts, so that both can be looked for.
    const std::string pids = dir + "/pids";
    const std::string note = "echo $$ >> '" + pids + "'; ";
    const bool have_ffprobe = !host::FindProgram("ffprobe").empty();
    const struct {
        const char* what;
        std::string script;
        bool stop;  // the recording is stopped while ffmpeg works
        const char* error;
    } cases[] = {
        {"hangs without reading", note + "sleep 1000 & echo $! >> '" + pids + "'; wait\n", false,
         "it took no input for 1 s and was ended"},
        {"reads, then hangs", note + "cat > /dev/null; sleep 1000\n", false,
         "it made no progress for 1 s and was ended"},
        {"makes an empty file", note + "for last; do :; done; : > \"$last\"; cat >/dev/null\n",
         false, "the file is empty"},
        {"makes five bytes",
         note + "for last; do :; done; printf abcde > \"$last\"; cat >/dev/null\n", false,
         have_ffprobe ? "no video stream that ffprobe finds" : ""},
        {"is stopped", note + "while :; do head -c 1000 > /dev/null; sleep 0.05; done\n", true,
         "the recording was stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.error).empty()) continue;  // without ffprobe five bytes pass
        std::remove(pids.c_str());
        const std::string fake = dir + "/ffmpeg-that-" + std::to_string(&c - cases);
        std::ofstream(fake) << "#!/bin/sh\n" << c.script;
        ::chmod(fake.c_str(), 0755);
        options.ffmpeg = fake;
        options.video_path = dir + "/show.mp4";
        options.stall_ms = 1000;
        options.key_first = true;
        options.scale = 1;
        options.to_ms = 3000;
        std::thread stop;
        if (c.stop) {
            // Once ffmpeg is at work: the sound is rendered before it starts.
            stop = std::thread([&] {
                for (int i = 0; i < 200 && ::access(pids.c_str(), F_OK) != 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                host::StopRecording();
            });
        }
        host::RecordResult result;
        std::string error;
        EXPECT_FALSE(host::Record(options, result, error));
        if (stop.joinable()) stop.join();
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_NE(::access(options.video_path.c_str(), F_OK), 0) << "no video, no file";
        EXPECT_NE(::access((options.out_dir + "/.video-audio.wav").c_str(), F_OK), 0);
        std::ifstream noted(pids);
        int count = 0;
        for (pid_t pid; noted >> pid; ++count) EXPECT_TRUE(GoneSoon(pid)) << "process " << pid;
        EXPECT_GE(count, 1);
    }
}

}  // namespace
