#include "host/web/host.h"

#include <emscripten.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>

#include "host/common/run.h"
#include "host/keys/pc_keys.h"
#include "host/screen/render.h"

// The page's side (bridge.js).
extern "C" {
// Hands over picture number `serial`; the page draws the latest at its next animation frame.
void dentro_js_present(const uint8_t* rgba, int width, int height, double frame, int graphics,
                       double serial);
// The serial of the picture the page drew last.
double dentro_js_drawn();
void dentro_js_stdout(const char* bytes, int length);
// A line the console wrote, for the page's text (what a screen reader reads out).
void dentro_js_line(int row, const char* bytes, int length);
// The show is held (1) or goes on (0); the page's sound output stops or goes on taking samples.
void dentro_js_paused(int paused);
void dentro_js_sound_paused(int paused);
// A refresh: the page tops up the music's queue, so it stays full however busy the thread is.
void dentro_js_refresh();
}

namespace host::web {

namespace {

// The longest a mode switch waits for the page to draw the screen it replaces (a hidden tab
// draws nothing).
constexpr double kMaxWaitForDrawMs = 100;
// How often a paused show looks whether the page wants it to go on.
constexpr unsigned kPausedWakeMs = 20;

void ToRgba(const RgbImage& image, std::vector<uint8_t>& rgba) {
    size_t pixels = size_t(image.width) * image.height;
    rgba.resize(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        rgba[i * 4] = image.rgb[i * 3];
        rgba[i * 4 + 1] = image.rgb[i * 3 + 1];
        rgba[i * 4 + 2] = image.rgb[i * 3 + 2];
        rgba[i * 4 + 3] = 255;
    }
}

}  // namespace

void PageSound::SetPaused(bool paused) {
    dentro_js_sound_paused(paused ? 1 : 0);
}

WebHost::WebHost(machine::Machine& pc, WebClock& clock, std::string ignore_code)
    : TraceWriter([this](const std::string& line) { trace_ += line; },
                  Options{.frames = false, .wall_us = [&clock] { return clock.RealUs(); }}),
      pc_(pc),
      clock_(clock),
      ignore_code_(std::move(ignore_code)) {
    pc_.SetHost(this);
    pc_.SetObserver(this);
}

WebHost::~WebHost() {
    clock_.CountWorkInto(nullptr);
    pc_.SetHost(nullptr);
    pc_.SetObserver(nullptr);
}

int WebHost::Run() {
    running_ = true;
    Present(pc_);
    int code = RunShowOn(pc_);
    running_ = false;
    clock_.CountWorkInto(nullptr);
    Present(pc_);
    return code;
}

void WebHost::ShowLastScreen() {
    Present(pc_);
}

void WebHost::OnRefresh(machine::Machine& m) {
    // Graphics mode is where the machine works hardest (a plasma frame every refresh): that
    // is the work the page measures.
    const bool graphics = m.GetVga().InGraphicsMode();
    clock_.CountWorkInto(graphics ? &graphics_work_ : nullptr);
    if (graphics) ++graphics_work_.refreshes;
    Present(m);
    dentro_js_refresh();
    if (pause_wanted_) PauseUntilResumed(m);
}

void WebHost::RequestPause(bool paused) {
    pause_wanted_ = paused && running_;
}

void WebHost::PauseUntilResumed(machine::Machine& m) {
    // A hidden tab's timers fire once a second or so, so this refresh may come well after the
    // page asked: that time is forgotten too, and the show stands at this refresh.
    const uint64_t refresh_us = machine::RefreshStartUs(m.RefreshCount());
    if (m.NowUs() > refresh_us) m.GetClock().ForgetUs(m.NowUs() - refresh_us);
    std::optional<ShowPause> pause;
    pause.emplace(m, &sound_);
    paused_ = true;
    dentro_js_paused(1);
    clock_.CountWorkInto(nullptr);
    // A break ends the pause too: the show goes on to act on it.
    while (pause_wanted_ && !m.InterruptPending()) emscripten_sleep(kPausedWakeMs);
    pause_wanted_ = false;
    paused_ = false;
    pause.reset();
    dentro_js_paused(0);
}

void WebHost::OnConsoleFlush(machine::Machine& m) {
    Present(m);
}

void WebHost::OnStdout(std::string_view bytes) {
    dentro_js_stdout(bytes.data(), int(bytes.size()));
}

void WebHost::HandOver(int width, int height, uint64_t frame, bool graphics) {
    ++serial_;
    dentro_js_present(rgba_.data(), width, height, double(frame), graphics ? 1 : 0,
                      double(serial_));
}

void WebHost::WaitForDraw() {
    // At most a display frame, unless the tab is hidden and draws nothing.
    const double give_up_ms = emscripten_get_now() + kMaxWaitForDrawMs;
    while (dentro_js_drawn() < double(serial_) && emscripten_get_now() < give_up_ms) {
        emscripten_sleep(1);
    }
}

void WebHost::Present(const machine::Machine& m) {
    const machine::Vga& vga = m.GetVga();
    if (shown_ && vga.InGraphicsMode() != graphics_shown_) {
        // A mode switch is about to replace a screen the page hasn't drawn yet (the credits
        // go by within one refresh): the monitor would have shown it for a moment, so the
        // page does too.
        WaitForDraw();
    }
    const bool graphics = vga.InGraphicsMode();
    const bool cursor_on = !graphics && CursorOnAt(m.NowUs());
    if (!watcher_.Changed(m, cursor_on)) return;
    graphics_shown_ = graphics;
    shown_ = true;
    const RgbImage image = graphics ? RenderGraphics(vga) : RenderText(m.GetText(), cursor_on);
    ToRgba(image, rgba_);
    HandOver(image.width, image.height, frames_, graphics);
}

// --- keys ------------------------------------------------------------------------------------

bool WebHost::KeyDown(const PageKey& e) {
    const std::string_view code = e.code;
    if (!ignore_code_.empty() && code == ignore_code_) return true;
    if (!running_) return false;
    // Tab moves the page's focus, never the show's.
    if (code == "Tab") return false;
    const std::string_view key = e.key;
    // Ctrl+Break (Ctrl with Pause, which browsers call "Cancel", or with Scroll Lock, which
    // shares its key on the PC's keyboard) and Ctrl+C: a break, not a key in the buffer.
    if (e.ctrl && (code == "Pause" || code == "ScrollLock" || code == "KeyC" || key == "Cancel" ||
                   key == "Pause")) {
        pc_.PressCtrlBreak();
        pause_wanted_ = false;
        return true;
    }
    const int usage = UsbUsageFromDomCode(code);
    if (usage == 0) return false;
    KeyModifiers mods;
    mods.shift = e.shift;
    mods.ctrl = e.ctrl;
    mods.alt = e.alt;
    // The layout's character for the key, unshifted where shift made it a capital. The lock
    // states aren't in the event, but its character tells them: a capital without shift (or
    // a small letter with it) means Caps Lock, a digit from the keypad means Num Lock.
    int layout_char = 0;
    if (key.size() == 1 && key[0] >= 0x20 && key[0] < 0x7F) {
        unsigned char c = key[0];
        if (std::isalpha(c)) {
            mods.caps_lock = (std::isupper(c) != 0) != e.shift;
            c = std::tolower(c);
        }
        if (code.substr(0, 6) == "Numpad" && (std::isdigit(c) || c == '.')) mods.num_lock = true;
        layout_char = c;
    }
    std::optional<machine::Keystroke> stroke = PcKeystroke(usage, layout_char, mods);
    if (!stroke) return false;
    pc_.PressKey(*stroke);
    return true;
}

void WebHost::KeyUp(const PageKey& e) {
    if (!ignore_code_.empty() && e.code == ignore_code_) ignore_code_.clear();
}

void WebHost::Tap() {
    if (running_) PressSpace();
}

void WebHost::PressSpace() {
    if (std::optional<machine::Keystroke> space =
            PcKeystroke(UsbUsageFromDomCode("Space"), ' ', KeyModifiers{})) {
        pc_.PressKey(*space);
    }
}

// --- events ----------------------------------------------------------------------------------

void WebHost::OnLine(uint64_t t, int row, const std::string& text) {
    TraceWriter::OnLine(t, row, text);
    dentro_js_line(row, text.data(), int(text.size()));
}

void WebHost::OnPlayer(uint64_t t, int entry, bool called, int error) {
    TraceWriter::OnPlayer(t, entry, called, error);
    // The player's calls (loading the module above all) hold the page's only thread for a
    // while without a wait: what the screen shows (the credits) goes to the page first.
    Present(pc_);
    WaitForDraw();
}

void WebHost::OnFrame(uint64_t, uint64_t n) {
    frames_ = n;
}

}  // namespace host::web
