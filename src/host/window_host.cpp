#include "host/window_host.h"

#include <SDL.h>
#include <dlfcn.h>
#include <link.h>
#include <poll.h>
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

// An image as 0x00RRGGBB words: the renderers' own format, and the CPU scaler's, so that
// scaling is a matter of words with no conversion on the way.
void ToPixels(const RgbImage& image, std::vector<uint32_t>& pixels) {
    pixels.resize(size_t(image.width) * image.height);
    const uint8_t* rgb = image.rgb.data();
    for (uint32_t& p : pixels) {
        p = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
        rgb += 3;
    }
}

uint64_t WallClockUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

// LeakSanitizer, in the sanitizer builds. SDL's video drivers bring in libraries that keep
// allocations for the life of the process: D-Bus's connection state, and the one-time set-up
// of Mesa's driver, which is unloaded with the display before the check runs, leaving its
// allocations to an unnamed module that no suppression can name. So the driver stays loaded,
// and the suppressions name them all.
#if defined(__SANITIZE_ADDRESS__)
void KeepGlDriversLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            if (name != nullptr &&
                (std::strstr(name, "_dri.so") || std::strstr(name, "libgallium"))) {
                ::dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
}
#else
void KeepGlDriversLoaded() {}
#endif

// The X server connection's file descriptor, or -1 when the window isn't on X. Defined with
// Xlib, at the end of the file.
int XConnectionOf(SDL_Window* window);

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libGL.so\n"
           "leak:libEGL_mesa.so\n"
           "leak:_dri.so\n"
           "leak:libgallium\n";
}
#endif

// --- sharp scaling on the CPU --------------------------------------------------------------

// Both scaling steps folded into one pass, for displays without a GPU, where SDL's renderers
// (or a GPU emulated on the CPU) would spend several times as long. A window pixel is the
// linear blend, at its centre, of the picture enlarged by whole pixels, so a blend of at most
// two source pixels each way; the taps say which and how much. Only the part of the picture
// that changed is drawn again, and only that part is sent to the window.
class CpuScaler {
  public:
    ~CpuScaler() {
        if (staging_ != nullptr) SDL_FreeSurface(staging_);
    }

    // Draws `source` (w x h pixels, 0x00RRGGBB) into the window's buffer and returns the
    // part of the window that changed (empty when nothing did). `full` draws all of it.
    SDL_Rect Draw(SDL_Window* window, const std::vector<uint32_t>& source, int w, int h,
                  bool full) {
        SDL_Rect changed{0, 0, 0, 0};
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (surface == nullptr || surface->w <= 0 || surface->h <= 0) return changed;
        if (surface != surface_ || surface->w != surface_w_ || surface->h != surface_h_ ||
            w != shown_w_ || h != shown_h_) {
            Layout(surface, w, h);
            full = true;
        }
        // The source rectangle that changed: [x0, x1) x [y0, y1).
        int x0 = 0, y0 = 0, x1 = w, y1 = h;
        if (!full) {
            x0 = w, y0 = h, x1 = 0, y1 = 0;
            for (int y = 0; y < h; ++y) {
                const uint32_t* now = &source[size_t(y) * w];
                const uint32_t* was = &shown_[size_t(y) * w];
                if (std::memcmp(now, was, size_t(w) * 4) == 0) continue;
                int first = 0, last = w - 1;
                while (now[first] == was[first]) ++first;
                while (now[last] == was[last]) --last;
                x0 = std::min(x0, first), x1 = std::max(x1, last + 1);
                y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
            }
            if (x0 >= x1) return changed;
        }
        std::copy(source.begin(), source.end(), shown_.begin());

        // The window columns and rows that blend any changed source pixel.
        auto first_reaching = [](const std::vector<Tap>& taps, int from) {
            return int(std::partition_point(taps.begin(), taps.end(),
                                            [&](const Tap& t) { return t.b < from; }) -
                       taps.begin());
        };
        auto end_reaching = [](const std::vector<Tap>& taps, int to) {
            return int(std::partition_point(taps.begin(), taps.end(),
                                            [&](const Tap& t) { return t.a < to; }) -
                       taps.begin());
        };
        const int X0 = first_reaching(taps_x_, x0), X1 = end_reaching(taps_x_, x1);
        const int Y0 = first_reaching(taps_y_, y0), Y1 = end_reaching(taps_y_, y1);
        const int rw = rect_.w;

        // Across first: each changed source row, stretched to the window's width.
        for (int y = y0; y < y1; ++y) {
            const uint32_t* in = &source[size_t(y) * w];
            uint32_t* out = &across_[size_t(y) * rw];
            for (int X = X0; X < X1; ++X) {
                const Tap& t = taps_x_[X];
                out[X] = Blend(in[t.a], in[t.b], t.weight);
            }
        }
        // Then down, into the window's buffer.
        SDL_Surface* target = staging_ != nullptr ? staging_ : surface;
        if (target->format->BytesPerPixel != 4) return changed;  // no buffer to draw in
        if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return changed;
        if (full) SDL_FillRect(target, nullptr, 0);
        for (int Y = Y0; Y < Y1; ++Y) {
            const Tap& t = taps_y_[Y];
            const uint32_t* upper = &across_[size_t(t.a) * rw];
            const uint32_t* lower = &across_[size_t(t.b) * rw];
            auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target->pixels) +
                                                    size_t(rect_.y + Y) * target->pitch) +
                        rect_.x;
            for (int X = X0; X < X1; ++X) out[X] = Blend(upper[X], lower[X], t.weight);
        }
        if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
        changed = full ? SDL_Rect{0, 0, surface->w, surface->h}
                       : SDL_Rect{rect_.x + X0, rect_.y + Y0, X1 - X0, Y1 - Y0};
        if (staging_ != nullptr) {
            SDL_Rect area = changed;
            SDL_BlitSurface(staging_, &area, surface, &area);
        }
        return changed;
    }

  private:
    struct Tap {
        uint16_t a, b;    // source pixels
        uint16_t weight;  // of b, out of 256
    };

    // Window pixel i of `out` samples the picture enlarged k times at its centre.
    static std::vector<Tap> Taps(int out, int source, int k) {
        std::vector<Tap> taps(size_t(std::max(out, 0)));
        const int enlarged = source * k;
        for (int i = 0; i < out; ++i) {
            double u = (i + 0.5) * enlarged / out - 0.5;
            int left = int(std::floor(u));
            int weight = int(std::lround((u - left) * 256));
            int a = std::clamp(left, 0, enlarged - 1) / k;
            int b = std::clamp(left + 1, 0, enlarged - 1) / k;
            taps[size_t(i)] = {uint16_t(a), uint16_t(b), uint16_t(a == b ? 0 : weight)};
        }
        return taps;
    }

    static uint32_t Blend(uint32_t a, uint32_t b, uint32_t weight) {
        if (weight == 0) return a;
        uint32_t keep = 256 - weight;
        uint32_t red_blue = ((a & 0xFF00FF) * keep + (b & 0xFF00FF) * weight) >> 8 & 0xFF00FF;
        uint32_t green = ((a & 0x00FF00) * keep + (b & 0x00FF00) * weight) >> 8 & 0x00FF00;
        return red_blue | green;
    }

    void Layout(SDL_Surface* surface, int w, int h) {
        surface_ = surface;
        surface_w_ = surface->w;
        surface_h_ = surface->h;
        shown_w_ = w;
        shown_h_ = h;
        shown_.assign(size_t(w) * h, 0);
        rect_ = FitFourThree(surface->w, surface->h);
        taps_x_ = Taps(rect_.w, w, std::max(1, rect_.w / w));
        taps_y_ = Taps(rect_.h, h, std::max(1, rect_.h / h));
        across_.assign(size_t(h) * rect_.w, 0);
        // The window's buffer is normally 0x00RRGGBB words already; if not, draw beside it
        // and let SDL convert.
        const SDL_PixelFormat* f = surface->format;
        bool direct = f->BytesPerPixel == 4 && f->Rmask == 0xFF0000 && f->Gmask == 0x00FF00 &&
                      f->Bmask == 0x0000FF;
        if (staging_ != nullptr) SDL_FreeSurface(staging_);
        staging_ = direct ? nullptr
                          : SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32,
                                                           SDL_PIXELFORMAT_XRGB8888);
    }

    SDL_Surface* surface_ = nullptr;
    int surface_w_ = 0, surface_h_ = 0;
    std::vector<uint32_t> shown_;  // the source as last drawn
    int shown_w_ = 0, shown_h_ = 0;
    SDL_Rect rect_{};
    std::vector<Tap> taps_x_, taps_y_;
    std::vector<uint32_t> across_;  // each source row stretched across: h x rect_.w
    SDL_Surface* staging_ = nullptr;
};

// --- keys ----------------------------------------------------------------------------------

namespace {

machine::Keystroke Key(int ascii, int scan) {
    return {uint8_t(ascii), uint8_t(scan)};
}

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
    {SDL_SCANCODE_1, 0x02, '1', '!'},           {SDL_SCANCODE_2, 0x03, '2', '@'},
    {SDL_SCANCODE_3, 0x04, '3', '#'},           {SDL_SCANCODE_4, 0x05, '4', '$'},
    {SDL_SCANCODE_5, 0x06, '5', '%'},           {SDL_SCANCODE_6, 0x07, '6', '^'},
    {SDL_SCANCODE_7, 0x08, '7', '&'},           {SDL_SCANCODE_8, 0x09, '8', '*'},
    {SDL_SCANCODE_9, 0x0A, '9', '('},           {SDL_SCANCODE_0, 0x0B, '0', ')'},
    {SDL_SCANCODE_MINUS, 0x0C, '-', '_'},       {SDL_SCANCODE_EQUALS, 0x0D, '=', '+'},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, '[', '{'}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B, ']', '}'},
    {SDL_SCANCODE_SEMICOLON, 0x27, ';', ':'},   {SDL_SCANCODE_APOSTROPHE, 0x28, '\'', '"'},
    {SDL_SCANCODE_GRAVE, 0x29, '`', '~'},       {SDL_SCANCODE_BACKSLASH, 0x2B, '\\', '|'},
    {SDL_SCANCODE_COMMA, 0x33, ',', '<'},       {SDL_SCANCODE_PERIOD, 0x34, '.', '>'},
    {SDL_SCANCODE_SLASH, 0x35, '/', '?'},       {SDL_SCANCODE_NONUSBACKSLASH, 0x56, '\\', '|'},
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
        char letter = sdl_keycode >= 'a' && sdl_keycode <= 'z' ? char(sdl_keycode)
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
                case ' ':
                    return Key(0x20, k.scan);
                case '2':
                    return Key(0x00, k.scan);
                case '6':
                    return Key(0x1E, k.scan);
                case '-':
                    return Key(0x1F, k.scan);
                case '[':
                    return Key(0x1B, k.scan);
                case ']':
                    return Key(0x1D, k.scan);
                case '\\':
                    return Key(0x1C, k.scan);
                default:
                    return std::nullopt;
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
    Present();  // black, until the machine shows something

    if (const char* log = std::getenv("DENTRO_PRESENT_LOG"); log != nullptr && *log != '\0') {
        present_log_ = std::fopen(log, "w");
        if (present_log_ != nullptr) {
            std::fprintf(present_log_,
                         "# renderer %s, vsync %d, display period %lld us\n"
                         "# wall-clock us, G(raphics) or T(ext), machine us, present us\n",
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
    machine_us_ = m.NowUs();
    PumpEvents(&m);
    TakeSignals(m);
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
    Upload(m);
    Present();
}

void WindowHost::WaitForDismiss(machine::Machine& pc) {
    // On X the wait is a poll of the server connection. SDL's own wait ends itself with a
    // message to the window, sent on a second connection; after the last key that message
    // can reach the server after the window is gone, and the X error it earns ends the
    // program with 1 when SDL closes that connection.
    const int x_connection = XConnectionOf(window_);
    for (;;) {
        if (g_break || g_terminate || close_requested_) return;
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
        if (x_connection >= 0) {
            // Everything the connection had is taken; sleep until more comes.
            pollfd connection{x_connection, POLLIN, 0};
            ::poll(&connection, 1, timeout_ms);
        } else if (SDL_WaitEventTimeout(&event, timeout_ms) != 0 && HandleEvent(event, nullptr)) {
            return;
        }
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
    unpresented_ = redraw_ = true;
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
        ToPixels(RenderGraphics(vga), graphics_pixels_);
        if (renderer_ != nullptr) UpdateTexture(graphics_texture_, graphics_pixels_);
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
    ToPixels(RenderText(screen, cursor_on), text_pixels_);
    if (renderer_ != nullptr) UpdateTexture(text_texture_, text_pixels_);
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

void WindowHost::UpdateTexture(SDL_Texture* texture, const std::vector<uint32_t>& pixels) {
    int w = 0;
    SDL_QueryTexture(texture, nullptr, nullptr, &w, nullptr);
    SDL_UpdateTexture(texture, nullptr, pixels.data(), w * 4);
}

SDL_Rect WindowHost::BlankWindow() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return SDL_Rect{0, 0, 0, 0};
    SDL_FillRect(surface, nullptr, 0);
    return SDL_Rect{0, 0, surface->w, surface->h};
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
            present_log_, "%llu %c %llu %lld\n", static_cast<unsigned long long>(WallClockUs()),
            graphics_shown_ ? 'G' : 'T', static_cast<unsigned long long>(machine_us_),
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::microseconds>(after - before).count()));
        std::fflush(present_log_);
    }
}

}  // namespace host

// --- Xlib, kept apart from the rest -----------------------------------------------------------

#include <SDL_syswm.h>

namespace host {
namespace {

int XConnectionOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return -1;
    }
    return ConnectionNumber(info.info.x11.display);
}

}  // namespace
}  // namespace host
