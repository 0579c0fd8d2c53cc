// The window host under a virtual X server (Xvfb): what the window shows, read back from the
// server's own screen, against what the machine's screen renders to; and the program in a
// window, driven with real X input: keys, the window manager's close, signals.
#include "host/pc_keys.h"
#include "host/window_host.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "graphics/graphics.h"
#include "host/frame_render.h"
#include "runtime/runtime.h"
#include "show/show.h"
#include "support/show_run.h"

namespace {

using Steady = std::chrono::steady_clock;

// Asks the window to close the way a window manager's close button does. Defined at the end
// of the file, away from Xlib's macros.
bool SendWindowManagerClose(const std::string& display, unsigned long window);

// --- the X server -----------------------------------------------------------------------------

std::string FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// One Xvfb for the test program, with its screen mapped into a file we can read.
class VirtualDisplay {
  public:
    static VirtualDisplay& Get() {
        static VirtualDisplay display;
        return display;
    }
    bool Ready() const { return !display_.empty(); }
    const std::string& Problem() const { return problem_; }
    const std::string& Name() const { return display_; }
    std::string ScreenFile() const { return fbdir_ + "/Xvfb_screen0"; }

    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(fbdir_, ignored);
    }

    static constexpr int kWidth = 1600, kHeight = 1200;

  private:
    VirtualDisplay() {
        std::string xvfb = FindProgram("Xvfb");
        if (xvfb.empty()) {
            problem_ = "Xvfb is not installed";
            return;
        }
        fbdir_ = ::testing::TempDir() + "dentro_xvfb_" + std::to_string(::getpid());
        ::mkdir(fbdir_.c_str(), 0755);
        int fds[2];
        if (::pipe(fds) != 0) {
            problem_ = "pipe failed";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server goes with us, however we end
            ::close(fds[0]);
            int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            std::string fd = std::to_string(fds[1]);
            std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
            // -displayfd: the server picks a free display number and writes it to us.
            ::execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                    "-fbdir", fbdir_.c_str(), "-nolisten", "tcp", "-noreset",
                    static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        std::string number;
        auto deadline = Steady::now() + std::chrono::seconds(20);
        while (Steady::now() < deadline && number.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[32];
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, size_t(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            problem_ = "Xvfb did not start";
            return;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
    }

    pid_t pid_ = -1;
    std::string fbdir_, display_, problem_;
};

// The X server's screen: the XWD image Xvfb keeps in its file, as 0xRRGGBB pixels.
struct ScreenImage {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

int MaskShift(uint32_t mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++shift;
    return shift;
}

bool ReadScreen(const std::string& path, ScreenImage& screen) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 100) return false;
    uint32_t header_size = BigEndian32(&bytes[0]);
    uint32_t width = BigEndian32(&bytes[16]), height = BigEndian32(&bytes[20]);
    uint32_t byte_order = BigEndian32(&bytes[28]), bits_per_pixel = BigEndian32(&bytes[44]);
    uint32_t bytes_per_line = BigEndian32(&bytes[48]);
    uint32_t masks[3] = {BigEndian32(&bytes[56]), BigEndian32(&bytes[60]), BigEndian32(&bytes[64])};
    uint32_t colors = BigEndian32(&bytes[76]);
    size_t offset = header_size + size_t(colors) * 12;
    if (bits_per_pixel != 32 || bytes.size() < offset + size_t(bytes_per_line) * height) {
        return false;
    }
    screen.width = int(width);
    screen.height = int(height);
    screen.pixels.resize(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = &bytes[offset + size_t(y) * bytes_per_line + x * 4];
            uint32_t v = byte_order == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 |
                                               uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                                         : BigEndian32(p);
            uint32_t rgb = 0;
            for (int c = 0; c < 3; ++c) {
                rgb = rgb << 8 | ((v & masks[c]) >> MaskShift(masks[c]) & 255);
            }
            screen.pixels[size_t(y) * width + x] = rgb;
        }
    }
    return true;
}

// --- comparing the window with the machine's screen -------------------------------------------

struct Area {
    int x, y, w, h;
};

// A VGA monitor's picture: the largest 4:3 area of the window, centred.
Area FourThreeIn(int w, int h) {
    if (w * 3 >= h * 4) {
        int pw = int(std::lround(h * 4.0 / 3.0));
        return {(w - pw) / 2, 0, pw, h};
    }
    int ph = int(std::lround(w * 3.0 / 4.0));
    return {0, (h - ph) / 2, w, ph};
}

// What a window pixel may hold. The picture is first enlarged by whole pixels to the largest
// multiple that fits the 4:3 area, then stretched linearly: a window pixel is a blend of the
// enlarged pixels under the half pixel either side of its centre (kReach, with a little room
// for rounding), and so of at most two source pixels each way. It must lie within the
// colours of those, give or take 3 for rounding. Where the stretch isn't by whole pixels,
// some window pixels are blends, equal to none of them. Scaling the source straight to the
// window, linearly, would blend over a whole source pixel and fail here; by nearest
// neighbour it would blend nothing.
struct Comparison {
    long checked = 0, wrong = 0, blended = 0, bars_lit = 0;
    std::string first_wrong;
};

constexpr double kReach = 0.55;

Comparison Compare(const ScreenImage& screen, int wx, int wy, int ww, int wh,
                   const std::vector<const host::RgbImage*>& sources) {
    Comparison result;
    const host::RgbImage& first = *sources[0];
    const int sw = first.width, sh = first.height;
    const Area a = FourThreeIn(ww, wh);
    const int kx = std::max(1, a.w / sw), ky = std::max(1, a.h / sh);
    for (int y = 0; y < wh; ++y) {
        for (int x = 0; x < ww; ++x) {
            uint32_t got = screen.At(wx + x, wy + y);
            bool outside = x < a.x - 1 || x > a.x + a.w || y < a.y - 1 || y > a.y + a.h;
            bool edge = x <= a.x || x >= a.x + a.w - 1 || y <= a.y || y >= a.y + a.h - 1;
            if (outside) {
                result.bars_lit += got != 0;
                continue;
            }
            if (edge) continue;  // rounding of the area's border
            double ux = (x - a.x + 0.5) * kx * sw / a.w, uy = (y - a.y + 0.5) * ky * sh / a.h;
            int c0 = std::clamp(int(std::floor((ux - kReach) / kx)), 0, sw - 1);
            int c1 = std::clamp(int(std::floor((ux + kReach) / kx)), 0, sw - 1);
            int r0 = std::clamp(int(std::floor((uy - kReach) / ky)), 0, sh - 1);
            int r1 = std::clamp(int(std::floor((uy + kReach) / ky)), 0, sh - 1);
            int channel[3] = {int(got >> 16 & 255), int(got >> 8 & 255), int(got & 255)};
            int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
            bool equals_one = false;
            for (const host::RgbImage* source : sources) {
                for (int r = r0; r <= r1; ++r) {
                    for (int c = c0; c <= c1; ++c) {
                        const uint8_t* p = &source->rgb[(size_t(r) * sw + c) * 3];
                        bool same = true;
                        for (int k = 0; k < 3; ++k) {
                            lo[k] = std::min<int>(lo[k], p[k]);
                            hi[k] = std::max<int>(hi[k], p[k]);
                            same &= std::abs(channel[k] - p[k]) <= 3;
                        }
                        equals_one |= same;
                    }
                }
            }
            ++result.checked;
            result.blended += !equals_one;
            bool ok = true;
            for (int k = 0; k < 3; ++k) ok &= channel[k] >= lo[k] - 3 && channel[k] <= hi[k] + 3;
            if (!ok && result.wrong++ == 0) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "window (%d,%d) is %06X, source columns %d-%d rows %d-%d", x, y, got,
                              c0, c1, r0, r1);
                result.first_wrong = text;
            }
        }
    }
    return result;
}

// --- the host in this process ------------------------------------------------------------------

class WindowHostOnScreen : public ::testing::Test {
  public:
    void SetUp() override {
        VirtualDisplay& display = VirtualDisplay::Get();
        if (!display.Ready()) GTEST_SKIP() << display.Problem();
        ::setenv("DISPLAY", display.Name().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
    }

    // "cpu" is the host's own choice where there is no GPU (as under Xvfb); the others are
    // SDL's renderers, named to it.
    std::unique_ptr<host::WindowHost> OpenWith(const char* renderer) {
        bool own_choice = std::strcmp(renderer, "cpu") == 0;
        if (!own_choice) SDL_SetHint(SDL_HINT_RENDER_DRIVER, renderer);
        std::string error;
        auto window = host::WindowHost::Open(error);
        SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
        EXPECT_NE(window, nullptr) << error;
        if (window != nullptr) {
            EXPECT_EQ(window->RendererName(), renderer);
        }
        return window;
    }

    // Shows the machine at the size given until the X server's screen has it (the server
    // takes the window's new size and contents in its own time), then compares.
    Comparison ShowAndCompare(host::WindowHost& window, const machine::Machine& pc, int w, int h,
                              const std::vector<const host::RgbImage*>& sources) {
        SDL_SetWindowPosition(window.Window(), 0, 0);
        SDL_SetWindowSize(window.Window(), w, h);
        Comparison last;
        auto deadline = Steady::now() + std::chrono::seconds(5);
        do {
            SDL_PumpEvents();
            window.ShowNow(pc);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ScreenImage screen;
            if (!ReadScreen(VirtualDisplay::Get().ScreenFile(), screen)) continue;
            int x = 0, y = 0;
            SDL_GetWindowPosition(window.Window(), &x, &y);
            if (x < 0 || y < 0 || x + w > screen.width || y + h > screen.height) continue;
            last = Compare(screen, x, y, w, h, sources);
            if (last.checked > 0 && last.wrong == 0 && last.bars_lit == 0) break;
        } while (Steady::now() < deadline);
        return last;
    }
};

struct Layout {
    const char* renderer;
    int width, height;
};

// Each way of drawing (the host's own on the CPU, SDL's software renderer, and OpenGL, here
// Mesa's), in windows that are 4:3, too wide and too tall, at sizes where the whole-pixel
// step differs between the axes.
const Layout kLayouts[] = {
    {"cpu", 1280, 960},      {"cpu", 1000, 600},      {"cpu", 700, 700},      {"cpu", 400, 300},
    {"software", 1280, 960}, {"software", 1000, 600}, {"software", 700, 700}, {"opengl", 1280, 960},
    {"opengl", 1000, 600},   {"opengl", 700, 700},
};

// The machine's screen in a window of every layout and drawing path: each pixel as the two
// scaling steps may make it from `expected` (any one of them), some blended, black bars.
void ExpectOnEveryLayout(WindowHostOnScreen& test, const machine::Machine& pc,
                         const std::vector<const host::RgbImage*>& expected) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(std::string(layout.renderer) + " " + std::to_string(layout.width) + "x" +
                     std::to_string(layout.height));
        auto window = test.OpenWith(layout.renderer);
        ASSERT_NE(window, nullptr);
        Comparison c = test.ShowAndCompare(*window, pc, layout.width, layout.height, expected);
        EXPECT_GT(c.checked, long(layout.width) * layout.height / 2);
        EXPECT_EQ(c.wrong, 0) << c.first_wrong;
        EXPECT_GT(c.blended, 0);  // every layout here has a stretch that isn't whole
        EXPECT_EQ(c.bars_lit, 0);
    }
}

TEST_F(WindowHostOnScreen, GraphicsFillTheFourThreeAreaSharplyWithBlackBars) {
    machine::VirtualClock clock;
    machine::Machine pc(clock);
    LoadProgramImage();
    StartUp(pc);
    SetGraphicsMode();
    LoadPlasmaRamp();
    // A pattern to the screen's edges, so the picture's place in the window shows, and
    // neighbours that differ, so that any blur or shift shows; then the show's own plasma.
    uint8_t* fb = pc.GetVga().Segment();
    for (int y = 0; y < machine::kGraphicsHeight; ++y) {
        for (int x = 0; x < machine::kGraphicsWidth; ++x) {
            fb[y * machine::kGraphicsWidth + x] = uint8_t(128 + ((x * 7 + y * 13) & 127));
        }
    }
    BuildPlasmaTables();
    DrawPlasmaFrame();
    const host::RgbImage expected = host::RenderGraphics(pc.GetVga());

    ExpectOnEveryLayout(*this, pc, {&expected});
}

TEST_F(WindowHostOnScreen, TextModeShowsTheCreditsInTheirRows) {
    machine::VirtualClock clock;
    machine::Machine pc(clock);
    LoadProgramImage();
    StartUp(pc);
    ClearTextScreen();
    ShowCredits();
    // Either phase of the cursor's blink.
    const host::RgbImage with_cursor = host::RenderText(pc.Text(), true);
    const host::RgbImage without = host::RenderText(pc.Text(), false);
    ASSERT_EQ(pc.Text().RowText(1), "Dentro for Grimvault BBS");

    ExpectOnEveryLayout(*this, pc, {&with_cursor, &without});
}

TEST_F(WindowHostOnScreen, EveryKindOfChangeReachesTheWindow) {
    // The host uploads only what changed, so each way the show changes its screen must be
    // noticed: one after another on the same window.
    machine::VirtualClock clock;
    machine::Machine pc(clock);
    LoadProgramImage();
    StartUp(pc);
    SetGraphicsMode();
    LoadPlasmaRamp();
    BuildPlasmaTables();
    DrawPlasmaFrame();
    const uint16_t plasma_pixel = 110 * machine::kGraphicsWidth + 150;
    const struct {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"the first frame", [] {}},
        {"one palette entry written on its own",
         [&] { SetDacColor(pc.GetVga().Read(plasma_pixel), 63, 0, 63); }},
        {"a byte stored straight into the segment, as the pictures are",
         [&] { GraphicsMemory()[plasma_pixel + 1] = 0xFF; }},
        {"the next plasma frame", [] { DrawPlasmaFrame(); }},
        {"the switch to text mode", [] { SetTextMode(); }},
        {"a line of the console", [] { WriteTextLine("Grimvault That is . . ."); }},
        {"the next line", [] { WriteTextLine("Grimvault BBS (555)555.0193"); }},
    };
    auto window = OpenWith("cpu");  // the one that redraws only what changed
    ASSERT_NE(window, nullptr);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        host::RgbImage expected, other_blink;
        if (pc.GetVga().InGraphicsMode()) {
            expected = other_blink = host::RenderGraphics(pc.GetVga());
        } else {
            expected = host::RenderText(pc.Text(), true);
            other_blink = host::RenderText(pc.Text(), false);
        }
        Comparison c = ShowAndCompare(*window, pc, 640, 480, {&expected, &other_blink});
        EXPECT_EQ(c.wrong, 0) << c.first_wrong;
    }
}

TEST(WindowHostKeys, KeysBecomeTheBiosKeystrokesOfThePcKeyboard) {
    // Character and set-1 scan code as INT 16h hands them over, from the PC's keyboard tables.
    const struct {
        const char* what;
        SDL_Scancode scancode;
        SDL_Keycode keycode;
        uint16_t modifiers;
        uint8_t ascii, scan;
    } cases[] = {
        {"space", SDL_SCANCODE_SPACE, SDLK_SPACE, 0, 0x20, 0x39},
        {"a", SDL_SCANCODE_A, SDLK_a, 0, 'a', 0x1E},
        {"shift a", SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, 'A', 0x1E},
        {"caps a", SDL_SCANCODE_A, SDLK_a, KMOD_CAPS, 'A', 0x1E},
        {"caps shift a", SDL_SCANCODE_A, SDLK_a, KMOD_CAPS | KMOD_RSHIFT, 'a', 0x1E},
        {"ctrl a", SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL, 0x01, 0x1E},
        {"alt x", SDL_SCANCODE_X, SDLK_x, KMOD_LALT, 0x00, 0x2D},
        {"q", SDL_SCANCODE_Q, SDLK_q, 0, 'q', 0x10},
        {"m", SDL_SCANCODE_M, SDLK_m, 0, 'm', 0x32},
        {"azerty a (where q is)", SDL_SCANCODE_Q, SDLK_a, 0, 'a', 0x10},
        {"1", SDL_SCANCODE_1, SDLK_1, 0, '1', 0x02},
        {"shift 1", SDL_SCANCODE_1, SDLK_1, KMOD_LSHIFT, '!', 0x02},
        {"shift /", SDL_SCANCODE_SLASH, SDLK_SLASH, KMOD_LSHIFT, '?', 0x35},
        {"alt 1", SDL_SCANCODE_1, SDLK_1, KMOD_LALT, 0x00, 0x78},
        {"enter", SDL_SCANCODE_RETURN, SDLK_RETURN, 0, 0x0D, 0x1C},
        {"keypad enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, 0x0D, 0x1C},
        {"ctrl enter", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LCTRL, 0x0A, 0x1C},
        {"escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 0x1B, 0x01},
        {"backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, 0x08, 0x0E},
        {"tab", SDL_SCANCODE_TAB, SDLK_TAB, 0, 0x09, 0x0F},
        {"shift tab", SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT, 0x00, 0x0F},
        {"f1", SDL_SCANCODE_F1, SDLK_F1, 0, 0x00, 0x3B},
        {"f10", SDL_SCANCODE_F10, SDLK_F10, 0, 0x00, 0x44},
        {"shift f1", SDL_SCANCODE_F1, SDLK_F1, KMOD_LSHIFT, 0x00, 0x54},
        {"alt f1", SDL_SCANCODE_F1, SDLK_F1, KMOD_LALT, 0x00, 0x68},
        {"f12", SDL_SCANCODE_F12, SDLK_F12, 0, 0x00, 0x86},
        {"up", SDL_SCANCODE_UP, SDLK_UP, 0, 0x00, 0x48},
        {"page down", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, 0x00, 0x51},
        {"ctrl left", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LCTRL, 0x00, 0x73},
        {"delete", SDL_SCANCODE_DELETE, SDLK_DELETE, 0, 0x00, 0x53},
        {"keypad 7, num lock", SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_NUM, '7', 0x47},
        {"keypad 7, no num lock", SDL_SCANCODE_KP_7, SDLK_KP_7, 0, 0x00, 0x47},
        {"keypad minus", SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, 0, '-', 0x4A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto key = host::PcKeystrokeOfSdl(c.scancode, c.keycode, c.modifiers);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->ascii, c.ascii);
        EXPECT_EQ(key->scan, c.scan);
    }
    // Keys that put nothing in the buffer.
    for (SDL_Scancode lone :
         {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RCTRL, SDL_SCANCODE_LALT, SDL_SCANCODE_CAPSLOCK,
          SDL_SCANCODE_NUMLOCKCLEAR, SDL_SCANCODE_PAUSE, SDL_SCANCODE_LGUI}) {
        SCOPED_TRACE(SDL_GetScancodeName(lone));
        EXPECT_FALSE(host::PcKeystrokeOfSdl(lone, SDL_GetKeyFromScancode(lone), 0).has_value());
    }
}

TEST(WindowHostKeys, BrowserKeyCodesNameTheKeysSdlDoes) {
    // The web page hands the table KeyboardEvent.code; the window SDL's scancodes. Both must
    // reach the same row of the table.
    const struct {
        const char* code;
        SDL_Scancode sdl;
    } cases[] = {
        {"KeyA", SDL_SCANCODE_A},           {"KeyZ", SDL_SCANCODE_Z},
        {"Digit1", SDL_SCANCODE_1},         {"Digit0", SDL_SCANCODE_0},
        {"Enter", SDL_SCANCODE_RETURN},     {"Escape", SDL_SCANCODE_ESCAPE},
        {"Backspace", SDL_SCANCODE_BACKSPACE}, {"Tab", SDL_SCANCODE_TAB},
        {"Space", SDL_SCANCODE_SPACE},      {"Minus", SDL_SCANCODE_MINUS},
        {"Equal", SDL_SCANCODE_EQUALS},     {"BracketLeft", SDL_SCANCODE_LEFTBRACKET},
        {"Backslash", SDL_SCANCODE_BACKSLASH}, {"Quote", SDL_SCANCODE_APOSTROPHE},
        {"Backquote", SDL_SCANCODE_GRAVE},  {"Slash", SDL_SCANCODE_SLASH},
        {"IntlBackslash", SDL_SCANCODE_NONUSBACKSLASH}, {"F1", SDL_SCANCODE_F1},
        {"F10", SDL_SCANCODE_F10},          {"F12", SDL_SCANCODE_F12},
        {"Pause", SDL_SCANCODE_PAUSE},      {"ScrollLock", SDL_SCANCODE_SCROLLLOCK},
        {"PrintScreen", SDL_SCANCODE_PRINTSCREEN}, {"Home", SDL_SCANCODE_HOME},
        {"ArrowUp", SDL_SCANCODE_UP},       {"PageDown", SDL_SCANCODE_PAGEDOWN},
        {"Delete", SDL_SCANCODE_DELETE},    {"Numpad7", SDL_SCANCODE_KP_7},
        {"Numpad0", SDL_SCANCODE_KP_0},     {"NumpadDecimal", SDL_SCANCODE_KP_PERIOD},
        {"NumpadEnter", SDL_SCANCODE_KP_ENTER}, {"NumpadSubtract", SDL_SCANCODE_KP_MINUS},
        {"ShiftLeft", SDL_SCANCODE_LSHIFT}, {"AltRight", SDL_SCANCODE_RALT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(host::UsbUsageFromDomCode(c.code), int(c.sdl));
    }
    for (const char* unknown : {"", "Key", "KeyAA", "F13", "F0", "Digit", "Fn", "MetaLeft"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(host::UsbUsageFromDomCode(unknown), 0);
    }
    // A browser's shifted character stays what it is: Shift+1 arrives as "!".
    host::KeyModifiers shift;
    shift.shift = true;
    auto bang = host::PcKeystroke(host::UsbUsageFromDomCode("Digit1"), '!', shift);
    ASSERT_TRUE(bang.has_value());
    EXPECT_EQ(bang->ascii, '!');
    EXPECT_EQ(bang->scan, 0x02);
    auto upper = host::PcKeystroke(host::UsbUsageFromDomCode("KeyQ"), 'A', shift);
    ASSERT_TRUE(upper.has_value());
    EXPECT_EQ(upper->ascii, 'A');  // AZERTY: the key where US "Q" sits
    EXPECT_EQ(upper->scan, 0x10);
}

// --- the program in a window ------------------------------------------------------------------

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

const char kReport[] = "Runtime error 002 at 0001:0001.";

// dentro running in a window on the virtual display, with its standard output and its
// presents logged to files.
class WindowedDentro {
  public:
    // Without its first picture the show ends right after the plasma, with the report.
    explicit WindowedDentro(const std::string& name)
        : dir_(testing_support::MakeDataDirectory("window_" + name, /*with_module=*/true,
                                                  /*with_first_picture=*/false)) {
        std::string binary = std::string(DENTRO_BINARY_DIR) + "/dentro";
        std::string display = VirtualDisplay::Get().Name();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir_.c_str()) != 0) _exit(120);
            int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::setsid();  // no controlling terminal: the window or nothing
            ::setenv("DISPLAY", display.c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            ::setenv("SDL_AUDIODRIVER", "dummy", 1);
            ::setenv("DENTRO_PRESENT_LOG", "present.log", 1);
            ::execl(binary.c_str(), "dentro", static_cast<char*>(nullptr));
            _exit(121);
        }
    }
    ~WindowedDentro() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string Stdout() const { return ReadFile(dir_ + "/stdout.txt"); }
    std::string Stderr() const { return ReadFile(dir_ + "/stderr.txt"); }
    pid_t Pid() const { return pid_; }
    int GraphicsPresents() const {
        std::string log = ReadFile(dir_ + "/present.log");
        int n = 0;
        for (size_t at = log.find(" G "); at != std::string::npos; at = log.find(" G ", at + 1)) {
            ++n;
        }
        return n;
    }

    // Waits until `done` holds; false if it didn't within the time or the program ended.
    bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
        auto deadline = Steady::now() + std::chrono::seconds(seconds);
        while (Steady::now() < deadline) {
            if (done()) return true;
            if (Ended()) return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The plasma is running: frames keep coming.
    bool WaitForPlasma() {
        return WaitFor([&] { return GraphicsPresents() >= 20; });
    }
    bool Ended() {
        if (exited_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    // The exit code once it has ended within the time, -1 otherwise.
    int WaitForExit(int seconds = 15) {
        return WaitFor([&] { return Ended(); }, seconds) ? code_ : -1;
    }
    // Still running a while later.
    bool StaysAlive(int ms = 700) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return !Ended();
    }

    unsigned long WindowId() const {
        std::string out = RunXdotool("search --name '^dentro$'");
        return std::strtoul(out.c_str(), nullptr, 10);
    }
    // Types keys (xdotool's names) into the window, as the X server's keyboard.
    void Keys(const std::string& keys) const {
        unsigned long id = WindowId();
        RunXdotool("windowfocus --sync " + std::to_string(id) + " key --delay 30 " + keys);
    }
    bool Close() const { return SendWindowManagerClose(VirtualDisplay::Get().Name(), WindowId()); }

  private:
    static std::string RunXdotool(const std::string& args) {
        std::string command = "DISPLAY=" + VirtualDisplay::Get().Name() + " xdotool " + args;
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[256];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
            ::pclose(p);
        }
        return out;
    }

    std::string dir_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int code_ = -1;
};

class DentroInAWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        VirtualDisplay& display = VirtualDisplay::Get();
        if (!display.Ready()) GTEST_SKIP() << display.Problem();
        if (FindProgram("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    }
};

TEST_F(DentroInAWindow, AKeyEndsThePlasmaAndTheLastScreenStaysUntilAKeyOrAClose) {
    const struct {
        const char* what;
        std::function<void(WindowedDentro&)> dismiss;
    } cases[] = {
        {"key", [](WindowedDentro& d) { d.Keys("space"); }},
        {"close", [](WindowedDentro& d) { EXPECT_TRUE(d.Close()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WindowedDentro dentro(std::string("key_") + c.what);
        ASSERT_TRUE(dentro.WaitForPlasma());
        // Alt+Enter is the window's (fullscreen), not a key for the show.
        dentro.Keys("alt+Return");
        EXPECT_TRUE(dentro.StaysAlive());
        EXPECT_EQ(dentro.Stdout(), "");
        dentro.Keys("space");
        // The key ends the plasma; without its first picture the show ends with the report.
        ASSERT_TRUE(
            dentro.WaitFor([&] { return dentro.Stdout().find(kReport) != std::string::npos; }));
        EXPECT_TRUE(dentro.StaysAlive());  // the report stays on screen
        c.dismiss(dentro);
        EXPECT_EQ(dentro.WaitForExit(), 2) << dentro.Stderr();  // the show's own code
    }
}

TEST_F(DentroInAWindow, BreaksAreMarkedAndPutNoKeyInTheBuffer) {
    const struct {
        const char* what;
        std::function<void(WindowedDentro&)> press;
    } cases[] = {
        {"Ctrl+C", [](WindowedDentro& d) { d.Keys("ctrl+c"); }},
        {"Ctrl+Break", [](WindowedDentro& d) { d.Keys("ctrl+Pause"); }},
        {"SIGINT, Ctrl-C in the terminal", [](WindowedDentro& d) { ::kill(d.Pid(), SIGINT); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WindowedDentro dentro("break_" + std::to_string(&c - cases));
        ASSERT_TRUE(dentro.WaitForPlasma());
        c.press(dentro);
        EXPECT_TRUE(dentro.StaysAlive());  // no key: the plasma goes on
        int presents = dentro.GraphicsPresents();
        EXPECT_TRUE(dentro.WaitFor([&] { return dentro.GraphicsPresents() > presents + 10; }));
        dentro.Keys("space");
        // The break is acted on when the console closes after the plasma: 255, no report,
        // and the last screen stays until a key.
        EXPECT_TRUE(dentro.StaysAlive(1500));
        dentro.Keys("Return");
        EXPECT_EQ(dentro.WaitForExit(), 255) << dentro.Stderr();
        EXPECT_EQ(dentro.Stdout().find("Runtime error"), std::string::npos);
    }
}

TEST_F(DentroInAWindow, ClosingTheWindowOrTerminatingEndsAtOnceWith255) {
    const struct {
        const char* what;
        std::function<void(WindowedDentro&)> end;
    } cases[] = {
        {"window manager's close", [](WindowedDentro& d) { EXPECT_TRUE(d.Close()); }},
        {"SIGTERM", [](WindowedDentro& d) { ::kill(d.Pid(), SIGTERM); }},
        {"SIGHUP", [](WindowedDentro& d) { ::kill(d.Pid(), SIGHUP); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WindowedDentro dentro(std::string("close_") + std::to_string(&c - cases));
        ASSERT_TRUE(dentro.WaitForPlasma());
        c.end(dentro);
        EXPECT_EQ(dentro.WaitForExit(), 255) << dentro.Stderr();  // no key needed
        EXPECT_EQ(dentro.Stdout(), "");
    }
}

}  // namespace

// --- Xlib, kept apart -------------------------------------------------------------------------

#include <X11/Xlib.h>

namespace {

bool SendWindowManagerClose(const std::string& display_name, unsigned long window) {
    // libX11 is loaded here rather than linked: SDL brings it along anyway.
    void* xlib = ::dlopen("libX11.so.6", RTLD_NOW);
    if (xlib == nullptr || window == 0) return false;
    auto open = reinterpret_cast<Display* (*)(const char*)>(::dlsym(xlib, "XOpenDisplay"));
    auto intern =
        reinterpret_cast<Atom (*)(Display*, const char*, int)>(::dlsym(xlib, "XInternAtom"));
    auto send = reinterpret_cast<int (*)(Display*, Window, int, long, XEvent*)>(
        ::dlsym(xlib, "XSendEvent"));
    auto sync = reinterpret_cast<int (*)(Display*, int)>(::dlsym(xlib, "XSync"));
    auto close = reinterpret_cast<int (*)(Display*)>(::dlsym(xlib, "XCloseDisplay"));
    if (!open || !intern || !send || !sync || !close) return false;
    Display* display = open(display_name.c_str());
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = intern(display, "WM_PROTOCOLS", 0);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(intern(display, "WM_DELETE_WINDOW", 0));
    event.xclient.data.l[1] = CurrentTime;
    bool sent = send(display, window, 0, NoEventMask, &event) != 0;
    sync(display, 0);
    close(display);
    return sent;
}

}  // namespace
