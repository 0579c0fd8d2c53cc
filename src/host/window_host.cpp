#include "host/window_host.h"

#include <SDL.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/frame_render.h"
#include "host/run.h"

namespace host {

namespace {

// Signals arrive on any thread at any time; their handlers only set these, and the host acts
// on them at the next refresh.
volatile sig_atomic_t g_break = 0;      // SIGINT: Ctrl-C in the terminal that started us
volatile sig_atomic_t g_terminate = 0;  // SIGTERM, SIGHUP, SIGQUIT

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

void OnSignal(int signal_number) {
    if (signal_number == SIGINT) {
        g_break = 1;
    } else {
        g_terminate = 1;
    }
}

// Our handlers for as long as the show is in the window, the previous ones back afterwards.
class SignalGuard {
public:
    SignalGuard() {
        g_break = 0;
        g_terminate = 0;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
    }
    ~SignalGuard() {
        for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    struct sigaction previous_[kSignalCount];
};

constexpr int kTextWidth = machine::kTextColumns * 9;  // 720
constexpr int kTextHeight = machine::kTextRows * 16;   // 400

// The machine's refresh period, and how close to a display refresh the machine's next one
// may come before we'd rather present now than risk missing it.
constexpr auto kRefreshPeriod = std::chrono::microseconds(1000000 / machine::kRefreshHz);
constexpr auto kPresentMargin = std::chrono::milliseconds(2);

// The VGA blinks the cursor from its refresh count: 16 refreshes on, 16 off.
constexpr uint64_t kCursorBlinkRefreshes = 16;

// The largest 4:3 rectangle that fits, centred.
SDL_Rect FitFourThree(int width, int height) {
    SDL_Rect r;
    if (int64_t(width) * 3 >= int64_t(height) * 4) {
        r.h = height;
        r.w = std::min(width, (height * 4 + 1) / 3);
    } else {
        r.w = width;
        r.h = std::min(height, (width * 3 + 2) / 4);
    }
    r.x = (width - r.w) / 2;
    r.y = (height - r.h) / 2;
    return r;
}

uint64_t WallClockUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

}  // namespace

// --- keys ----------------------------------------------------------------------------------

namespace {

machine::Keystroke Key(int ascii, int scan) { return {uint8_t(ascii), uint8_t(scan)}; }

// Set-1 scan codes of the letters, 'a' to 'z', by their place on the keyboard.
constexpr uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The other keys of the typewriter block that give a character: their scan code and the
// character of the US layout, unshifted and shifted.
struct TypewriterKey {
    SDL_Scancode sdl;
    uint8_t scan;
    char plain, shifted;
};
constexpr TypewriterKey kTypewriterKeys[] = {
    {SDL_SCANCODE_1, 0x02, '1', '!'},          {SDL_SCANCODE_2, 0x03, '2', '@'},
    {SDL_SCANCODE_3, 0x04, '3', '#'},          {SDL_SCANCODE_4, 0x05, '4', '$'},
    {SDL_SCANCODE_5, 0x06, '5', '%'},          {SDL_SCANCODE_6, 0x07, '6', '^'},
    {SDL_SCANCODE_7, 0x08, '7', '&'},          {SDL_SCANCODE_8, 0x09, '8', '*'},
    {SDL_SCANCODE_9, 0x0A, '9', '('},          {SDL_SCANCODE_0, 0x0B, '0', ')'},
    {SDL_SCANCODE_MINUS, 0x0C, '-', '_'},      {SDL_SCANCODE_EQUALS, 0x0D, '=', '+'},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, '[', '{'}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B, ']', '}'},
    {SDL_SCANCODE_SEMICOLON, 0x27, ';', ':'},  {SDL_SCANCODE_APOSTROPHE, 0x28, '\'', '"'},
    {SDL_SCANCODE_GRAVE, 0x29, '`', '~'},      {SDL_SCANCODE_BACKSLASH, 0x2B, '\\', '|'},
    {SDL_SCANCODE_COMMA, 0x33, ',', '<'},      {SDL_SCANCODE_PERIOD, 0x34, '.', '>'},
    {SDL_SCANCODE_SLASH, 0x35, '/', '?'},      {SDL_SCANCODE_NONUSBACKSLASH, 0x56, '\\', '|'},
    {SDL_SCANCODE_SPACE, 0x39, ' ', ' '},
};

// A character with Shift held, as on the US layout; other layouts' own characters stay.
char UsShifted(char c) {
    for (const TypewriterKey& k : kTypewriterKeys) {
        if (k.plain == c) return k.shifted;
    }
    return c;
}

// The keys of the navigation block and the keypad without Num Lock: no character, the scan
// code alone; with Ctrl a code of their own.
struct NavigationKey {
    SDL_Scancode grey, pad;
    uint8_t scan, ctrl_scan;
    char digit;  // the keypad key's character with Num Lock on
};
constexpr NavigationKey kNavigationKeys[] = {
    {SDL_SCANCODE_HOME, SDL_SCANCODE_KP_7, 0x47, 0x77, '7'},
    {SDL_SCANCODE_UP, SDL_SCANCODE_KP_8, 0x48, 0x8D, '8'},
    {SDL_SCANCODE_PAGEUP, SDL_SCANCODE_KP_9, 0x49, 0x84, '9'},
    {SDL_SCANCODE_LEFT, SDL_SCANCODE_KP_4, 0x4B, 0x73, '4'},
    {SDL_SCANCODE_RIGHT, SDL_SCANCODE_KP_6, 0x4D, 0x74, '6'},
    {SDL_SCANCODE_END, SDL_SCANCODE_KP_1, 0x4F, 0x75, '1'},
    {SDL_SCANCODE_DOWN, SDL_SCANCODE_KP_2, 0x50, 0x91, '2'},
    {SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_KP_3, 0x51, 0x76, '3'},
    {SDL_SCANCODE_INSERT, SDL_SCANCODE_KP_0, 0x52, 0x92, '0'},
    {SDL_SCANCODE_DELETE, SDL_SCANCODE_KP_PERIOD, 0x53, 0x93, '.'},
};

}  // namespace

std::optional<machine::Keystroke> PcKeystroke(int sdl_scancode, int sdl_keycode,
                                               uint16_t sdl_modifiers) {
    const auto sc = static_cast<SDL_Scancode>(sdl_scancode);
    const bool shift = (sdl_modifiers & KMOD_SHIFT) != 0;
    const bool ctrl = (sdl_modifiers & KMOD_CTRL) != 0;
    const bool alt = (sdl_modifiers & KMOD_ALT) != 0;
    const bool caps = (sdl_modifiers & KMOD_CAPS) != 0;
    const bool num = (sdl_modifiers & KMOD_NUM) != 0;

    // Function keys: no character; Shift, Ctrl and Alt move them to codes of their own.
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F10) {
        int base = alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B;
        return Key(0, base + (sc - SDL_SCANCODE_F1));
    }
    if (sc == SDL_SCANCODE_F11 || sc == SDL_SCANCODE_F12) {
        int base = alt ? 0x8B : ctrl ? 0x89 : shift ? 0x87 : 0x85;
        return Key(0, base + (sc - SDL_SCANCODE_F11));
    }

    for (const NavigationKey& k : kNavigationKeys) {
        if (sc != k.grey && sc != k.pad) continue;
        // On the keypad Shift turns Num Lock around, as the BIOS does.
        if (sc == k.pad && num != shift && !ctrl && !alt) return Key(k.digit, k.scan);
        return Key(0, ctrl ? k.ctrl_scan : k.scan);
    }
    switch (sc) {
        case SDL_SCANCODE_KP_5:
            if (num != shift && !ctrl && !alt) return Key('5', 0x4C);
            return std::nullopt;
        case SDL_SCANCODE_KP_DIVIDE:
            return Key('/', 0x35);
        case SDL_SCANCODE_KP_MULTIPLY:
            return Key('*', 0x37);
        case SDL_SCANCODE_KP_MINUS:
            return Key('-', 0x4A);
        case SDL_SCANCODE_KP_PLUS:
            return Key('+', 0x4E);
        case SDL_SCANCODE_KP_ENTER:
        case SDL_SCANCODE_RETURN:
            return Key(ctrl ? 0x0A : 0x0D, 0x1C);
        case SDL_SCANCODE_ESCAPE:
            return Key(0x1B, 0x01);
        case SDL_SCANCODE_BACKSPACE:
            return Key(ctrl ? 0x7F : 0x08, 0x0E);
        case SDL_SCANCODE_TAB:
            return shift ? Key(0, 0x0F) : Key(0x09, 0x0F);
        default:
            break;
    }

    // Letters: the scan code is the key's place, the character the layout's letter.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
        char letter = sdl_keycode >= 'a' && sdl_keycode <= 'z'
                          ? char(sdl_keycode)
                          : char('a' + (sc - SDL_SCANCODE_A));
        uint8_t scan = kLetterScan[sc - SDL_SCANCODE_A];
        if (alt) return Key(0, scan);
        if (ctrl) return Key(letter & 0x1F, scan);
        return Key(shift != caps ? letter - 'a' + 'A' : letter, scan);
    }

    for (const TypewriterKey& k : kTypewriterKeys) {
        if (sc != k.sdl) continue;
        if (alt) {
            // Alt with the top row gives codes of its own; elsewhere the scan code alone.
            if (k.scan >= 0x02 && k.scan <= 0x0D) return Key(0, k.scan - 0x02 + 0x78);
            return Key(0, k.scan);
        }
        if (ctrl) {
            switch (k.plain) {
                case ' ': return Key(0x20, k.scan);
                case '2': return Key(0x00, k.scan);
                case '6': return Key(0x1E, k.scan);
                case '-': return Key(0x1F, k.scan);
                case '[': return Key(0x1B, k.scan);
                case ']': return Key(0x1D, k.scan);
                case '\\': return Key(0x1C, k.scan);
                default: return std::nullopt;
            }
        }
        // The layout's character when it is plain ASCII, otherwise the US one.
        char c = sdl_keycode >= 0x20 && sdl_keycode < 0x7F ? char(sdl_keycode) : k.plain;
        return Key(shift ? UsShifted(c) : c, k.scan);
    }
    return std::nullopt;  // modifiers, locks, Pause, Print Screen, and keys the PC lacks
}

// --- the window ----------------------------------------------------------------------------

std::unique_ptr<WindowHost> WindowHost::Open(std::string& error) {
    // The host takes SIGINT and SIGTERM itself: Ctrl-C is a break, not a quit.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("no display (") + SDL_GetError() + ")";
        return nullptr;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 ||
        std::strcmp(driver, "dummy") == 0) {
        error = std::string("no display (SDL's ") + (driver ? driver : "unknown") +
                " video driver shows nothing)";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    std::unique_ptr<WindowHost> host(new WindowHost());
    host->video_ = true;
    if (!host->Create(error)) return nullptr;
    return host;
}

bool WindowHost::Create(std::string& error) {
    // A multiple of 320 x 240 that leaves room around it on the desktop.
    int k = 2;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        k = std::clamp(std::min(usable.w * 4 / 5 / 320, usable.h * 4 / 5 / 240), 1, 4);
    }
    window_ = SDL_CreateWindow("dentro", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320 * k,
                               240 * k, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window_ == nullptr) {
        error = std::string("can't open a window (") + SDL_GetError() + ")";
        return false;
    }
    SDL_SetWindowMinimumSize(window_, 320, 240);

    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_ == nullptr) {
        error = std::string("can't draw in the window (") + SDL_GetError() + ")";
        return false;
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer_, &info);
    vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    targets_ = SDL_RenderTargetSupported(renderer_) == SDL_TRUE;
    max_texture_w_ = info.max_texture_width > 0 ? info.max_texture_width : 1 << 14;
    max_texture_h_ = info.max_texture_height > 0 ? info.max_texture_height : 1 << 14;
    if (!CreateSourceTextures()) {
        error = std::string("can't make the screen's textures (") + SDL_GetError() + ")";
        return false;
    }

    // Keys are read as keys; text input would only bring up input methods.
    SDL_StopTextInput();
    ReadDisplayRate();
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);

    if (const char* log = std::getenv("DENTRO_PRESENT_LOG"); log != nullptr && *log != '\0') {
        present_log_ = std::fopen(log, "w");
    }
    return true;
}

bool WindowHost::CreateSourceTextures() {
    // Nearest neighbour for the sources: the first scaling step must copy pixels whole.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    graphics_texture_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                          machine::kGraphicsWidth, machine::kGraphicsHeight);
    text_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24,
                                      SDL_TEXTUREACCESS_STREAMING, kTextWidth, kTextHeight);
    if (graphics_texture_ == nullptr || text_texture_ == nullptr) return false;
    // Without a scaling step in between, the sources go straight to the 4:3 rectangle.
    SDL_ScaleMode mode = targets_ ? SDL_ScaleModeNearest : SDL_ScaleModeLinear;
    SDL_SetTextureScaleMode(graphics_texture_, mode);
    SDL_SetTextureScaleMode(text_texture_, mode);
    graphics_valid_ = text_valid_ = false;
    return true;
}

void WindowHost::DestroyTextures() {
    for (SDL_Texture** t : {&scaled_, &graphics_texture_, &text_texture_}) {
        if (*t != nullptr) SDL_DestroyTexture(*t);
        *t = nullptr;
    }
    scaled_w_ = scaled_h_ = 0;
    graphics_valid_ = text_valid_ = false;
}

WindowHost::~WindowHost() {
    if (present_log_ != nullptr) std::fclose(present_log_);
    DestroyTextures();
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::string WindowHost::RendererName() const {
    SDL_RendererInfo info{};
    if (renderer_ == nullptr || SDL_GetRendererInfo(renderer_, &info) != 0) return "";
    return info.name;
}

void WindowHost::ReadDisplayRate() {
    int refresh_hz = 0;
    SDL_DisplayMode mode{};
    int display = SDL_GetWindowDisplayIndex(window_);
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0) {
        refresh_hz = mode.refresh_rate;
    }
    if (refresh_hz <= 0) refresh_hz = 60;  // the display won't say: assume the usual
    display_period_ = std::chrono::microseconds(1000000 / refresh_hz);
}

// --- running the show ----------------------------------------------------------------------

int WindowHost::Run(machine::Machine& pc) {
    SignalGuard signals;
    close_requested_ = false;
    terminated_ = false;
    pc.SetHost(this);
    struct Detach {
        machine::Machine& pc;
        ~Detach() { pc.SetHost(nullptr); }
    } detach{pc};
    int code = RunShowOn(pc);
    std::fflush(stdout);
    // A show that ended by itself leaves its last screen up until the viewer is done with it;
    // a closed window or a terminating signal wants out now.
    if (!close_requested_ && !terminated_ && !g_terminate) WaitForDismiss(pc);
    return code;
}

void WindowHost::OnRefresh(machine::Machine& m) { Update(m); }

void WindowHost::OnConsoleFlush(machine::Machine& m) { Update(m); }

void WindowHost::OnStdout(std::string_view bytes) {
    // The report is drawn on the machine's screen too; standard output keeps it after the
    // window has gone.
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

void WindowHost::TakeSignals(machine::Machine& m) {
    if (g_break) {
        g_break = 0;
        m.PressCtrlBreak();
    }
    if (g_terminate) {
        g_terminate = 0;
        terminated_ = true;
        m.SignalInterrupt();
    }
}

void WindowHost::Update(machine::Machine& m) {
    PumpEvents(&m);
    TakeSignals(m);
    if (m.GetVga().InGraphicsMode() != graphics_shown_ && unpresented_) {
        // A mode switch is about to replace a screen that was never presented (the credits
        // go by within one refresh): the monitor would have shown it for a moment, so do we.
        Present();
    }
    if (Upload(m)) unpresented_ = true;
    if (!unpresented_ || !Visible()) return;
    // Present from the last machine refresh before the display's next one: if the machine's
    // next refresh comes too late for it, this state is the one to show. A present that
    // waits for the blank then returns before the machine's next refresh is due.
    uint64_t next_refresh_us = machine::RefreshStartUs(m.RefreshCount() + 1);
    uint64_t now_us = m.NowUs();
    auto until_next_refresh =
        std::chrono::microseconds(next_refresh_us > now_us ? next_refresh_us - now_us : 0);
    until_next_refresh = std::min<std::chrono::microseconds>(until_next_refresh, kRefreshPeriod);
    if (Clock::now() + until_next_refresh + kPresentMargin > next_slot_) Present();
}

bool WindowHost::Visible() const {
    return (SDL_GetWindowFlags(window_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

void WindowHost::ShowNow(const machine::Machine& m) {
    Upload(m);
    Present();
}

void WindowHost::WaitForDismiss(machine::Machine& pc) {
    for (;;) {
        if (g_break || g_terminate || close_requested_) return;
        if (Upload(pc)) unpresented_ = true;
        if (unpresented_ && Visible()) Present();
        // Wake for the cursor's next blink; otherwise now and then to look at the signals
        // (a signal doesn't end SDL's wait).
        int timeout_ms = 250;
        if (!pc.GetVga().InGraphicsMode()) {
            uint64_t refresh = machine::RefreshIndexAt(pc.NowUs());
            uint64_t next_blink = (refresh / kCursorBlinkRefreshes + 1) * kCursorBlinkRefreshes;
            uint64_t until_us = machine::RefreshStartUs(next_blink) - std::min(
                machine::RefreshStartUs(next_blink), pc.NowUs());
            timeout_ms = int(std::clamp<uint64_t>(until_us / 1000 + 1, 1, 250));
        }
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, timeout_ms) == 0) continue;
        do {
            if (HandleEvent(event, nullptr)) return;
        } while (SDL_PollEvent(&event));
    }
}

// --- events --------------------------------------------------------------------------------

void WindowHost::PumpEvents(machine::Machine* m) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) HandleEvent(event, m);
}

bool WindowHost::HandleEvent(const SDL_Event& event, machine::Machine* m) {
    switch (event.type) {
        case SDL_QUIT:
            close_requested_ = true;
            if (m != nullptr) m->SignalInterrupt();
            return true;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    close_requested_ = true;
                    if (m != nullptr) m->SignalInterrupt();
                    return true;
                case SDL_WINDOWEVENT_MOVED:
                case SDL_WINDOWEVENT_DISPLAY_CHANGED:
                    ReadDisplayRate();
                    unpresented_ = true;
                    break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                    unpresented_ = true;
                    break;
                default:
                    break;
            }
            return false;
        case SDL_RENDER_TARGETS_RESET:
            // The scaling step's contents are gone; it is drawn again at every present.
            unpresented_ = true;
            return false;
        case SDL_RENDER_DEVICE_RESET:
            DestroyTextures();
            CreateSourceTextures();
            unpresented_ = true;
            return false;
        case SDL_KEYDOWN: {
            const SDL_Keysym& key = event.key.keysym;
            const bool alt = (key.mod & KMOD_ALT) != 0, ctrl = (key.mod & KMOD_CTRL) != 0;
            if (alt && (key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER)) {
                if (!event.key.repeat) ToggleFullscreen();
                return false;
            }
            // Ctrl+Break (Ctrl with Pause, or with Scroll Lock whose key it shares on the
            // PC's keyboard) and Ctrl+C: a break, not a key in the buffer.
            if (ctrl && (key.scancode == SDL_SCANCODE_PAUSE ||
                         key.scancode == SDL_SCANCODE_SCROLLLOCK || key.sym == SDLK_PAUSE ||
                         key.sym == SDLK_c)) {
                if (m != nullptr) m->PressCtrlBreak();
                return m == nullptr && !event.key.repeat;
            }
            std::optional<machine::Keystroke> stroke = PcKeystroke(key.scancode, key.sym, key.mod);
            if (!stroke) return false;
            if (m != nullptr) m->PressKey(*stroke);
            return m == nullptr && !event.key.repeat;
        }
        default:
            return false;
    }
}

void WindowHost::ToggleFullscreen() {
    bool fullscreen = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_SetWindowFullscreen(window_, fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_ShowCursor(fullscreen ? SDL_ENABLE : SDL_DISABLE);
    unpresented_ = true;
}

// --- drawing -------------------------------------------------------------------------------

bool WindowHost::CursorOn(const machine::Machine& m) const {
    return (machine::RefreshIndexAt(m.NowUs()) / kCursorBlinkRefreshes) % 2 == 0;
}

bool WindowHost::Upload(const machine::Machine& m) {
    const machine::Vga& vga = m.GetVga();
    if (vga.InGraphicsMode()) {
        bool switched = !graphics_shown_;
        graphics_shown_ = true;
        const uint8_t* fb = vga.Framebuffer();
        if (graphics_valid_ && uploaded_dac_ == vga.Dac() &&
            std::memcmp(uploaded_framebuffer_.data(), fb, machine::kVisibleBytes) == 0) {
            return switched;
        }
        RgbImage image = RenderGraphics(vga);
        SDL_UpdateTexture(graphics_texture_, nullptr, image.rgb.data(), image.width * 3);
        uploaded_framebuffer_.assign(fb, fb + machine::kVisibleBytes);
        uploaded_dac_ = vga.Dac();
        graphics_valid_ = true;
        return true;
    }
    bool switched = graphics_shown_;
    graphics_shown_ = false;
    const machine::TextScreen& screen = m.Text();
    const bool cursor_on = CursorOn(m);
    bool same = text_valid_ && uploaded_cursor_row_ == screen.CursorRow() &&
                uploaded_cursor_column_ == screen.CursorColumn() &&
                uploaded_cursor_on_ == cursor_on;
    for (int row = 0; same && row < machine::kTextRows; ++row) {
        for (int column = 0; same && column < machine::kTextColumns; ++column) {
            same = uploaded_cells_[size_t(row) * machine::kTextColumns + column] ==
                   screen.At(row, column);
        }
    }
    if (same) return switched;
    RgbImage image = RenderText(screen, cursor_on);
    SDL_UpdateTexture(text_texture_, nullptr, image.rgb.data(), image.width * 3);
    uploaded_cells_.resize(size_t(machine::kTextRows) * machine::kTextColumns);
    for (int row = 0; row < machine::kTextRows; ++row) {
        for (int column = 0; column < machine::kTextColumns; ++column) {
            uploaded_cells_[size_t(row) * machine::kTextColumns + column] = screen.At(row, column);
        }
    }
    uploaded_cursor_row_ = screen.CursorRow();
    uploaded_cursor_column_ = screen.CursorColumn();
    uploaded_cursor_on_ = cursor_on;
    text_valid_ = true;
    return true;
}

void WindowHost::Compose() {
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (!(graphics_shown_ ? graphics_valid_ : text_valid_)) return;
    SDL_Texture* source = graphics_shown_ ? graphics_texture_ : text_texture_;
    const int source_w = graphics_shown_ ? machine::kGraphicsWidth : kTextWidth;
    const int source_h = graphics_shown_ ? machine::kGraphicsHeight : kTextHeight;
    int out_w = 0, out_h = 0;
    if (SDL_GetRendererOutputSize(renderer_, &out_w, &out_h) != 0 || out_w <= 0 || out_h <= 0) {
        return;
    }
    const SDL_Rect rect = FitFourThree(out_w, out_h);
    if (!targets_) {
        SDL_RenderCopy(renderer_, source, nullptr, &rect);
        return;
    }
    // Step one: whole pixels, each axis to the largest multiple that fits the rectangle
    // (320 x 200 in a 1280 x 960 rectangle becomes 1280 x 800, 720 x 400 becomes 720 x 800).
    // Step two: the last stretch to 4:3, linear, so no row or column is doubled unevenly.
    int kx = std::max(1, std::min(rect.w, max_texture_w_) / source_w);
    int ky = std::max(1, std::min(rect.h, max_texture_h_) / source_h);
    if (scaled_ == nullptr || scaled_w_ != kx * source_w || scaled_h_ != ky * source_h) {
        if (scaled_ != nullptr) SDL_DestroyTexture(scaled_);
        scaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                    kx * source_w, ky * source_h);
        if (scaled_ == nullptr) {
            scaled_w_ = scaled_h_ = 0;
            SDL_RenderCopy(renderer_, source, nullptr, &rect);
            return;
        }
        SDL_SetTextureScaleMode(scaled_, SDL_ScaleModeLinear);
        scaled_w_ = kx * source_w;
        scaled_h_ = ky * source_h;
    }
    SDL_SetRenderTarget(renderer_, scaled_);
    SDL_RenderCopy(renderer_, source, nullptr, nullptr);
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_RenderCopy(renderer_, scaled_, nullptr, &rect);
}

void WindowHost::Present() {
    Compose();
    SDL_RenderPresent(renderer_);
    auto after = Clock::now();
    // Slots follow the display's period. A present that waited for the blank past the slot
    // we expected returns at the blank itself, which puts the slots back in step with the
    // display; one that didn't wait keeps to the period.
    next_slot_ = std::max(next_slot_, after) + display_period_;
    unpresented_ = false;
    if (present_log_ != nullptr) {
        std::fprintf(present_log_, "%llu %c\n", static_cast<unsigned long long>(WallClockUs()),
                     graphics_shown_ ? 'G' : 'T');
        std::fflush(present_log_);
    }
}

}  // namespace host
