/*
 * Runs a show on a virtual clock and records what happens into an output directory: a JSON-lines
 * trace, a WAV of the sound, changed mode 13h frames, snapshots, a GIF and a video muxed by
 * ffmpeg. Record builds the machine and a Recorder, which is both the machine's Host, called on
 * each refresh, and its Observer, called for each event. On every refresh the Recorder sends any
 * scheduled input, renders sound up to machine time, saves a frame if the picture changed, and
 * hands the canvas to the GIF, video and snapshots. Finish catches everything up to the end,
 * closes files and runs the final ffmpeg mux; then Record writes screen.txt.
 */
#include "host/recorder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include <chrono>

#include "host/frame_render.h"
#include "host/gif_writer.h"
#include "host/image_files.h"
#include "host/subprocess.h"
#include "host/posix_directory.h"
#include "host/run.h"
#include "machine/machine.h"

namespace host {

namespace {

// How long, in microseconds, the GIF keeps its last frame when the recording ran to the end of the
// show.
constexpr uint64_t kFinalHoldUs = 3000000;

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(char(c));
                }
        }
    }
    return out + "\"";
}

std::string TimeMs(uint64_t t_us) {
    char buf[32];
    if (t_us % 1000 == 0) {
        std::snprintf(buf, sizeof buf, "%llu", (unsigned long long)(t_us / 1000));
    } else {
        std::snprintf(buf, sizeof buf, "%.3f", double(t_us) / 1000.0);
    }
    return buf;
}

bool MakeDirectory(const std::string& path, std::string& error) {
    // EEXIST counts as success so recording into an existing directory works.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

// Builds the 320*scale x 240*scale canvas by nearest neighbour. In graphics mode, canvas row y
// reads framebuffer row y*200/height: at scale 1, row 239 reads row 199. Column x reads
// x*320/width. In text mode the text is rendered to RGB and each pixel is matched back to its
// index in kTextPalette; a colour that matches none of the first 15 gets index 15.
IndexedFrame ComposeCanvas(const machine::Machine& pc, int scale) {
    IndexedFrame frame;
    frame.width = 320 * scale;
    frame.height = 240 * scale;
    frame.pixels.resize(size_t(frame.width) * frame.height);
    const machine::Vga& vga = pc.GetVga();
    if (vga.InGraphicsMode()) {
        frame.palette = vga.Palette32();
        const uint8_t* fb = vga.Framebuffer();
        for (int y = 0; y < frame.height; ++y) {
            const uint8_t* row = fb + (y * 200 / frame.height) * 320;
            for (int x = 0; x < frame.width; ++x) {
                frame.pixels[size_t(y) * frame.width + x] = row[x * 320 / frame.width];
            }
        }
    } else {
        std::copy(std::begin(kTextPalette), std::end(kTextPalette), frame.palette.begin());
        RgbImage text = RenderText(pc.Text(), false);
        for (int y = 0; y < frame.height; ++y) {
            int sy = y * text.height / frame.height;
            for (int x = 0; x < frame.width; ++x) {
                const uint8_t* c = &text.rgb[(size_t(sy) * text.width + x * text.width / frame.width) * 3];
                uint32_t rgb = uint32_t(c[0]) << 16 | c[1] << 8 | c[2];
                uint8_t index = 0;
                while (index < 15 && kTextPalette[index] != rgb) ++index;
                frame.pixels[size_t(y) * frame.width + x] = index;
            }
        }
    }
    return frame;
}

namespace {

// The recorder's state for one run: scheduled input flags, the sound position, the last saved
// frame, and the GIF, video and snapshot outputs. It holds references to the options, the machine
// and the trace stream, so all three must outlive it.
class Recorder : public machine::Host, public machine::Observer {
public:
    Recorder(const RecordOptions& options, machine::Machine& pc, std::ofstream& trace)
        : options_(options), pc_(pc), trace_(trace) {}

    bool OpenAudio(std::string& error) {
        // With audio off there is nothing to open, and that still counts as success.
        if (!options_.audio) return true;
        std::string path = options_.out_dir + "/audio.wav";
        if (!wav_.Open(path, pc_.Sound().SampleRate())) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    // The GIF is opened at the canvas size. For video, frames are piped as raw rgb24 to ffmpeg,
    // which stores them lossless (ffv1) in a temporary .mkv next to the target. The cut sound goes
    // to a hidden WAV in the output directory, and Finish muxes the two.
    bool OpenSharing(std::string& error) {
        const int w = 320 * options_.scale, h = 240 * options_.scale;
        if (!options_.gif_path.empty() && !gif_.Open(options_.gif_path, w, h, error)) return false;
        if (!options_.video_path.empty()) {
            std::string ffmpeg = FindProgram(options_.ffmpeg);
            if (ffmpeg.empty()) {
                error = "--video needs the ffmpeg program, which is not installed "
                        "(on Debian or Ubuntu: apt-get install ffmpeg)";
                return false;
            }
            ffmpeg_ = ffmpeg;
            video_temp_ = options_.video_path + ".video-only.mkv";
            audio_temp_ = options_.out_dir + "/.video-audio.wav";
            if (!video_audio_.Open(audio_temp_, pc_.Sound().SampleRate())) {
                error = audio_temp_ + ": " + std::strerror(errno);
                return false;
            }
            std::vector<std::string> argv = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
                    "-pix_fmt", "rgb24", "-s", std::to_string(w) + "x" + std::to_string(h),
                    "-r", std::to_string(options_.video_fps), "-i", "-", "-c:v", "ffv1",
                    video_temp_};
            if (!video_.Start(argv, error)) return false;
            video_open_ = true;
        }
        return true;
    }

    // --- Host ---
    void OnRefresh(machine::Machine& m) override {
        // Each scheduled input fires once, on the first refresh at or after its time. When
        // key_first is set, the key has already been pressed by Record before the run, so it is
        // not sent here.
        uint64_t now_ms = m.NowUs() / 1000;
        if (!key_sent_ && !options_.key_first && now_ms >= options_.key_at_ms) {
            key_sent_ = true;
            m.PressKey({' ', 0x39});
        }
        if (options_.break_at_ms && !break_sent_ && now_ms >= *options_.break_at_ms) {
            break_sent_ = true;
            m.PressCtrlBreak();
        }
        if (options_.interrupt_at_ms && !interrupt_sent_ && now_ms >= *options_.interrupt_at_ms) {
            interrupt_sent_ = true;
            m.SignalInterrupt();
        }
        // Sound is rendered before the picture work so the WAV and the video's audio stay level
        // with the machine time of this refresh.
        RenderAudio();
        SaveFrameIfChanged();
        Share();
        Progress(false);
    }
    // Console output between refreshes can also change the screen, so it is handed to the GIF and
    // video too.
    void OnConsoleFlush(machine::Machine&) override { Share(); }
    void OnStdout(std::string_view bytes) override {
        // Flushing right away keeps the show's output interleaved in order with anything else
        // written to the terminal.
        if (options_.pass_stdout) {
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
            std::fflush(stdout);
        }
    }

    // --- Observer ---
    void OnLine(uint64_t t, int row, const std::string& text) override {
        // Rows are written counted from 1.
        Event(t, "line", ",\"row\":" + std::to_string(row + 1) + ",\"text\":" + JsonString(text));
    }
    void OnKey(uint64_t t) override { Event(t, "key", ""); }
    void OnBreak(uint64_t t) override { Event(t, "break", ""); }
    void OnExit(uint64_t t, int code) override {
        Event(t, "exit", ",\"code\":" + std::to_string(code));
    }
    void OnMode(uint64_t t, int mode) override {
        Event(t, "mode", ",\"mode\":" + std::to_string(mode));
    }
    void OnDac(uint64_t t, int index, machine::DacColor c) override {
        Event(t, "dac", ",\"index\":" + std::to_string(index) + ",\"r\":" + std::to_string(c.r) +
                            ",\"g\":" + std::to_string(c.g) + ",\"b\":" + std::to_string(c.b));
    }
    void OnPaletteRun(uint64_t t, int first, int count) override {
        Event(t, "palette", ",\"first\":" + std::to_string(first) +
                                ",\"count\":" + std::to_string(count));
    }
    void OnFrame(uint64_t t, uint64_t n) override {
        Event(t, "frame", ",\"n\":" + std::to_string(n));
    }
    void OnPlayer(uint64_t t, int entry, bool called, int error) override {
        std::string fields = ",\"entry\":" + std::to_string(entry) +
                             ",\"called\":" + (called ? "true" : "false");
        // The "error" field is written only when `entry` is 2.
        if (entry == 2) fields += ",\"error\":" + std::to_string(error);
        Event(t, "player", fields);
    }
    void OnPlayerFault(uint64_t t, int entry, const std::string& what) override {
        Event(t, "player_fault", ",\"entry\":" + std::to_string(entry) +
                                     ",\"what\":" + JsonString(what));
    }

    bool Finish(std::string& error) {
        // A final catch-up of sound, frames and sharing for the time since the last refresh;
        // at_end makes snapshots whose time was never reached use the final screen.
        RenderAudio();
        SaveFrameIfChanged();
        Share(/*at_end=*/true);
        Progress(true);
        wav_.Close();
        // The GIF's end is cut to --to, so its last frame lasts no longer than the recorded range.
        uint64_t end = Clip(pc_.NowUs());
        // A recording that runs to the end of the show keeps its last screen a while before
        // the GIF starts over, as the window keeps it until a key.
        bool to_the_end = !options_.to_ms || *options_.to_ms * 1000 > pc_.NowUs();
        // to_the_end is false only when --to was given and the show ran past it. With --to 5000
        // and a show stopped at 7 s, there is no final hold.
        bool ok = gif_.Finish(end, to_the_end ? kFinalHoldUs : 0, error);
        if (video_open_) {
            // The audio temp file is closed first so its header is complete before ffmpeg reads
            // it. The muxer runs only if the GIF succeeded and ffmpeg exited with 0. The temporary
            // files are removed whatever happened.
            video_audio_.Close();
            bool fed = video_.Finish() == 0;
            ok = ok && fed && MuxVideo(error);
            std::remove(video_temp_.c_str());
            std::remove(audio_temp_.c_str());
            // This generic message is used only when no earlier step left a more specific one.
            if (!fed && error.empty()) error = "ffmpeg failed to take the frames";
        }
        return ok;
    }
    uint64_t GifFrames() const { return gif_.FramesWritten(); }
    uint64_t VideoFrames() const { return video_frames_; }
    uint64_t FramesWritten() const { return frames_written_; }
    const std::string& FrameError() const { return frame_error_; }

private:
    void Event(uint64_t t_us, const char* name, const std::string& fields) {
        // The fields string is either empty or starts with a comma, so it follows the name
        // directly.
        trace_ << "{\"t_ms\":" << TimeMs(t_us) << ",\"event\":\"" << name << "\"" << fields
               << "}\n";
    }

    void RenderAudio() {
        if (!options_.audio && !video_open_) return;
        // The number of sample frames due by now. At 1.5 s and 48000 Hz it is 72000. audio_frames_
        // counts what is already rendered, so each sample is rendered once.
        uint64_t due = pc_.NowUs() * uint64_t(pc_.Sound().SampleRate()) / 1000000;
        while (audio_frames_ < due) {
            // Rendering goes in chunks of at most 4096 frames, so the buffer stays small after a
            // long gap. It holds n*2 samples because they are interleaved stereo.
            size_t n = size_t(std::min<uint64_t>(due - audio_frames_, 4096));
            audio_buffer_.resize(n * 2);
            pc_.Sound().Render(audio_buffer_.data(), n);
            if (options_.audio) wav_.Write(audio_buffer_.data(), n);
            // audio_frames_ is still the index of this chunk's first frame here, which
            // RenderVideoAudio needs to cut to --from / --to.
            if (video_open_) RenderVideoAudio(audio_buffer_.data(), n, audio_frames_);
            audio_frames_ += n;
        }
    }

    void SaveFrameIfChanged() {
        // Only mode 13h frames are saved.
        if (options_.frames == RecordOptions::Frames::kNone) return;
        const machine::Vga& vga = pc_.GetVga();
        if (!vga.InGraphicsMode()) {
            // Leaving graphics mode forgets the last frame, so the first graphics frame after text
            // is always saved.
            have_last_ = false;
            return;
        }
        // A frame counts as changed if either the visible pixels or any DAC colour changed, since
        // a palette change alone alters the picture. A raw frame file holds exactly these bytes.
        std::vector<uint8_t> state(vga.Framebuffer(), vga.Framebuffer() + machine::kVisibleBytes);
        for (const machine::DacColor& c : vga.Dac()) {
            state.push_back(c.r);
            state.push_back(c.g);
            state.push_back(c.b);
        }
        if (have_last_ && state == last_state_) return;
        last_state_ = state;
        have_last_ = true;
        char name[32];
        bool png = options_.frames == RecordOptions::Frames::kPng;
        // Files are numbered from 00000 in the order saved.
        std::snprintf(name, sizeof name, "/frames/%05llu.%s",
                      (unsigned long long)frames_written_, png ? "png" : "raw");
        std::string path = options_.out_dir + name;
        if (png) {
            if (!WritePng(path, RenderGraphics(vga), &frame_error_)) return;
        } else {
            std::ofstream raw(path, std::ios::binary);
            raw.write(reinterpret_cast<const char*>(state.data()), std::streamsize(state.size()));
            if (!raw) {
                frame_error_ = path + ": can't write";
                return;
            }
        }
        // The count goes up only after a successful write.
        ++frames_written_;
    }

    uint64_t Clip(uint64_t t_us) const {
        // Caps a time at --to, when one is given.
        if (options_.to_ms) t_us = std::min(t_us, *options_.to_ms * 1000);
        return t_us;
    }

    // GIF and video frames for the time up to now, inside --from / --to.
    void Share(bool at_end = false) {
        // Snapshots are taken even when neither a GIF nor a video is being made.
        TakeSnapshots(at_end);
        if (options_.gif_path.empty() && !video_open_) return;
        uint64_t now = pc_.NowUs();
        uint64_t from = options_.from_ms * 1000;
        // Only times in [from, to) are shared; a refresh exactly at --to is left out.
        if (now < from || (options_.to_ms && now >= *options_.to_ms * 1000)) return;
        IndexedFrame canvas = ComposeCanvas(pc_, options_.scale);
        if (!options_.gif_path.empty()) gif_.Frame(canvas, now);
        if (video_open_) {
            // Frame k shows from k / fps on. Refresh times are rounded down to the microsecond,
            // hence the one added before dividing.
            uint64_t due = (now - from + 1) * uint64_t(options_.video_fps) / 1000000 + 1;
            // With from 0, 30 fps and now 1000000 µs, due is 31: frames 0 to 30, the last of which
            // starts at 1 s. Every frame due since the last refresh is written with the same
            // current canvas, so gaps are filled by repeating it.
            if (video_frames_ < due) {
                std::vector<uint8_t> rgb(canvas.pixels.size() * 3);
                for (size_t i = 0; i < canvas.pixels.size(); ++i) {
                    uint32_t c = canvas.palette[canvas.pixels[i]];
                    rgb[i * 3] = uint8_t(c >> 16), rgb[i * 3 + 1] = uint8_t(c >> 8);
                    rgb[i * 3 + 2] = uint8_t(c);
                }
                for (; video_frames_ < due; ++video_frames_) video_.Write(rgb.data(), rgb.size());
            }
        }
    }

    void TakeSnapshots(bool at_end) {
        for (size_t i = 0; i < options_.snapshots.size(); ++i) {
            const auto& [ms, path] = options_.snapshots[i];
            // The taken flags grow as needed, so they always cover every snapshot.
            if (snapshot_taken_.size() <= i) snapshot_taken_.resize(i + 1, false);
            // A snapshot is taken on the first call at or after its time. At the end, any snapshot
            // not yet taken uses the final screen.
            if (snapshot_taken_[i] || (!at_end && pc_.NowUs() < ms * 1000)) continue;
            snapshot_taken_[i] = true;
            IndexedFrame canvas = ComposeCanvas(pc_, options_.scale);
            RgbImage image;
            image.width = canvas.width;
            image.height = canvas.height;
            for (uint8_t index : canvas.pixels) {
                uint32_t c = canvas.palette[index];
                image.rgb.insert(image.rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
            }
            // The flag is already set, so a snapshot whose PNG failed is not retried. The first
            // failure stops this pass and is kept in frame_error_.
            if (!WritePng(path, image, &frame_error_)) return;
        }
    }

    void RenderVideoAudio(const int16_t* samples, size_t frames, uint64_t first_frame) {
        // The video's sound: the same samples, cut to --from / --to.
        uint64_t rate = uint64_t(pc_.Sound().SampleRate());
        // --from and --to are turned into sample-frame numbers: --from 2000 at 48000 Hz starts at
        // frame 96000. With no --to, the cut has no upper end.
        uint64_t from = options_.from_ms * rate / 1000;
        uint64_t to = options_.to_ms ? *options_.to_ms * rate / 1000 : UINT64_MAX;
        for (size_t i = 0; i < frames; ++i) {
            uint64_t f = first_frame + i;
            if (f >= from && f < to) video_audio_.Write(samples + 2 * i, 1);
        }
    }

    bool MuxVideo(std::string& error) {
        // A .webm target gets VP9 with Opus. Any other name gets H.264 in yuv420p with AAC at
        // 192k.
        bool webm = options_.video_path.size() >= 5 &&
                    options_.video_path.compare(options_.video_path.size() - 5, 5, ".webm") == 0;
        std::vector<std::string> argv = {ffmpeg_, "-hide_banner", "-loglevel", "error", "-y",
                                         "-i", video_temp_, "-i", audio_temp_};
        if (webm) {
            argv.insert(argv.end(), {"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "30", "-c:a",
                                     "libopus"});
        } else {
            argv.insert(argv.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "18",
                                     "-c:a", "aac", "-b:a", "192k"});
        }
        argv.push_back(options_.video_path);
        // A non-zero exit status from ffmpeg counts as failure.
        if (RunChildProgram(argv) != 0) {
            error = "ffmpeg could not make " + options_.video_path;
            return false;
        }
        return true;
    }

    void Progress(bool last) {
        // Output is throttled to one line per 200 ms, except the last. The carriage return
        // overwrites the same terminal line, and the last one ends it with a newline.
        // last_progress_ starts at the clock's epoch, so the first call always prints.
        if (!options_.progress) return;
        auto now = std::chrono::steady_clock::now();
        if (!last && now - last_progress_ < std::chrono::milliseconds(200)) return;
        last_progress_ = now;
        std::fprintf(stderr, "\rdentro-record: %7.2f s of the show, %llu frames%s",
                     double(pc_.NowUs()) / 1e6,
                     (unsigned long long)(frames_written_ + gif_.FramesWritten() + video_frames_),
                     last ? "\n" : "");
        std::fflush(stderr);
    }

    const RecordOptions& options_;
    machine::Machine& pc_;
    std::ofstream& trace_;
    WavWriter wav_;
    // One-shot flags, so each scheduled input is sent once.
    bool key_sent_ = false, break_sent_ = false, interrupt_sent_ = false;
    // Sample frames rendered so far since time 0, counted before any --from cut.
    uint64_t audio_frames_ = 0;
    std::vector<int16_t> audio_buffer_;
    // Framebuffer and DAC bytes of the last saved frame, valid only while have_last_ is set.
    std::vector<uint8_t> last_state_;
    bool have_last_ = false;
    uint64_t frames_written_ = 0;
    // The first failed frame or snapshot write. Record reports it only after the rest of the
    // recording is finished.
    std::string frame_error_;
    GifWriter gif_;
    PipeToProgram video_;
    bool video_open_ = false;
    WavWriter video_audio_;
    std::string ffmpeg_, video_temp_, audio_temp_;
    uint64_t video_frames_ = 0;
    std::vector<bool> snapshot_taken_;
    std::chrono::steady_clock::time_point last_progress_{};
};

}  // namespace

// The output directories and the trace are created before the machine, so a bad path fails before
// the show runs. The recorder opens its outputs before it is attached to the machine, so a failure
// returns before any callback runs.
bool Record(const RecordOptions& options, RecordResult& result, std::string& error) {
    if (!MakeDirectory(options.out_dir, error)) return false;
    if (options.frames != RecordOptions::Frames::kNone &&
        !MakeDirectory(options.out_dir + "/frames", error)) {
        return false;
    }
    std::ofstream trace(options.out_dir + "/trace.jsonl", std::ios::trunc);
    if (!trace) {
        error = options.out_dir + "/trace.jsonl: " + std::strerror(errno);
        return false;
    }
    machine::VirtualClock clock;
    machine::MachineSettings settings;
    settings.heap_bytes = options.heap_bytes;
    machine::Machine pc(clock, settings);
    PosixDirectory directory(options.data_dir);
    pc.Files().SetDirectory(&directory);
    Recorder recorder(options, pc, trace);
    if (!recorder.OpenAudio(error) || !recorder.OpenSharing(error)) return false;
    pc.SetHost(&recorder);
    pc.SetObserver(&recorder);
    // When key_first is set, the key is queued before the show starts instead of at key_at_ms.
    if (options.key_first) pc.PressKey({' ', 0x39});

    result.exit_code = RunShowOn(pc);
    result.module_problem = pc.ModuleProblem();
    // The result is filled in even when Finish fails, so the caller sees how far the run got.
    bool shared = recorder.Finish(error);
    result.end_ms = clock.NowUs() / 1000;
    result.frames_written = recorder.FramesWritten();
    result.gif_frames = recorder.GifFrames();
    result.video_frames = recorder.VideoFrames();
    if (!shared) return false;

    std::ofstream screen(options.out_dir + "/screen.txt", std::ios::trunc);
    // screen.txt holds the final text screen, one line per text row, written only after sharing
    // succeeded.
    for (int row = 0; row < machine::kTextRows; ++row) screen << pc.Text().RowText(row) << "\n";
    if (!screen || !trace.flush()) {
        error = options.out_dir + ": can't write the recording";
        return false;
    }
    // Frame and snapshot write failures are checked last, so they do not cut the rest of the
    // recording short.
    if (!recorder.FrameError().empty()) {
        error = recorder.FrameError();
        return false;
    }
    return true;
}

}  // namespace host
