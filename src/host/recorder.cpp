#include "host/recorder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "host/frame_render.h"
#include "host/image_files.h"
#include "host/posix_directory.h"
#include "host/run.h"
#include "machine/machine.h"

namespace host {

namespace {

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
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

class Recorder : public machine::Host, public machine::Observer {
public:
    Recorder(const RecordOptions& options, machine::Machine& pc, std::ofstream& trace)
        : options_(options), pc_(pc), trace_(trace) {}

    bool OpenAudio(std::string& error) {
        if (!options_.audio) return true;
        std::string path = options_.out_dir + "/audio.wav";
        if (!wav_.Open(path, pc_.Sound().SampleRate())) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    // --- Host ---
    void OnRefresh(machine::Machine& m) override {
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
        RenderAudio();
        SaveFrameIfChanged();
    }
    void OnStdout(std::string_view bytes) override {
        if (options_.pass_stdout) {
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
            std::fflush(stdout);
        }
    }

    // --- Observer ---
    void OnLine(uint64_t t, int row, const std::string& text) override {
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
        if (entry == 2) fields += ",\"error\":" + std::to_string(error);
        Event(t, "player", fields);
    }
    void OnPlayerFault(uint64_t t, int entry, const std::string& what) override {
        Event(t, "player_fault", ",\"entry\":" + std::to_string(entry) +
                                     ",\"what\":" + JsonString(what));
    }

    void Finish() {
        RenderAudio();
        SaveFrameIfChanged();
        wav_.Close();
    }
    uint64_t FramesWritten() const { return frames_written_; }
    const std::string& FrameError() const { return frame_error_; }

private:
    void Event(uint64_t t_us, const char* name, const std::string& fields) {
        trace_ << "{\"t_ms\":" << TimeMs(t_us) << ",\"event\":\"" << name << "\"" << fields
               << "}\n";
    }

    void RenderAudio() {
        if (!options_.audio) return;
        uint64_t due = pc_.NowUs() * uint64_t(pc_.Sound().SampleRate()) / 1000000;
        while (audio_frames_ < due) {
            size_t n = size_t(std::min<uint64_t>(due - audio_frames_, 4096));
            audio_buffer_.resize(n * 2);
            pc_.Sound().Render(audio_buffer_.data(), n);
            wav_.Write(audio_buffer_.data(), n);
            audio_frames_ += n;
        }
    }

    void SaveFrameIfChanged() {
        if (options_.frames == RecordOptions::Frames::kNone) return;
        const machine::Vga& vga = pc_.GetVga();
        if (!vga.InGraphicsMode()) {
            have_last_ = false;
            return;
        }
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
        ++frames_written_;
    }

    const RecordOptions& options_;
    machine::Machine& pc_;
    std::ofstream& trace_;
    WavWriter wav_;
    bool key_sent_ = false, break_sent_ = false, interrupt_sent_ = false;
    uint64_t audio_frames_ = 0;
    std::vector<int16_t> audio_buffer_;
    std::vector<uint8_t> last_state_;
    bool have_last_ = false;
    uint64_t frames_written_ = 0;
    std::string frame_error_;
};

}  // namespace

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
    if (!recorder.OpenAudio(error)) return false;
    pc.SetHost(&recorder);
    pc.SetObserver(&recorder);
    if (options.key_first) pc.PressKey({' ', 0x39});

    result.exit_code = RunShowOn(pc);
    recorder.Finish();
    result.end_ms = clock.NowUs() / 1000;
    result.frames_written = recorder.FramesWritten();

    std::ofstream screen(options.out_dir + "/screen.txt", std::ios::trunc);
    for (int row = 0; row < machine::kTextRows; ++row) screen << pc.Text().RowText(row) << "\n";
    if (!screen || !trace.flush()) {
        error = options.out_dir + ": can't write the recording";
        return false;
    }
    if (!recorder.FrameError().empty()) {
        error = recorder.FrameError();
        return false;
    }
    return true;
}

}  // namespace host
