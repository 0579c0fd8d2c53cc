// The show as a video with its music, made by the ffmpeg program in one encoding pass.
//
// The show is deterministic, so the sound is rendered first, by a run of its own (well under a
// second on a virtual clock), and ffmpeg then takes the frames through a pipe and the sound
// from that file, and encodes both at once. Frame k of the video is the screen as it stood at
// --from + k / fps. A video that runs to the end of the show keeps its last screen three
// seconds more, in silence, as the GIF does.
//
// Only a video counts: ffmpeg must take the frames, exit with 0 and leave a file that is not
// empty and, where ffprobe is installed, holds a video stream. An ffmpeg that takes nothing or
// makes no progress for RecordOptions::stall_ms is ended; so is one still running when the
// recording stops. The temporary sound and anything short of a video are removed on every way
// out.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/record/sink.h"
#include "host/record/subprocess.h"
#include "host/record/wav_writer.h"
#include "host/screen/canvas.h"
#include "host/screen/watcher.h"

namespace host {

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// How long the last screen stays when the show has ended: the final hold, cut to --to.
uint64_t HoldUs(const RecordOptions& options, const machine::Machine& pc) {
    if (!options.to_ms) return kFinalHoldUs;
    uint64_t to = *options.to_ms * 1000;
    return to > pc.NowUs() ? std::min(kFinalHoldUs, to - pc.NowUs() - 1) : 0;
}

// The sound of one run, cut to --from / --to.
class SoundTrackSink : public RecordSink {
  public:
    explicit SoundTrackSink(const RecordOptions& options) : options_(options) {}
    bool Open(const std::string& path, int rate_hz, std::string& error) {
        rate_hz_ = uint64_t(rate_hz);
        return wav_.Open(path, rate_hz, error);
    }
    bool WantsAudio() const override { return true; }
    void OnAudio(const int16_t* samples, size_t frames, uint64_t first_frame) override {
        uint64_t from = options_.from_ms * rate_hz_ / 1000;
        uint64_t to = options_.to_ms ? *options_.to_ms * rate_hz_ / 1000 : UINT64_MAX;
        uint64_t begin = std::max(first_frame, from), end = std::min(first_frame + frames, to);
        if (begin < end) wav_.Write(samples + 2 * (begin - first_frame), size_t(end - begin));
    }
    bool Failed() const override { return wav_.Failed(); }
    bool Finish(const machine::Machine&, std::string& error) override { return wav_.Finish(error); }

  private:
    const RecordOptions& options_;
    uint64_t rate_hz_ = 48000;
    WavWriter wav_;
};

// Encoder settings, chosen by measurement (docs/recording.md has the table): x264's
// "veryfast" preset with the animation tuning takes two thirds of the CPU of its default
// preset for the same quality and a smaller file.
// 4:2:0 chroma (what every player decodes) halves the colour resolution; on the 2x canvas a
// VGA pixel is two canvas pixels wide, so the loss shows only at the finest text strokes.
std::vector<std::string> EncoderArguments(bool webm) {
    if (webm) {
        return {"-c:v",     "libvpx-vp9", "-b:v", "0",       "-crf", "30",   "-deadline",
                "realtime", "-cpu-used",  "8",    "-row-mt", "1",    "-c:a", "libopus"};
    }
    return {"-c:v", "libx264", "-preset",   "veryfast",  "-tune", "animation",
            "-crf", "18",      "-pix_fmt",  "yuv420p",   "-c:a",  "aac",
            "-b:a", "192k",    "-movflags", "+faststart"};
}

class VideoSink : public RecordSink {
  public:
    explicit VideoSink(const RecordOptions& options) : options_(options) {}
    ~VideoSink() override {
        if (!sound_path_.empty()) std::remove(sound_path_.c_str());
    }

    bool Open(const std::string& ffmpeg, std::string& error) {
        sound_path_ = options_.out_dir + "/.video-audio.wav";
        if (!RenderSoundTrack(options_, sound_path_, error)) return false;
        if (RecordingStopped().load()) {
            error = "the recording was stopped";
            return false;
        }
        const int w = kFrameWidth * options_.scale, h = kFrameHeight * options_.scale;
        std::vector<std::string> argv = {ffmpeg,
                                         "-hide_banner",
                                         "-loglevel",
                                         "error",
                                         "-y",
                                         "-f",
                                         "rawvideo",
                                         "-pix_fmt",
                                         "rgb24",
                                         "-s",
                                         std::to_string(w) + "x" + std::to_string(h),
                                         "-r",
                                         std::to_string(options_.video_fps),
                                         "-i",
                                         "-",
                                         "-i",
                                         sound_path_};
        for (std::string& a : EncoderArguments(EndsWith(options_.video_path, ".webm"))) {
            argv.push_back(std::move(a));
        }
        argv.push_back(options_.video_path);
        // Whatever an earlier run left there must not pass for this run's video.
        std::remove(options_.video_path.c_str());
        return encoder_.Start(argv, options_.stall_ms, &RecordingStopped(), error);
    }

    void OnScreen(const machine::Machine& pc, When when) override {
        uint64_t now = pc.NowUs();
        uint64_t from = options_.from_ms * 1000;
        if (now < from || (options_.to_ms && now >= *options_.to_ms * 1000)) return;
        // The last screen stays a while at the end, as in the GIF.
        if (when == When::kEnd) now += HoldUs(options_, pc);
        // Frame k shows from k / fps on. Refresh times are rounded down to the microsecond,
        // hence the one added before dividing.
        uint64_t due = (now - from + 1) * uint64_t(options_.video_fps) / 1000000 + 1;
        if (frames_ >= due) return;
        if (watcher_.Changed(pc) || rgb_.empty()) {
            rgb_ = SnapshotImage(pc, options_.scale).rgb;
        }
        for (; frames_ < due && fed_; ++frames_) {
            // A program that stops reading has failed, whatever it exits with.
            fed_ = encoder_.Write(rgb_.data(), rgb_.size(), feed_error_);
        }
    }

    bool Failed() const override { return !fed_; }

    bool Finish(const machine::Machine&, std::string& error) override {
        std::string why;
        if (!fed_) {
            encoder_.End();
            error = "ffmpeg failed to take the frames: " + feed_error_;
        } else if (encoder_.Finish(options_.video_path, why) != 0) {
            error =
                "ffmpeg could not make " + options_.video_path + (why.empty() ? "" : ": ") + why;
        } else if (!IsVideo(options_.video_path, why)) {
            error =
                "ffmpeg could not make " + options_.video_path + ": it exited with 0, but " + why;
        }
        // Whatever it left is not the video asked for.
        if (!error.empty()) std::remove(options_.video_path.c_str());
        return error.empty();
    }
    void Report(RecordResult& result) const override { result.video_frames = frames_; }
    uint64_t FramesWritten() const override { return frames_; }

  private:
    // Not empty, and a video stream in it where ffprobe can say so.
    bool IsVideo(const std::string& path, std::string& why) const {
        struct stat made {};
        if (::stat(path.c_str(), &made) != 0) {
            why = "made no file";
            return false;
        }
        if (made.st_size == 0) {
            why = "the file is empty";
            return false;
        }
        const std::string ffprobe = FindProgram(options_.ffprobe);
        if (ffprobe.empty()) return true;
        std::string streams;
        const int status =
            RunChildProgram({ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=codec_type", "-of", "csv=p=0", path},
                            streams, options_.stall_ms);
        if (status == 0 && streams.find("video") != std::string::npos) return true;
        why = "the file (" + std::to_string(made.st_size) +
              " bytes) holds no video stream that ffprobe finds";
        return false;
    }

    const RecordOptions& options_;
    ScreenWatcher watcher_;  // the screen as last composed
    std::string sound_path_;
    PipeToProgram encoder_;
    std::vector<uint8_t> rgb_;
    uint64_t frames_ = 0;
    bool fed_ = true;
    std::string feed_error_;  // why ffmpeg stopped taking them
};

}  // namespace

bool RenderSoundTrack(const RecordOptions& options, const std::string& path, std::string& error) {
    RecordOptions quiet = options;  // the run that is recorded passes the output on
    quiet.pass_stdout = false;
    ScriptedShow show(quiet);
    SoundTrackSink sound(options);
    if (!sound.Open(path, show.Pc().GetSound().SampleRate(), error)) return false;
    show.Run({&sound}, /*progress=*/false);
    return sound.Finish(show.Pc(), error);
}

std::unique_ptr<RecordSink> MakeVideoSink(const RecordOptions& options, const machine::Machine&,
                                          std::string& error) {
    if (options.video_path.empty()) return nullptr;
    std::string ffmpeg = FindProgram(options.ffmpeg);
    if (ffmpeg.empty()) {
        error =
            "--video needs the ffmpeg program, which is not installed "
            "(on Debian or Ubuntu: apt-get install ffmpeg)";
        return nullptr;
    }
    auto sink = std::make_unique<VideoSink>(options);
    if (!sink->Open(ffmpeg, error)) return nullptr;
    return sink;
}

}  // namespace host
