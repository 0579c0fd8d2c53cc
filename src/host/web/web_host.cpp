#include "host/web/web_host.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>

#include "host/frame_render.h"
#include "host/pc_keys.h"
#include "host/run.h"

// The page's side (bridge.js).
extern "C" {
// Hands over picture number `serial`; the page draws the latest at its next animation frame.
void dentro_js_present(const uint8_t* rgba, int width, int height, double frame, int graphics,
                       double serial);
// The serial of the picture the page drew last.
double dentro_js_drawn();
void dentro_js_stdout(const char* bytes, int length);
}

namespace host::web {

namespace {

// The longest a mode switch waits for the page to draw the screen it replaces (a hidden tab
// draws nothing).
constexpr double kMaxWaitForDrawMs = 100;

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

// Mode 13h through the DAC, as RenderGraphics does, straight into the page's RGBA: this runs
// at every refresh of the plasma.
void GraphicsToRgba(const machine::Vga& vga, std::vector<uint8_t>& rgba) {
    const auto palette = vga.Palette32();
    std::array<uint32_t, 256> bytes;  // the page's byte order: R, G, B, A in memory
    for (int i = 0; i < 256; ++i) {
        const uint32_t c = palette[i];
        bytes[i] = 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
    }
    rgba.resize(size_t(machine::kVisibleBytes) * 4);
    uint32_t* out = reinterpret_cast<uint32_t*>(rgba.data());
    const uint8_t* fb = vga.Framebuffer();
    for (uint32_t i = 0; i < machine::kVisibleBytes; ++i) out[i] = bytes[fb[i]];
}

std::string JsonString(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

}  // namespace

WebHost::WebHost(machine::Machine& pc, WebClock& clock, std::string ignore_code)
    : pc_(pc), clock_(clock), ignore_code_(std::move(ignore_code)) {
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
    if (vga.InGraphicsMode()) {
        // The program stores into the segment directly, as on the card: compare the bytes.
        const uint8_t* fb = vga.Framebuffer();
        if (shown_ && graphics_shown_ && vga.Dac() == shown_dac_ &&
            std::equal(fb, fb + machine::kVisibleBytes, shown_framebuffer_.begin())) {
            return;
        }
        shown_framebuffer_.assign(fb, fb + machine::kVisibleBytes);
        shown_dac_ = vga.Dac();
        GraphicsToRgba(vga, rgba_);
        graphics_shown_ = true;
        shown_ = true;
        HandOver(machine::kGraphicsWidth, machine::kGraphicsHeight, frames_, true);
        return;
    }
    const machine::TextScreen& text = m.GetText();
    bool cursor_on = CursorOnAt(m.NowUs());
    if (shown_ && !graphics_shown_ && text.Generation() == shown_generation_ &&
        cursor_on == shown_cursor_on_) {
        return;
    }
    shown_generation_ = text.Generation();
    shown_cursor_on_ = cursor_on;
    graphics_shown_ = false;
    shown_ = true;
    RgbImage image = RenderText(text, cursor_on);
    ToRgba(image, rgba_);
    HandOver(image.width, image.height, frames_, false);
}

// --- keys ------------------------------------------------------------------------------------

bool WebHost::KeyDown(const EmscriptenKeyboardEvent& e) {
    std::string_view code = e.code;
    if (!ignore_code_.empty() && code == ignore_code_) return true;
    if (!running_) return false;
    const std::string_view key = e.key;
    // Ctrl+Break (Ctrl with Pause, which browsers call "Cancel", or with Scroll Lock, which
    // shares its key on the PC's keyboard) and Ctrl+C: a break, not a key in the buffer.
    if (e.ctrlKey && (code == "Pause" || code == "ScrollLock" || code == "KeyC" ||
                      key == "Cancel" || key == "Pause")) {
        pc_.PressCtrlBreak();
        return true;
    }
    const int usage = UsbUsageFromDomCode(code);
    if (usage == 0) return false;
    KeyModifiers mods;
    mods.shift = e.shiftKey;
    mods.ctrl = e.ctrlKey;
    mods.alt = e.altKey;
    // The layout's character for the key, unshifted where shift made it a capital. The lock
    // states aren't in the event, but its character tells them: a capital without shift (or
    // a small letter with it) means Caps Lock, a digit from the keypad means Num Lock.
    int layout_char = 0;
    if (key.size() == 1 && key[0] >= 0x20 && key[0] < 0x7F) {
        unsigned char c = key[0];
        if (std::isalpha(c)) {
            mods.caps_lock = (std::isupper(c) != 0) != e.shiftKey;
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

void WebHost::KeyUp(const EmscriptenKeyboardEvent& e) {
    if (!ignore_code_.empty() && std::string_view(e.code) == ignore_code_) ignore_code_.clear();
}

// --- trace -----------------------------------------------------------------------------------

void WebHost::Event(uint64_t t_us, const char* name, const std::string& fields) {
    // The machine's time, as the recorder writes it, and the page's own clock.
    char head[96];
    std::snprintf(head, sizeof head, "{\"t_ms\":%.3f,\"wall_ms\":%.3f,\"event\":\"%s\"",
                  double(t_us) / 1000.0, double(clock_.RealUs()) / 1000.0, name);
    trace_ += head;
    trace_ += fields;
    trace_ += "}\n";
}

void WebHost::OnLine(uint64_t t, int row, const std::string& text) {
    Event(t, "line", ",\"row\":" + std::to_string(row + 1) + ",\"text\":" + JsonString(text));
}
void WebHost::OnKey(uint64_t t) {
    Event(t, "key", "");
}
void WebHost::OnBreak(uint64_t t) {
    Event(t, "break", "");
}
void WebHost::OnExit(uint64_t t, int code) {
    Event(t, "exit", ",\"code\":" + std::to_string(code));
}
void WebHost::OnMode(uint64_t t, int mode) {
    Event(t, "mode", ",\"mode\":" + std::to_string(mode));
}
void WebHost::OnPlayer(uint64_t t, int entry, bool called, int error) {
    std::string fields =
        ",\"entry\":" + std::to_string(entry) + ",\"called\":" + (called ? "true" : "false");
    if (entry == 2) fields += ",\"error\":" + std::to_string(error);
    Event(t, "player", fields);
    // The player's calls (loading the module above all) hold the page's only thread for a
    // while without a wait: what the screen shows (the credits) goes to the page first.
    Present(pc_);
    WaitForDraw();
}

void WebHost::OnFrame(uint64_t, uint64_t n) {
    frames_ = n;
}

void WebHost::OnDac(uint64_t t, int index, machine::DacColor c) {
    Event(t, "dac",
          ",\"index\":" + std::to_string(index) + ",\"r\":" + std::to_string(c.r) +
              ",\"g\":" + std::to_string(c.g) + ",\"b\":" + std::to_string(c.b));
}

}  // namespace host::web
