// The window's comforts: which keys the host keeps, the volume's steps, where screenshots go,
// the looks' pieces; then dentro in a window on a virtual X server, driven with real keys:
// pause, screenshot, volume, looks, and none of them ending the plasma.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/window/comfort_keys.h"
#include "host/window/looks.h"
#include "host/window/screenshot_files.h"
#include "support/show_run.h"
#include "support/x_display.h"

namespace {

using namespace testing_support;
using host::Comfort;

// --- keys ---------------------------------------------------------------------------------------

host::KeyModifiers Mods(bool ctrl, bool alt, bool shift = false) {
    host::KeyModifiers m;
    m.ctrl = ctrl;
    m.alt = alt;
    m.shift = shift;
    return m;
}

TEST(ComfortKeys, TheHostKeepsItsKeysAndLeavesTheShowItsOwn) {
    namespace usb = host::usb;
    constexpr int kUsbQ = 0x14, kUsbSemicolon = 0x33, kUsbSpace = 0x2C;
    const struct {
        const char* what;
        int usage, layout_char;
        host::KeyModifiers mods;
        std::optional<Comfort> comfort;
    } cases[] = {
        {"Pause", usb::kPause, 0, Mods(false, false), Comfort::kPause},
        {"Shift+Pause", usb::kPause, 0, Mods(false, false, true), Comfort::kPause},
        {"Ctrl+Pause is Ctrl+Break, the show's", usb::kPause, 0, Mods(true, false), std::nullopt},
        {"Alt+P", usb::kP, 'p', Mods(false, true), Comfort::kPause},
        {"Alt+Shift+P", usb::kP, 'P', Mods(false, true, true), Comfort::kPause},
        {"P alone is the show's", usb::kP, 'p', Mods(false, false), std::nullopt},
        {"F12", usb::kF12, 0, Mods(false, false), Comfort::kScreenshot},
        {"Print Screen", usb::kPrintScreen, 0, Mods(false, false), Comfort::kScreenshot},
        {"Ctrl+F12 is the show's", usb::kF12, 0, Mods(true, false), std::nullopt},
        {"Ctrl+Up", usb::kUp, 0, Mods(true, false), Comfort::kVolumeUp},
        {"Ctrl+Down", usb::kDown, 0, Mods(true, false), Comfort::kVolumeDown},
        {"Up alone is the show's", usb::kUp, 0, Mods(false, false), std::nullopt},
        {"Ctrl+Alt+Down is the show's", usb::kDown, 0, Mods(true, true), std::nullopt},
        {"Ctrl+M", usb::kM, 'm', Mods(true, false), Comfort::kMute},
        {"M alone is the show's", usb::kM, 'm', Mods(false, false), std::nullopt},
        {"Ctrl+C is a break, the show's", usb::kC, 'c', Mods(true, false), std::nullopt},
        {"F10", usb::kF10, 0, Mods(false, false), Comfort::kNextLook},
        {"Space is the show's", kUsbSpace, ' ', Mods(false, false), std::nullopt},
        // Letters go by the layout: AZERTY's M is where US ';' is, its A where US Q is.
        {"AZERTY Ctrl+M", kUsbSemicolon, 'm', Mods(true, false), Comfort::kMute},
        {"AZERTY Ctrl+A at M's US place", usb::kM, 'a', Mods(true, false), std::nullopt},
        {"AZERTY Alt+A where Q is", kUsbQ, 'a', Mods(false, true), std::nullopt},
        // A layout with no Latin letter there: the key's place decides.
        {"Cyrillic Ctrl+M", usb::kM, 0, Mods(true, false), Comfort::kMute},
        {"Cyrillic Alt+P", usb::kP, 0, Mods(false, true), Comfort::kPause},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host::ComfortOfKey(c.usage, c.layout_char, c.mods), c.comfort);
    }
    // And none of the host's keys is left without a keystroke of the show's behind it by
    // accident: what the host keeps, PcKeystroke would have put in the buffer (F12, Alt+P) or
    // nothing at all (Pause, Print Screen).
    EXPECT_TRUE(host::PcKeystroke(usb::kF12, 0, {}).has_value());
    EXPECT_FALSE(host::PcKeystroke(usb::kPause, 0, {}).has_value());
}

TEST(ComfortKeys, VolumeGoesInStepsBetweenSilenceAndFullAndMuteKeepsTheLevel) {
    host::Volume v;
    EXPECT_EQ(v.Label(), "volume 100%");
    EXPECT_EQ(v.Gain256(), 256);
    EXPECT_EQ(v.Louder().percent, 100);  // never past full: the samples would clip
    std::vector<int> down;
    for (int i = 0; i < 12; ++i) {
        v = v.Softer();
        down.push_back(v.percent);
    }
    EXPECT_EQ(down, (std::vector<int>{90, 80, 70, 60, 50, 40, 30, 20, 10, 0, 0, 0}));
    EXPECT_EQ(v.Gain256(), 0);
    v = v.Louder().Louder().Louder();
    EXPECT_EQ(v.Label(), "volume 30%");
    EXPECT_EQ(v.Gain256(), 76);

    const host::Volume muted = v.ToggledMute();
    EXPECT_EQ(muted.Label(), "muted");
    EXPECT_EQ(muted.Gain256(), 0);
    EXPECT_EQ(muted.ToggledMute().Label(), "volume 30%");
    // A step while muted brings the sound back at the level it had, not a step away from it.
    EXPECT_EQ(muted.Louder().Label(), "volume 30%");
    EXPECT_EQ(muted.Softer().Label(), "volume 30%");
}

// --- where screenshots go -------------------------------------------------------------------

// Sets environment variables for the scope, and puts back what was there.
class Environment {
  public:
    explicit Environment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

std::string MakeFolder(const std::string& path) {
    std::filesystem::create_directories(path);
    return path;
}

TEST(ScreenshotFiles, TheFolderIsThePicturesFolderAsXdgNamesItElseHome) {
    const std::string root = ::testing::TempDir() + "dentro_shots_" + std::to_string(::getpid());
    const std::string home = MakeFolder(root + "/home");
    const std::string from_env = MakeFolder(root + "/env pictures");
    const std::string from_file = MakeFolder(home + "/Bilder");
    MakeFolder(home + "/.config");
    MakeFolder(root + "/config");
    std::ofstream(home + "/.config/user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    std::ofstream(root + "/config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << from_env << "\"\n";
    const struct {
        const char* what;
        std::optional<std::string> pictures_env, config_home;
        std::string folder;
    } cases[] = {
        {"the environment's", from_env, std::nullopt, from_env + "/dentro"},
        {"user-dirs.dirs, $HOME in it", std::nullopt, std::nullopt, from_file + "/dentro"},
        {"user-dirs.dirs under XDG_CONFIG_HOME", std::nullopt, root + "/config",
         from_env + "/dentro"},
        {"a pictures folder that isn't there", root + "/gone", root + "/nowhere", home + "/dentro"},
        {"no pictures folder named", std::nullopt, root + "/nowhere", home + "/dentro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Environment env({{"HOME", home},
                         {"XDG_PICTURES_DIR", c.pictures_env},
                         {"XDG_CONFIG_HOME", c.config_home}});
        std::string error;
        EXPECT_EQ(host::ScreenshotFolder(error), c.folder) << error;
    }
    std::filesystem::remove_all(root);
}

TEST(ScreenshotFiles, EachShotIsANewFileAndAFailureSaysWhy) {
    const std::string root = ::testing::TempDir() + "dentro_save_" + std::to_string(::getpid());
    MakeFolder(root);
    host::RgbImage image;
    image.width = 2;
    image.height = 1;
    image.rgb = {255, 0, 0, 0, 0, 255};
    const std::time_t when = 1800000000;  // 2027-01-15, the same second for every shot
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string folder = root + "/dentro";
    // A file already there with the first name is kept as it is.
    MakeFolder(folder);
    const std::string taken = folder + "/dentro-" + stamp + "-1.png";
    std::ofstream(taken) << "someone else's";

    std::string error;
    const std::string first = host::SaveScreenshot(image, folder, when, error);
    const std::string second = host::SaveScreenshot(image, folder, when, error);
    EXPECT_EQ(first, folder + "/dentro-" + stamp + "-2.png") << error;
    EXPECT_EQ(second, folder + "/dentro-" + stamp + "-3.png") << error;
    EXPECT_EQ(ReadFile(taken), "someone else's");
    EXPECT_EQ(ReadFile(second).substr(1, 3), "PNG");

    // The folder can't be made: a file stands where it would be.
    std::ofstream(root + "/blocked") << "";
    error.clear();
    EXPECT_EQ(host::SaveScreenshot(image, root + "/blocked/dentro", when, error), "");
    EXPECT_NE(error.find(root + "/blocked/dentro"), std::string::npos) << error;
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    std::filesystem::remove_all(root);
}

// --- the looks' pieces ----------------------------------------------------------------------

TEST(WindowLooks, NamesCycleAndAreas) {
    EXPECT_EQ(host::LookNamed("sharp"), host::Look::kSharp);
    EXPECT_EQ(host::LookNamed("integer"), host::Look::kInteger);
    EXPECT_EQ(host::LookNamed("crt"), host::Look::kCrt);
    for (const char* bad : {"", "Sharp", "crt ", "scanlines"}) {
        EXPECT_FALSE(host::LookNamed(bad).has_value()) << bad;
    }
    host::Look look = host::Look::kSharp;
    std::string order;
    for (int i = 0; i < 4; ++i) {
        order += std::string(host::LookName(look)) + " ";
        look = host::NextLook(look);
    }
    EXPECT_EQ(order, "sharp integer crt sharp ");

    // Integer: whole frames of 320 x 240, wider bars; in a window smaller than one frame (a
    // tiny fullscreen) it can't, and does what sharp does rather than spill over.
    EXPECT_EQ(host::LookArea(host::Look::kInteger, 1000, 600), (host::Rect{180, 60, 640, 480}));
    EXPECT_EQ(host::LookArea(host::Look::kSharp, 1000, 600), (host::Rect{100, 0, 800, 600}));
    EXPECT_EQ(host::LookArea(host::Look::kCrt, 1000, 600), (host::Rect{100, 0, 800, 600}));
    EXPECT_EQ(host::LookArea(host::Look::kInteger, 300, 200), (host::Rect{16, 0, 267, 200}));
}

TEST(WindowLooks, GlowLightsNeighboursALittleAndKeepsColoursApart) {
    // A 5 x 5 black picture with one white pixel, one pure blue, one mid grey.
    const int w = 5, h = 5;
    std::vector<uint32_t> in(w * h, 0);
    in[2 * w + 2] = 0xFFFFFF;
    std::vector<uint32_t> out;
    host::AddGlow(in, w, h, out);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[2 * w + 2], 0xFFFFFFu);  // white can't get brighter
    const uint32_t side = out[2 * w + 1], corner = out[1 * w + 1], far = out[0];
    EXPECT_GT(side & 0xFF, 0u);             // a neighbour is lit...
    EXPECT_LT(side & 0xFF, 0x20u);          // ...a little
    EXPECT_LT(corner & 0xFF, side & 0xFF);  // less on the diagonal
    EXPECT_EQ(far, 0u);                     // and nothing two pixels away
    EXPECT_EQ(side >> 16, side & 0xFF);     // white light stays white
    // Blue lights blue only: nothing spills into red or green.
    std::fill(in.begin(), in.end(), 0x0000FF);
    host::AddGlow(in, w, h, out);
    for (uint32_t p : out) EXPECT_EQ(p, 0x0000FFu);
    // A flat grey is lifted evenly, and by less than a fifth.
    std::fill(in.begin(), in.end(), 0x828282);
    host::AddGlow(in, w, h, out);
    for (uint32_t p : out) {
        EXPECT_EQ(p, out[0]);
        EXPECT_GT(p & 0xFF, 0x82u);
        EXPECT_LT(p & 0xFF, 0x82u * 6 / 5);
    }
}

TEST(WindowLooks, ScanlinesFollowThePicturesRowsAndFadeWhereTheyWouldBeat) {
    // 200 rows in 960 window rows: a dark gap every 4.8 rows, brightest mid-row.
    std::vector<uint16_t> g = host::ScanlineGains(960, 200);
    ASSERT_EQ(g.size(), 960u);
    EXPECT_GE(*std::max_element(g.begin(), g.end()), 240);
    EXPECT_LE(*std::max_element(g.begin(), g.end()), 256);
    EXPECT_LT(*std::min_element(g.begin(), g.end()), 190);
    int gaps = 0;
    for (size_t y = 1; y < g.size(); ++y) gaps += g[y] < 215 && g[y - 1] >= 215;
    EXPECT_NEAR(gaps, 200, 1);
    // 400 text rows in 480 window rows would beat against them: no lines at all.
    for (uint16_t gain : host::ScanlineGains(480, 400)) EXPECT_EQ(gain, 256);
    // In between, shallower lines.
    std::vector<uint16_t> shallow = host::ScanlineGains(960, 400);
    EXPECT_GT(*std::min_element(shallow.begin(), shallow.end()),
              *std::min_element(g.begin(), g.end()));
}

// --- dentro in a window -----------------------------------------------------------------------

class ComfortsInAWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        VirtualDisplay& display = VirtualDisplay::Get();
        if (!display.Ready()) GTEST_SKIP() << display.Problem();
        if (FindProgram("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
        pictures_ =
            MakeFolder(::testing::TempDir() + "dentro_pictures_" + std::to_string(::getpid()) +
                       "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        std::error_code ignored;
        if (!pictures_.empty()) std::filesystem::remove_all(pictures_, ignored);
    }
    // The program with sound written to a file (SDL's disk driver, as fast as a card plays)
    // and screenshots in our pictures folder.
    std::vector<std::pair<std::string, std::string>> Environment() const {
        return {{"SDL_AUDIODRIVER", "disk"},
                {"SDL_DISKAUDIOFILE", "audio.raw"},
                {"XDG_PICTURES_DIR", pictures_}};
    }
    std::string pictures_;
};

struct Present {
    uint64_t wall_us = 0, machine_us = 0, frames = 0;
    char mode = 0;
};

std::vector<Present> Presents(const WindowedDentro& d) {
    std::vector<Present> presents;
    std::istringstream log(ReadFile(d.Dir() + "/present.log"));
    std::string line;
    while (std::getline(log, line)) {
        if (line.empty() || line[0] == '#') continue;
        Present p;
        long long present_us = 0;
        std::istringstream fields(line);
        if (fields >> p.wall_us >> p.mode >> p.machine_us >> present_us >> p.frames) {
            presents.push_back(p);
        }
    }
    return presents;
}

std::vector<int16_t> ReadSamples(const std::string& path, size_t skip_bytes = 0) {
    std::string bytes = ReadFile(path);
    if (bytes.size() < skip_bytes) return {};
    std::vector<int16_t> samples((bytes.size() - skip_bytes) / 2);
    std::memcpy(samples.data(), bytes.data() + skip_bytes, samples.size() * 2);
    return samples;
}

bool Heard(const std::vector<int16_t>& samples) {
    return std::any_of(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
}

// The recorder's sound of the same show (its key long after anything here): the samples the
// window's device must play, in order.
std::vector<int16_t> RecordedSound(const WindowedDentro& d) {
    const std::string out = d.Dir() + "/rec";
    const std::string command = "cd '" + d.Dir() + "' && '" + DENTRO_BINARY_DIR +
                                "/dentro-record' --out '" + out +
                                "' --audio --key-at 40000 >/dev/null 2>&1";
    std::system(command.c_str());
    return ReadSamples(out + "/audio.wav", 44);
}

// Where the music starts, in stereo frames: the first frame that isn't silent.
size_t FirstHeardFrame(const std::vector<int16_t>& samples) {
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        if (samples[i] != 0 || samples[i + 1] != 0) return i / 2;
    }
    return samples.size() / 2;
}

TEST_F(ComfortsInAWindow, NoneOfTheHostsKeysEndsThePlasmaOrReachesTheShow) {
    WindowedDentro dentro("comfort_keys", Environment());
    ASSERT_TRUE(dentro.WaitForPlasma());
    // Every key of the host's, in every scene state it may meet: running and paused. A key of
    // the show's pressed while paused is dropped, not kept for later.
    dentro.Keys("F12 Print ctrl+Up ctrl+Down ctrl+m ctrl+m F10 F10 F10 alt+p space Return alt+p");
    dentro.Keys("Pause F12 ctrl+Down F10 Pause");
    EXPECT_TRUE(dentro.StaysAlive(1000));
    const int presents = dentro.GraphicsPresents();
    EXPECT_TRUE(dentro.WaitFor([&] { return dentro.GraphicsPresents() > presents + 20; }));
    EXPECT_EQ(dentro.Stdout(), "");
    // The show's own key still ends it.
    dentro.Keys("space");
    EXPECT_TRUE(dentro.WaitFor([&] { return dentro.Stdout().find(kReport) != std::string::npos; }));
    // At the last screen the host's keys don't dismiss it either; a key of the show's does.
    dentro.Keys("F12 ctrl+Up F10 Pause alt+p");
    EXPECT_TRUE(dentro.StaysAlive());
    dentro.Keys("Return");
    EXPECT_EQ(dentro.WaitForExit(), 2) << dentro.Stderr();
}

TEST_F(ComfortsInAWindow, PauseHoldsTheMachinesTimeAndItsSoundAndResumesWhereItWas) {
    WindowedDentro dentro("pause", Environment());
    ASSERT_TRUE(dentro.WaitForPlasma());
    ASSERT_TRUE(dentro.WaitFor([&] { return Heard(ReadSamples(dentro.Dir() + "/audio.raw")); }));
    dentro.Keys("Pause");
    ASSERT_TRUE(dentro.WaitFor([&] { return dentro.Title() == "dentro - paused"; }, 5));
    const size_t presents_at_pause = Presents(dentro).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Nothing new to show while paused.
    EXPECT_EQ(Presents(dentro).size(), presents_at_pause);
    dentro.Keys("alt+p");  // the other pause key resumes as well
    ASSERT_TRUE(dentro.WaitFor([&] { return dentro.Title() == "dentro"; }, 5));
    // Two seconds and more of the show after the pause, then its end.
    ASSERT_TRUE(dentro.WaitFor([&] { return Presents(dentro).size() > presents_at_pause + 150; }));
    dentro.Keys("space");

    // Across the pause the wall clock moved on by the pause, the machine's clock didn't.
    const std::vector<Present> presents = Presents(dentro);
    ASSERT_GT(presents.size(), presents_at_pause + 1);
    const Present& before = presents[presents_at_pause - 1];
    const Present& after = presents[presents_at_pause];
    EXPECT_GE(after.wall_us - before.wall_us, 1400000u);
    EXPECT_LT(after.machine_us - before.machine_us, 100000u);
    // And it goes on from the frame it stopped at.
    EXPECT_LE(after.frames, before.frames + 2);
    EXPECT_GT(presents.back().frames, after.frames + 100);

    // The sound stopped (silence from the device while paused) and went on with the very
    // sample it had reached: with the silence taken out, the samples are the recorder's
    // (give or take the last bit, as the renderer rounds).
    ASSERT_TRUE(dentro.WaitFor([&] { return dentro.Stdout().find(kReport) != std::string::npos; }));
    const std::vector<int16_t> played = ReadSamples(dentro.Dir() + "/audio.raw");
    const std::vector<int16_t> recorded = RecordedSound(dentro);
    const size_t start = FirstHeardFrame(played), recorded_start = FirstHeardFrame(recorded);
    std::vector<int16_t> music;
    size_t longest_silence = 0;
    for (size_t i = start * 2; i < played.size();) {
        size_t j = i;
        while (j < played.size() && played[j] == 0) ++j;
        if (j - i > 48000) {  // more than half a second of nothing: the pause
            longest_silence = std::max(longest_silence, j - i);
            i = j;
            continue;
        }
        music.insert(music.end(), played.begin() + i, played.begin() + std::max(j, i + 1));
        i = std::max(j, i + 1);
    }
    EXPECT_GE(longest_silence / 2, size_t(48000 * 1.3));  // frames of the 1.5 s pause
    const size_t compared = std::min(music.size(), recorded.size() - recorded_start * 2);
    ASSERT_GT(compared, size_t(48000 * 2 * 2));  // music on both sides of the pause
    size_t worst = 0;
    for (size_t i = 0; i < compared; ++i) {
        worst = std::max<size_t>(worst, std::abs(music[i] - recorded[recorded_start * 2 + i]));
    }
    EXPECT_LE(worst, 1u);
}

TEST_F(ComfortsInAWindow, APausedShowStillHearsACloseASignalOrABreak) {
    const struct {
        const char* what;
        std::function<void(WindowedDentro&)> act;
        bool ends_at_once;
    } cases[] = {
        {"window manager's close", [](WindowedDentro& d) { EXPECT_TRUE(d.Close()); }, true},
        {"SIGTERM", [](WindowedDentro& d) { ::kill(d.Pid(), SIGTERM); }, true},
        // A break ends the pause; the show acts on it where it always does, after the plasma.
        {"Ctrl+Break", [](WindowedDentro& d) { d.Keys("ctrl+Pause"); }, false},
        {"SIGINT", [](WindowedDentro& d) { ::kill(d.Pid(), SIGINT); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WindowedDentro dentro("paused_" + std::to_string(&c - cases), Environment());
        ASSERT_TRUE(dentro.WaitForPlasma());
        dentro.Keys("Pause");
        ASSERT_TRUE(dentro.WaitFor([&] { return dentro.Title() == "dentro - paused"; }, 5));
        c.act(dentro);
        if (c.ends_at_once) {
            EXPECT_EQ(dentro.WaitForExit(), 255) << dentro.Stderr();
            continue;
        }
        EXPECT_TRUE(dentro.WaitFor([&] { return dentro.Title() == "dentro"; }, 5));
        const int presents = dentro.GraphicsPresents();
        EXPECT_TRUE(dentro.WaitFor([&] { return dentro.GraphicsPresents() > presents + 10; }));
        dentro.Keys("space");
        EXPECT_TRUE(dentro.StaysAlive(1000));  // the last screen, until a key
        dentro.Keys("Return");
        EXPECT_EQ(dentro.WaitForExit(), 255) << dentro.Stderr();
        EXPECT_EQ(dentro.Stdout().find("Runtime error"), std::string::npos);
    }
}

TEST_F(ComfortsInAWindow, AScreenshotIsTheRecordersSnapshotOfTheSameMomentInThePicturesFolder) {
    WindowedDentro dentro("screenshot", Environment());
    ASSERT_TRUE(dentro.WaitForPlasma());
    dentro.Keys("Pause");
    ASSERT_TRUE(dentro.WaitFor([&] { return dentro.Title() == "dentro - paused"; }, 5));
    dentro.Keys("F12");
    ASSERT_TRUE(
        dentro.WaitFor([&] { return dentro.Stderr().find(".png\n") != std::string::npos; }, 5));
    const std::string said = dentro.Stderr();
    const std::string prefix = "dentro: screenshot " + pictures_ + "/dentro/dentro-";
    const size_t at = said.find(prefix);
    ASSERT_NE(at, std::string::npos) << said;
    const std::string path = said.substr(at + 19, said.find(".png\n", at) + 4 - (at + 19));
    // The frame the machine stopped at, and when the recorder's show reaches that frame.
    const std::vector<Present> presents = Presents(dentro);
    ASSERT_FALSE(presents.empty());
    const uint64_t frame = presents.back().frames;
    ASSERT_GT(frame, 0u);
    const std::string rec = dentro.Dir() + "/rec";
    std::string trace_command = "cd '" + dentro.Dir() + "' && '" + DENTRO_BINARY_DIR +
                                "/dentro-record' --out '" + rec +
                                "' --key-at 30000 >/dev/null 2>&1";
    std::system(trace_command.c_str());  // its code is the show's (2: no first picture)
    std::istringstream trace(ReadFile(rec + "/trace.jsonl"));
    std::string line, frame_ms;
    const std::string wanted = "\"event\":\"frame\",\"n\":" + std::to_string(frame) + "}";
    while (std::getline(trace, line)) {
        if (line.find(wanted) == std::string::npos) continue;
        frame_ms = line.substr(line.find(':') + 1);
        frame_ms = frame_ms.substr(0, frame_ms.find_first_of(".,"));
        break;
    }
    ASSERT_FALSE(frame_ms.empty()) << "frame " << frame;
    const std::string snapshot = rec + "/snapshot.png";
    std::string snapshot_command =
        "cd '" + dentro.Dir() + "' && '" + DENTRO_BINARY_DIR + "/dentro-record' --out '" + rec +
        "' --key-at 30000 --snapshot " + frame_ms + ":'" + snapshot + "' >/dev/null 2>&1";
    std::system(snapshot_command.c_str());
    const std::string shot = ReadFile(path);
    EXPECT_GT(shot.size(), 1000u);
    EXPECT_TRUE(shot == ReadFile(snapshot)) << path << " differs from the recorder's " << snapshot;
    // A second one in the same second is a new file; the data folder gets none.
    dentro.Keys("Print");
    ASSERT_TRUE(dentro.WaitFor(
        [&] {
            const std::string s = dentro.Stderr();
            return s.find(".png\n", s.find(".png\n") + 1) != std::string::npos;
        },
        5));
    size_t shots = 0;
    for (const auto& entry : std::filesystem::directory_iterator(pictures_ + "/dentro")) {
        shots += entry.path().extension() == ".png";
    }
    EXPECT_EQ(shots, 2u);
    for (const auto& entry : std::filesystem::directory_iterator(dentro.Dir())) {
        EXPECT_NE(entry.path().extension(), ".png") << entry.path();
    }
}

TEST_F(ComfortsInAWindow, AScreenshotThatCantBeWrittenSaysWhyAndTheShowGoesOn) {
    std::ofstream(pictures_ + "/dentro") << "a file where the folder would be";
    WindowedDentro dentro("screenshot_fails", Environment());
    ASSERT_TRUE(dentro.WaitForPlasma());
    dentro.Keys("F12");
    ASSERT_TRUE(dentro.WaitFor(
        [&] { return dentro.Stderr().find("dentro: no screenshot: ") != std::string::npos; }, 5));
    EXPECT_NE(dentro.Stderr().find(pictures_ + "/dentro"), std::string::npos) << dentro.Stderr();
    EXPECT_NE(dentro.Stderr().find("Not a directory"), std::string::npos) << dentro.Stderr();
    EXPECT_TRUE(dentro.WaitFor([&] { return dentro.Title() == "dentro - no screenshot"; }, 5));
    const int presents = dentro.GraphicsPresents();
    EXPECT_TRUE(dentro.WaitFor([&] { return dentro.GraphicsPresents() > presents + 20; }));
}

TEST_F(ComfortsInAWindow, VolumeKeysStepTheOutputLevelAndMuteSilencesIt) {
    WindowedDentro dentro("volume", Environment());
    ASSERT_TRUE(dentro.WaitForPlasma());
    ASSERT_TRUE(dentro.WaitFor([&] { return Heard(ReadSamples(dentro.Dir() + "/audio.raw")); }));
    // Each key held a good while, so the device plays some of every level.
    auto press = [&](const std::string& key, const std::string& title) {
        dentro.Keys(key);
        EXPECT_TRUE(dentro.WaitFor([&] { return dentro.Title() == "dentro - " + title; }, 5))
            << key << ": " << dentro.Title();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    for (int percent = 90; percent >= 50; percent -= 10) {
        press("ctrl+Down", "volume " + std::to_string(percent) + "%");
    }
    press("ctrl+m", "muted");
    press("ctrl+m", "volume 50%");
    press("ctrl+Up", "volume 60%");
    // The level goes from the title after a moment.
    EXPECT_TRUE(dentro.WaitFor([&] { return dentro.Title() == "dentro"; }, 5));
    dentro.Keys("space");
    ASSERT_TRUE(dentro.WaitFor([&] { return dentro.Stdout().find(kReport) != std::string::npos; }));

    // What the device played, block by block (SDL asks for 1024 frames at a time), against
    // the recorder's samples: each block is the recorder's scaled by one level.
    const std::vector<int16_t> played = ReadSamples(dentro.Dir() + "/audio.raw");
    const std::vector<int16_t> recorded = RecordedSound(dentro);
    const size_t offset = FirstHeardFrame(played) - FirstHeardFrame(recorded);
    std::vector<int> levels;  // in the order heard, each once
    for (size_t block = offset / 1024 + 1; (block + 1) * 1024 * 2 <= played.size(); ++block) {
        const size_t first = block * 1024 * 2;
        if (first + 2048 > recorded.size() + offset * 2) break;
        int loudest = 0;
        for (size_t i = first; i < first + 2048; ++i) {
            loudest = std::max(loudest, std::abs(int(recorded[i - offset * 2])));
        }
        if (loudest < 2000) continue;  // too quiet to tell the levels apart
        int level = -1;
        for (int percent : {100, 90, 80, 70, 60, 50, 0}) {
            const int gain = percent * 256 / 100;
            bool fits = true;
            for (size_t i = first; fits && i < first + 2048; ++i) {
                const int expected = recorded[i - offset * 2] * gain / 256;
                fits = std::abs(played[i] - expected) <= 1;
            }
            if (fits) {
                level = percent;
                break;
            }
        }
        if (levels.empty() || levels.back() != level) levels.push_back(level);
    }
    EXPECT_EQ(levels, (std::vector<int>{100, 90, 80, 70, 60, 50, 0, 50, 60}));
}

}  // namespace
