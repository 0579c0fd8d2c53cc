#include "host/window/host.h"

#include <SDL.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/common/monitor_layout.h"
#include "host/common/run.h"
#include "host/common/signals.h"
#include "host/keys/pc_keys.h"
#include "host/screen/render.h"
#include "host/window/cpu_scaler.h"
#include "host/window/sanitizer_support.h"

namespace host {

namespace {

constexpr int kTextWidth = kTextPictureWidth;    // 720
constexpr int kTextHeight = kTextPictureHeight;  // 400

// The machine's refresh period, and how close to a display refresh the machine's next one
// may come before we'd rather present now than risk missing it.
constexpr auto kRefreshPeriod = std::chrono::microseconds(1000000 / machine::kRefreshHz);
constexpr auto kPresentMargin = std::chrono::milliseconds(2);

// True when the renderer's GL is a software rasterizer.
bool RasterizesOnTheCpu(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) {
        return false;
    }
    using GetString = const unsigned char* (*)(unsigned int);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (get_string == nullptr) return false;
    constexpr unsigned int kGlRenderer = 0x1F01;
    const auto* name = reinterpret_cast<const char*>(get_string(kGlRenderer));
    if (name == nullptr) return false;
    for (const char* software : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"}) {
        if (std::strstr(name, software) != nullptr) return true;
    }
    return false;
}

uint64_t WallClockUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

}  // namespace

// --- keys ------------------------------------------------------------------------------------

// SDL's scancodes are the USB usages the key table is written in.
static_assert(SDL_SCANCODE_A == usb::kA && SDL_SCANCODE_RETURN == usb::kReturn &&
              SDL_SCANCODE_F12 == usb::kF12 && SDL_SCANCODE_PAUSE == usb::kPause &&
              SDL_SCANCODE_KP_ENTER == usb::kKeypadEnter && SDL_SCANCODE_UP == usb::kUp);

std::optional<machine::Keystroke> PcKeystrokeOfSdl(int sdl_scancode, int sdl_keycode,
                                                   uint16_t sdl_modifiers) {
    KeyModifiers mods;
    mods.shift = (sdl_modifiers & KMOD_SHIFT) != 0;
    mods.ctrl = (sdl_modifiers & KMOD_CTRL) != 0;
    mods.alt = (sdl_modifiers & KMOD_ALT) != 0;
    mods.caps_lock = (sdl_modifiers & KMOD_CAPS) != 0;
    mods.num_lock = (sdl_modifiers & KMOD_NUM) != 0;
    // SDL's keycode is the layout's character for the keys that give one.
    const int layout_char = sdl_keycode >= 0x20 && sdl_keycode < 0x7F ? sdl_keycode : 0;
    return PcKeystroke(sdl_scancode, layout_char, mods);
}

// --- the window ----------------------------------------------------------------------------

std::unique_ptr<WindowHost> WindowHost::Open(std::string& error) {
    // The host takes SIGINT and SIGTERM itself: Ctrl-C is a break, not a quit.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_GetHint(SDL_HINT_VIDEODRIVER) == nullptr) {
        // SDL would try each of its drivers in turn. The ones that show nothing are no use
        // to us, and Wayland's, without a compositor named to it, complains on stderr.
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        std::string drivers;
        for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
            std::string name = SDL_GetVideoDriver(i);
            if (name == "offscreen" || name == "dummy" || name == "evdev") continue;
            if (name == "wayland" && (wayland == nullptr || *wayland == '\0')) continue;
            drivers += (drivers.empty() ? "" : ",") + name;
        }
        if (!drivers.empty()) SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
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

    if (const char* forced = SDL_GetHint(SDL_HINT_RENDER_DRIVER); forced != nullptr) {
        // SDL_RENDER_DRIVER names the renderer to use, whatever it is.
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        KeepGlDriversLoaded();
        if (renderer_ != nullptr && std::strcmp(forced, "software") != 0) {
            SDL_RenderSetVSync(renderer_, 1);
        }
    } else {
        renderer_ =
            SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        KeepGlDriversLoaded();
        if (renderer_ != nullptr && RasterizesOnTheCpu(renderer_)) {
            // A GPU emulated on the CPU (llvmpipe under Xvfb or in a virtual machine) is the
            // slowest way of all to draw on the CPU.
            SDL_DestroyRenderer(renderer_);
            renderer_ = nullptr;
        }
        if (renderer_ == nullptr) {
            // No GPU: our own scaler, drawing straight into the window's buffer (not into a
            // GL texture, which would bring llvmpipe back).
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            scaler_ = std::make_unique<CpuScaler>();
            if (SDL_GetWindowSurface(window_) == nullptr) {
                error = std::string("can't draw in the window (") + SDL_GetError() + ")";
                return false;
            }
        }
    }
    if (renderer_ != nullptr) {
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(renderer_, &info);
        // SDL's software renderer draws into the window's own buffer, which doesn't wait.
        vsync_ = (info.flags & SDL_RENDERER_ACCELERATED) != 0 &&
                 (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
        targets_ = SDL_RenderTargetSupported(renderer_) == SDL_TRUE;
        max_texture_w_ = info.max_texture_width > 0 ? info.max_texture_width : 1 << 14;
        max_texture_h_ = info.max_texture_height > 0 ? info.max_texture_height : 1 << 14;
        if (!CreateSourceTextures()) {
            error = std::string("can't make the screen's textures (") + SDL_GetError() + ")";
            return false;
        }
    } else if (scaler_ == nullptr) {
        error = std::string("can't draw in the window (") + SDL_GetError() + ")";
        return false;
    }

    // Keys are read as keys; text input would only bring up input methods.
    SDL_StopTextInput();
    ReadDisplayRate();
    if (const char* name = std::getenv("DENTRO_LOOK"); name != nullptr && *name != '\0') {
        if (std::optional<Look> look = LookNamed(name)) {
            SetLook(*look);
        } else {
            std::fprintf(stderr, "dentro: DENTRO_LOOK=%s is not a look (sharp, integer or crt)\n",
                         name);
        }
    }
    Present();  // black, until the machine shows something

    if (const char* log = std::getenv("DENTRO_PRESENT_LOG"); log != nullptr && *log != '\0') {
        present_log_ = std::fopen(log, "w");
        if (present_log_ != nullptr) {
            std::fprintf(present_log_,
                         "# renderer %s, vsync %d, display period %lld us\n"
                         "# wall-clock us, G(raphics) or T(ext), machine us, present us, frames\n",
                         RendererName().c_str(), int(vsync_),
                         static_cast<long long>(
                             std::chrono::duration_cast<std::chrono::microseconds>(display_period_)
                                 .count()));
        }
    }
    return true;
}

bool WindowHost::CreateSourceTextures() {
    // Nearest neighbour for the sources: the first scaling step must copy pixels whole.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    graphics_texture_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING,
                          machine::kGraphicsWidth, machine::kGraphicsHeight);
    text_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_XRGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, kTextWidth, kTextHeight);
    if (graphics_texture_ == nullptr || text_texture_ == nullptr) return false;
    // Without a scaling step in between, the sources go straight to the 4:3 rectangle.
    SDL_ScaleMode mode = targets_ ? SDL_ScaleModeNearest : SDL_ScaleModeLinear;
    SDL_SetTextureScaleMode(graphics_texture_, mode);
    SDL_SetTextureScaleMode(text_texture_, mode);
    graphics_valid_ = text_valid_ = false;
    watcher_.Forget();
    return true;
}

void WindowHost::DestroyTextures() {
    for (SDL_Texture** t : {&scaled_, &graphics_texture_, &text_texture_, &scanlines_}) {
        if (*t != nullptr) SDL_DestroyTexture(*t);
        *t = nullptr;
    }
    scaled_w_ = scaled_h_ = 0;
    scanlines_h_ = scanlines_source_h_ = 0;
    graphics_valid_ = text_valid_ = false;
    watcher_.Forget();
}

WindowHost::~WindowHost() {
    if (present_log_ != nullptr) std::fclose(present_log_);
    scaler_.reset();
    DestroyTextures();
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::string WindowHost::RendererName() const {
    if (scaler_ != nullptr) return "cpu";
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
    SignalScope signals(pc);
    signals_ = &signals;
    close_requested_ = false;
    terminated_ = false;
    pc.SetHost(this);
    pc_ = &pc;
    struct Detach {
        WindowHost& host;
        machine::Machine& pc;
        ~Detach() {
            pc.SetHost(nullptr);
            host.signals_ = nullptr;
            host.pc_ = nullptr;
        }
    } detach{*this, pc};
    int code = RunShowOn(pc);
    std::fflush(stdout);
    // A show that ended by itself leaves its last screen up until the viewer is done with it;
    // a closed window or a terminating signal wants out now.
    if (!close_requested_ && !terminated_ && !signals.Terminated()) WaitForDismiss(pc);
    return code;
}

void WindowHost::OnRefresh(machine::Machine& m) {
    Update(m);
}

void WindowHost::OnConsoleFlush(machine::Machine& m) {
    Update(m);
}

void WindowHost::OnStdout(std::string_view bytes) {
    // The report is drawn on the machine's screen too; standard output keeps it after the
    // window has gone.
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

void WindowHost::TakeSignals(machine::Machine& m) {
    if (signals_ == nullptr) return;
    if (signals_->TakeBreak()) m.PressCtrlBreak();
    // The signal's handler has told the machine already.
    if (signals_->Terminated()) terminated_ = true;
}

void WindowHost::Update(machine::Machine& m) {
    machine_us_ = m.NowUs();
    frames_ = m.FrameCount();
    PumpEvents(&m);
    TakeSignals(m);
    if (pause_wanted_) PauseUntilResumed(m);
    NoteTimeoutMs(0);
    if (m.GetVga().InGraphicsMode() != graphics_shown_ && unpresented_ && Visible()) {
        // A mode switch is about to replace a screen that was never presented (the credits
        // go by within one refresh): the monitor would have shown it for a moment, so do we.
        Present();
    }
    if (Upload(m)) unpresented_ = true;
    if (!unpresented_ || !Visible()) return;
    // Which machine refresh goes out for the display's next refresh (the slot)? With vsync,
    // the last one before it: if the machine's next refresh comes too late for the slot,
    // this state is the one to show, and the present, waiting for the blank, returns before
    // the machine's next refresh is due. Without vsync a present shows at once, so the one
    // nearest the slot goes out, which keeps the presents a display period apart.
    uint64_t next_refresh_us = machine::RefreshStartUs(m.RefreshCount() + 1);
    uint64_t now_us = m.NowUs();
    auto until_next_refresh =
        std::chrono::microseconds(next_refresh_us > now_us ? next_refresh_us - now_us : 0);
    until_next_refresh = std::min<std::chrono::microseconds>(until_next_refresh, kRefreshPeriod);
    auto reach = vsync_ ? until_next_refresh + kPresentMargin : until_next_refresh / 2;
    if (Clock::now() + reach > next_slot_) Present();
}

bool WindowHost::Visible() const {
    return (SDL_GetWindowFlags(window_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

void WindowHost::ShowNow(const machine::Machine& m) {
    machine_us_ = m.NowUs();
    frames_ = m.FrameCount();
    Upload(m);
    Present();
}

void WindowHost::WaitForDismiss(machine::Machine& pc) {
    for (;;) {
        if (close_requested_ || signals_ == nullptr) return;
        if (signals_->TakeBreak() || signals_->Terminated()) return;
        machine_us_ = pc.NowUs();
        if (Upload(pc)) unpresented_ = true;
        if (unpresented_ && Visible()) Present();
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (HandleEvent(event, nullptr)) return;
        }
        if (unpresented_ && Visible()) continue;  // exposed or resized: draw before sleeping
        // Wake for the cursor's next blink; otherwise now and then to look at the signals.
        int timeout_ms = 250;
        if (!pc.GetVga().InGraphicsMode()) {
            uint64_t refresh = machine::RefreshIndexAt(pc.NowUs());
            uint64_t next_blink = (refresh / kCursorBlinkRefreshes + 1) * kCursorBlinkRefreshes;
            uint64_t until_us = machine::RefreshStartUs(next_blink) -
                                std::min(machine::RefreshStartUs(next_blink), pc.NowUs());
            timeout_ms = int(std::clamp<uint64_t>(until_us / 1000 + 1, 1, 250));
        }
        if (WaitForEvents(NoteTimeoutMs(timeout_ms), nullptr)) return;
    }
}

bool WindowHost::WaitForEvents(int timeout_ms, machine::Machine* m) {
    // On X the wait is a poll of the server connection. SDL's own wait ends itself with a
    // message to the window, sent on a second connection; after the last key that message
    // can reach the server after the window is gone, and the X error it earns ends the
    // program with 1 when SDL closes that connection.
    if (const int x_connection = XConnection(); x_connection >= 0) {
        // Everything the connection had is taken; sleep until more comes.
        pollfd connection{x_connection, POLLIN, 0};
        ::poll(&connection, 1, timeout_ms);
        return false;
    }
    SDL_Event event;
    return SDL_WaitEventTimeout(&event, timeout_ms) != 0 && HandleEvent(event, m);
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
                    unpresented_ = redraw_ = true;
                    break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                    unpresented_ = redraw_ = true;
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
            if (renderer_ != nullptr) {
                DestroyTextures();
                CreateSourceTextures();
                if (graphics_valid_) UpdateTexture(graphics_texture_, graphics_pixels_);
                if (text_valid_) UpdateTexture(text_texture_, text_pixels_);
            }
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
            if (ctrl &&
                (key.scancode == SDL_SCANCODE_PAUSE || key.scancode == SDL_SCANCODE_SCROLLLOCK ||
                 key.sym == SDLK_PAUSE || key.sym == SDLK_c)) {
                if (m != nullptr) m->PressCtrlBreak();
                pause_wanted_ = false;  // and a paused show goes on to act on it
                return m == nullptr && !event.key.repeat;
            }
            if (TakeComfortKey(key, event.key.repeat != 0, m)) return false;
            // The show is held, or will be at this refresh: nothing reaches it.
            if (paused_ || pause_wanted_) return false;
            std::optional<machine::Keystroke> stroke =
                PcKeystrokeOfSdl(key.scancode, key.sym, key.mod);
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
    unpresented_ = redraw_ = true;
}

// --- drawing -------------------------------------------------------------------------------

bool WindowHost::CursorOn(const machine::Machine& m) const {
    return CursorOnAt(m.NowUs());
}

void WindowHost::Present() {
    auto before = Clock::now();
    if (scaler_ != nullptr) {
        // Only what changed goes to the window, unless the window needs all of it again.
        SDL_Rect changed;
        if (!(graphics_shown_ ? graphics_valid_ : text_valid_)) {
            changed = BlankWindow();
        } else if (graphics_shown_) {
            changed = scaler_->Draw(window_, graphics_pixels_, machine::kGraphicsWidth,
                                    machine::kGraphicsHeight, redraw_);
        } else {
            changed = scaler_->Draw(window_, text_pixels_, kTextWidth, kTextHeight, redraw_);
        }
        if (changed.w > 0 && changed.h > 0) SDL_UpdateWindowSurfaceRects(window_, &changed, 1);
    } else {
        Compose();
        SDL_RenderPresent(renderer_);
    }
    redraw_ = false;
    auto after = Clock::now();
    // Slots follow the display's period. A present that waited for the blank past the slot
    // we expected returns at the blank itself, which puts the slots back in step with the
    // display. Without vsync they keep to the period, starting afresh from this present
    // when the next one would come less than half a period after it (nothing was shown for
    // a while).
    if (vsync_) {
        next_slot_ = std::max(next_slot_, after) + display_period_;
    } else {
        next_slot_ += display_period_;
        if (next_slot_ < after + display_period_ / 2) next_slot_ = after + display_period_;
    }
    unpresented_ = false;
    if (present_log_ != nullptr) {
        std::fprintf(
            present_log_, "%llu %c %llu %lld %llu\n",
            static_cast<unsigned long long>(WallClockUs()), graphics_shown_ ? 'G' : 'T',
            static_cast<unsigned long long>(machine_us_),
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::microseconds>(after - before).count()),
            static_cast<unsigned long long>(frames_));
        std::fflush(present_log_);
    }
}

}  // namespace host

// --- Xlib, kept apart from the rest -----------------------------------------------------------

#include <SDL_syswm.h>

namespace host {

int WindowHost::XConnection() const {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return -1;
    }
    return ConnectionNumber(info.info.x11.display);
}

}  // namespace host
