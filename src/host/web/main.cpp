// The show in a browser tab. main() waits for the page's start (the click or key on its cover,
// the gesture that lets the page play sound), runs the show on a fresh machine, leaves the
// last screen up, and waits for "play again". The page calls the exported functions below;
// bridge.js holds the calls the other way.
#include <emscripten.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/common/monitor_layout.h"
#include "host/common/run.h"
#include "host/keys/pc_keys.h"
#include "host/screen/render.h"
#include "host/web/clock.h"
#include "host/web/host.h"
#include "machine/dos_files.h"
#include "machine/machine.h"

extern "C" void dentro_js_running(double clock_start_ms);
extern "C" void dentro_js_ended(int code);
extern "C" void dentro_js_note(const char* text);

namespace {

// The data files as the page fetched them: a file that could not be fetched is absent, and
// the show meets it as a missing file.
std::map<std::string, std::vector<uint8_t>> g_files;

bool g_start = false;
int g_sample_rate_hz = 48000;
std::string g_start_code;
bool g_key_waiting = false;
bool g_warm_up = false;

// One show: its machine, clock, files and host, all new for each run.
struct Show {
    explicit Show(const machine::MachineSettings& settings)
        : pc(clock, settings), host(pc, clock, g_start_code) {
        for (const auto& [name, bytes] : g_files) directory.Put(name, bytes);
        pc.GetFiles().SetDirectory(&directory);
    }
    host::web::WebClock clock;
    machine::MemoryDirectory directory;
    machine::Machine pc;
    host::web::WebHost host;
};

// The current show, or the last one (its screen and trace stay until the next starts).
std::unique_ptr<Show> g_show;
host::web::WebHost* g_host = nullptr;
std::vector<int16_t> g_audio;

// The modifier bits of dentro_key_down and dentro_key_up.
constexpr int kShift = 1, kCtrl = 2, kAlt = 4;

host::web::PageKey ToPageKey(const char* code, const char* key, int mods) {
    return {.code = code,
            .key = key,
            .shift = (mods & kShift) != 0,
            .ctrl = (mods & kCtrl) != 0,
            .alt = (mods & kAlt) != 0};
}

// A virtual clock that gives the browser the thread every few milliseconds of work, and
// stops the show it runs as soon as the viewer starts the real one.
class WarmUpClock : public machine::VirtualClock {
  public:
    void SetMachine(machine::Machine* pc) { pc_ = pc; }
    void WaitUntilUs(uint64_t t_us) override {
        VirtualClock::WaitUntilUs(t_us);
        // A little of the music too, while it plays.
        if (pc_ != nullptr && rendered_ < kRenderFrames && pc_->GetSound().Playing()) {
            pc_->GetSound().Render(samples_.data(), samples_.size() / 2);
            rendered_ += samples_.size() / 2;
        }
        if (emscripten_get_now() - since_ms_ < kSliceMs) return;
        emscripten_sleep(0);
        since_ms_ = emscripten_get_now();
        if (g_start && pc_ != nullptr) pc_->SignalInterrupt();
    }

  private:
    static constexpr double kSliceMs = 15;
    static constexpr size_t kRenderFrames = 48000;
    machine::Machine* pc_ = nullptr;
    std::vector<int16_t> samples_ = std::vector<int16_t>(1024);
    size_t rendered_ = 0;
    double since_ms_ = emscripten_get_now();
};

// Runs the show once, unseen, on a virtual clock with a key waiting, in slices between which
// the page goes on: the browser compiles and tunes the code the show will run (the player's
// load above all, a tenth of a second cold) while the visitor reads the cover, not in one
// long stretch after the click. A start ends it at once.
void WarmUp() {
    WarmUpClock clock;
    machine::MemoryDirectory directory;
    for (const auto& [name, bytes] : g_files) directory.Put(name, bytes);
    machine::MachineSettings settings;
    settings.sample_rate_hz = g_sample_rate_hz;
    machine::Machine pc(clock, settings);
    clock.SetMachine(&pc);
    pc.GetFiles().SetDirectory(&directory);
    if (std::optional<machine::Keystroke> space =
            host::PcKeystroke(host::UsbUsageFromDomCode("Space"), ' ', host::KeyModifiers{})) {
        pc.PressKey(*space);
    }
    try {
        host::RunShowOn(pc);
        host::RenderText(pc.GetText(), true);
        host::RenderGraphics(pc.GetVga());
    } catch (const std::exception&) {
        // Nothing is lost: the real show meets the same problem and says so.
    }
}

void WaitForStart() {
    while (!g_start) {
        if (g_warm_up) {
            g_warm_up = false;
            WarmUp();
            continue;
        }
        emscripten_sleep(20);
    }
    g_start = false;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void dentro_put_file(const char* name, const uint8_t* bytes, int length) {
    g_files[name].assign(bytes, bytes + length);
}

// The viewer's gesture: start (or start again) at this output rate. `code` is the key that
// did it, "" for a click. With `key_waiting` a key is in the buffer from the start, so the
// plasma ends after its first frame.
EMSCRIPTEN_KEEPALIVE void dentro_start(int sample_rate_hz, const char* code, int key_waiting) {
    if (sample_rate_hz > 0) g_sample_rate_hz = sample_rate_hz;
    g_start_code = code;
    g_key_waiting = key_waiting != 0;
    g_start = true;
}

// The data files are in: the show may warm up while the page waits for its start.
EMSCRIPTEN_KEEPALIVE void dentro_warm_up() {
    g_warm_up = true;
}

// A key on the screen (modifiers: 1 shift, 2 ctrl, 4 alt); 1 when it was the show's.
EMSCRIPTEN_KEEPALIVE int dentro_key_down(const char* code, const char* key, int mods) {
    return g_host != nullptr && g_host->KeyDown(ToPageKey(code, key, mods)) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE void dentro_key_up(const char* code, const char* key, int mods) {
    if (g_host != nullptr) g_host->KeyUp(ToPageKey(code, key, mods));
}
// A tap or click on the screen.
EMSCRIPTEN_KEEPALIVE void dentro_tap() {
    if (g_host != nullptr) g_host->Tap();
}
// Hold the show (1) or let it go on (0); it stops at its next refresh and says so.
EMSCRIPTEN_KEEPALIVE void dentro_pause(int paused) {
    if (g_host != nullptr) g_host->RequestPause(paused != 0);
}

// Fills `frames` stereo frames from the sound driver (silence between shows); returns them.
EMSCRIPTEN_KEEPALIVE const int16_t* dentro_audio_render(int frames) {
    g_audio.assign(size_t(frames) * 2, 0);
    if (g_host != nullptr) g_host->Pc().GetSound().Render(g_audio.data(), size_t(frames));
    return g_audio.data();
}

// Whether the music is playing: samples rendered now are the music's.
EMSCRIPTEN_KEEPALIVE int dentro_audio_live() {
    return g_host != nullptr && g_host->Pc().GetSound().Playing() ? 1 : 0;
}

// Where a source_w x source_h picture goes on a canvas_w x canvas_h canvas: the 4:3
// rectangle (x, y, w, h) and the whole multiples of the nearest-neighbour step across and
// down.
EMSCRIPTEN_KEEPALIVE const int* dentro_layout(int canvas_w, int canvas_h, int source_w,
                                              int source_h) {
    static int out[6];
    const host::Rect r = host::FitFourThree(canvas_w, canvas_h);
    const host::WholeScale scale = host::WholeMultiple(r.w, r.h, source_w, source_h);
    out[0] = r.x;
    out[1] = r.y;
    out[2] = r.w;
    out[3] = r.h;
    out[4] = scale.x;
    out[5] = scale.y;
    return out;
}

// For the page's tests and measurements.
EMSCRIPTEN_KEEPALIVE double dentro_frame_count() {
    return g_host != nullptr ? double(g_host->Frames()) : 0;
}
EMSCRIPTEN_KEEPALIVE double dentro_refresh_count() {
    return g_host != nullptr ? double(g_host->Pc().RefreshCount()) : 0;
}
EMSCRIPTEN_KEEPALIVE const char* dentro_trace() {
    return g_host != nullptr ? g_host->Trace().c_str() : "";
}
EMSCRIPTEN_KEEPALIVE const char* dentro_text_row(int row) {
    static std::string text;
    text = g_host != nullptr && row >= 0 && row < machine::kTextRows
               ? g_host->Pc().GetText().RowText(row)
               : "";
    return text.c_str();
}
// Refreshes in graphics mode, the machine's busy time over them, and its longest stretch.
EMSCRIPTEN_KEEPALIVE const double* dentro_work() {
    static double out[3];
    const host::web::WorkStats empty;
    const host::web::WorkStats& s = g_host != nullptr ? g_host->GraphicsWork() : empty;
    out[0] = double(s.refreshes);
    out[1] = s.busy_ms;
    out[2] = s.max_busy_ms;
    return out;
}

}  // extern "C"

int main() {
    for (;;) {
        WaitForStart();
        g_host = nullptr;
        g_show.reset();
        machine::MachineSettings settings;
        settings.sample_rate_hz = g_sample_rate_hz;
        g_show = std::make_unique<Show>(settings);
        g_host = &g_show->host;
        if (g_key_waiting) g_host->PressSpace();
        dentro_js_running(g_show->clock.StartMs());
        int code;
        try {
            code = g_host->Run();
        } catch (const std::exception& e) {
            // As the desktop program says it on its standard error.
            std::string note = std::string("dentro: ") + e.what() + "\n";
            g_host->OnStdout(note);
            code = 2;
        }
        // As the desktop program notes it after the show.
        const std::string& problem = g_host->Pc().ModuleProblem();
        if (!problem.empty()) dentro_js_note(("No music: " + problem + ".").c_str());
        dentro_js_ended(code);
        // The last screen stays, its cursor blinking, until the viewer plays again.
        while (!g_start) {
            g_host->ShowLastScreen();
            emscripten_sleep(50);
        }
    }
}
