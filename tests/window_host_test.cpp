// The window host under a virtual X server (Xvfb): what the window shows, read back from the
// server's own screen, against what the machine's screen renders to; and the program in a
// window, driven with real X input: keys, the window manager's close, signals.
#include "host/window/host.h"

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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "graphics/graphics.h"
#include "host/screen/render.h"
#include "runtime/runtime.h"
#include "show/show.h"
#include "support/show_run.h"
#include "support/x_display.h"

namespace {

using namespace testing_support;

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
    // `area` is where the picture should be (the largest 4:3 area unless given).
    Comparison ShowAndCompare(host::WindowHost& window, const machine::Machine& pc, int w, int h,
                              const std::vector<const host::RgbImage*>& sources,
                              std::optional<Area> area = std::nullopt) {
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
            last = Compare(screen, x, y, w, h, sources, area.value_or(FourThreeIn(w, h)));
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

// A test card: a pattern to the screen's edges, so the picture's place in the window shows,
// and neighbours that differ, so that any blur or shift shows; then the show's own plasma.
void DrawTestCard(machine::Machine& pc) {
    LoadProgramImage();
    StartUp(pc);
    SetGraphicsMode();
    LoadPlasmaRamp();
    uint8_t* fb = pc.GetVga().Segment();
    for (int y = 0; y < machine::kGraphicsHeight; ++y) {
        for (int x = 0; x < machine::kGraphicsWidth; ++x) {
            fb[y * machine::kGraphicsWidth + x] = uint8_t(128 + ((x * 7 + y * 13) & 127));
        }
    }
    BuildPlasmaTables();
    DrawPlasmaFrame();
}

TEST_F(WindowHostOnScreen, GraphicsFillTheFourThreeAreaSharplyWithBlackBars) {
    machine::VirtualClock clock;
    machine::Machine pc(clock);
    DrawTestCard(pc);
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
    const host::RgbImage with_cursor = host::RenderText(pc.GetText(), true);
    const host::RgbImage without = host::RenderText(pc.GetText(), false);
    ASSERT_EQ(pc.GetText().RowText(1), "Dentro for Grimvault BBS");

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
            expected = host::RenderText(pc.GetText(), true);
            other_blink = host::RenderText(pc.GetText(), false);
        }
        Comparison c = ShowAndCompare(*window, pc, 640, 480, {&expected, &other_blink});
        EXPECT_EQ(c.wrong, 0) << c.first_wrong;
    }
}

// --- looks ---------------------------------------------------------------------------------

TEST_F(WindowHostOnScreen, IntegerLookFillsWholeMultiplesOf320x240WithWiderBars) {
    machine::VirtualClock clock;
    machine::Machine pc(clock);
    DrawTestCard(pc);
    const host::RgbImage expected = host::RenderGraphics(pc.GetVga());
    const Layout layouts[] = {{"cpu", 1000, 600},      {"cpu", 1280, 960},    {"cpu", 700, 700},
                              {"software", 1000, 600}, {"opengl", 1000, 600}, {"opengl", 700, 700}};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(std::string(layout.renderer) + " " + std::to_string(layout.width) + "x" +
                     std::to_string(layout.height));
        auto window = OpenWith(layout.renderer);
        ASSERT_NE(window, nullptr);
        window->SetLook(host::Look::kInteger);
        // 1000 x 600 holds 640 x 480 (not the 800 x 600 of the sharp look), 700 x 700 holds
        // 640 x 480 too, and 1280 x 960 is 4 x 4 frames: no bars at all.
        const int k = std::min(layout.width / 320, layout.height / 240);
        const Area area{(layout.width - 320 * k) / 2, (layout.height - 240 * k) / 2, 320 * k,
                        240 * k};
        Comparison c = ShowAndCompare(*window, pc, layout.width, layout.height, {&expected}, area);
        EXPECT_GT(c.checked, long(area.w) * area.h * 9 / 10);
        EXPECT_EQ(c.wrong, 0) << c.first_wrong;
        EXPECT_EQ(c.bars_lit, 0);
    }
}

TEST_F(WindowHostOnScreen, CrtLookDrawsTheSameScanlinesAndGlowOnEveryPath) {
    // One flat grey over the whole screen: what each window row shows is then the look alone.
    machine::VirtualClock clock;
    machine::Machine pc(clock);
    LoadProgramImage();
    StartUp(pc);
    SetGraphicsMode();
    SetDacColor(1, 32, 32, 32);  // 130 of 255 once the DAC's 6 bits are widened
    std::memset(pc.GetVga().Segment(), 1, machine::kVisibleBytes);
    constexpr int kW = 1280, kH = 960;
    std::vector<std::vector<int>> row_levels;  // for each path
    for (const char* renderer : {"cpu", "software", "opengl"}) {
        SCOPED_TRACE(renderer);
        auto window = OpenWith(renderer);
        ASSERT_NE(window, nullptr);
        window->SetLook(host::Look::kCrt);
        SDL_SetWindowPosition(window->Window(), 0, 0);
        SDL_SetWindowSize(window->Window(), kW, kH);
        std::vector<int> levels;
        auto deadline = Steady::now() + std::chrono::seconds(5);
        while (Steady::now() < deadline) {
            SDL_PumpEvents();
            window->ShowNow(pc);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ScreenImage screen;
            if (!ReadScreen(VirtualDisplay::Get().ScreenFile(), screen)) continue;
            levels.clear();
            bool flat_rows = true;
            for (int y = 0; y < kH; ++y) {
                const uint32_t first = screen.At(2, y);
                for (int x = 2; x < kW - 2; x += 37) {
                    flat_rows &= std::abs(int(screen.At(x, y) & 255) - int(first & 255)) <= 2;
                }
                levels.push_back(int(first & 255));
            }
            if (flat_rows && *std::max_element(levels.begin(), levels.end()) > 130) break;
        }
        ASSERT_EQ(levels.size(), size_t(kH));
        // The glow lifts the grey a little; the gaps between the beam's sweeps are darker.
        const int brightest = *std::max_element(levels.begin(), levels.end());
        const int darkest = *std::min_element(levels.begin(), levels.end());
        EXPECT_GT(brightest, 130);
        EXPECT_LT(brightest, 160);
        EXPECT_LT(darkest, brightest * 3 / 4);
        EXPECT_GT(darkest, brightest / 3);
        // One dark gap for each of mode 13h's 200 rows, 4.8 window rows apart.
        int gaps = 0;
        const int middle = (brightest + darkest) / 2;
        for (int y = 1; y < kH; ++y) gaps += levels[y] < middle && levels[y - 1] >= middle;
        EXPECT_NEAR(gaps, 200, 1);
        row_levels.push_back(levels);
    }
    // The renderers draw what the CPU scaler does, row for row.
    for (size_t path = 1; path < row_levels.size(); ++path) {
        int worst = 0;
        for (int y = 0; y < kH; ++y) {
            worst = std::max(worst, std::abs(row_levels[path][y] - row_levels[0][y]));
        }
        EXPECT_LE(worst, 3) << "path " << path;
    }
}

TEST_F(WindowHostOnScreen, TheLookStartsAsDentroLookSaysAndTheWindowKeepsItsMinimumSize) {
    const struct {
        const char* value;
        host::Look look;
        bool complaint;
    } cases[] = {
        {"", host::Look::kSharp, false},          {"sharp", host::Look::kSharp, false},
        {"integer", host::Look::kInteger, false}, {"crt", host::Look::kCrt, false},
        {"CRT", host::Look::kSharp, true},        {"scanlines", host::Look::kSharp, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ::setenv("DENTRO_LOOK", c.value, 1);
        ::testing::internal::CaptureStderr();
        auto window = OpenWith("cpu");
        std::string complaint = ::testing::internal::GetCapturedStderr();
        ::unsetenv("DENTRO_LOOK");
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->CurrentLook(), c.look);
        if (c.complaint) {
            EXPECT_NE(complaint.find(std::string("DENTRO_LOOK=") + c.value + " is not a look"),
                      std::string::npos)
                << complaint;
        } else {
            EXPECT_EQ(complaint, "");
        }
        SDL_SetWindowSize(window->Window(), 100, 100);
        int w = 0, h = 0;
        SDL_GetWindowSize(window->Window(), &w, &h);
        EXPECT_GE(w, 320);
        EXPECT_GE(h, 240);
    }
}

// --- the program in a window ------------------------------------------------------------------

const char kReport[] = "Runtime error 002 at 0001:0001.";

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
