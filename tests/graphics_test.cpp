// VGA access, the plasma and the picture scenes, on a machine with a virtual clock.
#include "graphics/graphics.h"

#include <gtest/gtest.h>

#include <set>

#include "host/screen/render.h"
#include "machine/machine.h"
#include "runtime/runtime.h"
#include "show/show.h"
#include "support/reference_plasma.h"
#include "support/show_run.h"

namespace {

using testing_support::Event;
using testing_support::ShowRun;

using testing_support::ReferencePlasma;

class GraphicsTest : public ::testing::Test {
  protected:
    // pc is built on clock, and this works only because clock is declared above pc and so is
    // constructed first; swapping the two fields would hand pc a clock that does not exist yet.
    // Each test then gets a fresh machine with the program image loaded and started, whose time
    // moves only as the virtual clock is driven, so every timing below is exact.
    GraphicsTest() : pc(clock) {
        LoadProgramImage();
        StartUp(pc);
    }
    // Copies the whole 64 KiB segment, not just the 64000 visible bytes, so comparisons also catch
    // bytes written at offsets 64000 to 65535, past the visible screen.
    std::vector<uint8_t> Screen() const {
        const uint8_t* fb = pc.GetVga().Framebuffer();
        return {fb, fb + 65536};
    }
    machine::VirtualClock clock;
    machine::Machine pc;
};

// ColorWave holds 512 entries and IndexWave 256; the checks pin the first eight of each, one value
// that sits on a rounding edge, and the full range of each table (1 to 127 and 1 to 255).
TEST_F(GraphicsTest, SineTablesHoldTheirKnownValues) {
    BuildPlasmaTables();
    const uint8_t color_start[] = {64, 66, 67, 69, 70, 72, 73, 75};
    const uint8_t index_start[] = {128, 131, 134, 137, 140, 144, 147, 150};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ColorWave[i], color_start[i]) << i;
        EXPECT_EQ(IndexWave[i], index_start[i]) << i;
    }
    EXPECT_EQ(IndexWave[255], 125);
    EXPECT_EQ(ColorWave[239], 39);  // 38.5002 before rounding
    EXPECT_EQ(*std::min_element(ColorWave, ColorWave + 512), 1);
    EXPECT_EQ(*std::max_element(ColorWave, ColorWave + 512), 127);
    EXPECT_EQ(*std::min_element(IndexWave, IndexWave + 256), 1);
    EXPECT_EQ(*std::max_element(IndexWave, IndexWave + 256), 255);
}

// At 191 the ramp reaches full blue; at 192 blue starts again from 0 while red and green keep
// their values.
TEST_F(GraphicsTest, RampLeavesThePaletteTheDacShows) {
    SetGraphicsMode();
    LoadPlasmaRamp();
    const struct {
        int index;
        machine::DacColor color;
    } cases[] = {{0, {0, 0, 0}},    {7, {0, 0, 2}},      {20, {1, 2, 6}},    {191, {9, 19, 63}},
                 {192, {9, 19, 0}}, {249, {12, 24, 19}}, {255, {12, 25, 21}}};
    for (const auto& c : cases) EXPECT_EQ(pc.GetVga().Dac()[c.index], c.color) << c.index;
}

// Only the low six bits of each component survive: 64 becomes 0, 85 (binary 1010101) becomes 21,
// and 255 becomes 63. Every other entry and every pixel must stay as they were.
TEST_F(GraphicsTest, SetDacColorChangesOneEntryAndKeepsLowSixBits) {
    SetGraphicsMode();
    LoadPlasmaRamp();
    auto before = pc.GetVga().Dac();
    auto pixels = Screen();
    SetDacColor(249, 63, 0, 0);
    SetDacColor(10, 64, 85, 255);
    auto after = pc.GetVga().Dac();
    EXPECT_EQ(after[249], (machine::DacColor{63, 0, 0}));
    EXPECT_EQ(after[10], (machine::DacColor{0, 21, 63}));
    for (int i = 0; i < 256; ++i) {
        if (i != 249 && i != 10) {
            EXPECT_EQ(after[i], before[i]) << i;
        }
    }
    EXPECT_EQ(Screen(), pixels);
}

// A pixel's offset is y * 320 + x, so offset 1 is (1, 0) and 320 is (0, 1); 64000 is 200 * 320,
// the first byte of a row 200 that the 200-row screen does not have.
TEST_F(GraphicsTest, FramebufferOffsetsMapToRowsAndColumns) {
    SetGraphicsMode();
    uint8_t* fb = GraphicsMemory();
    fb[1] = 40;
    fb[320] = 41;
    fb[64000] = 42;  // past the visible screen
    const auto palette = pc.GetVga().Palette32();
    host::RgbImage image = host::RenderGraphics(pc.GetVga());
    // Packs the three RGB bytes of a 320-pixel-wide image into 0xRRGGBB, the form Palette32
    // entries are compared in.
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &image.rgb[(size_t(y) * 320 + x) * 3];
        return uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
    };
    EXPECT_EQ(pixel(1, 0), palette[40]);
    EXPECT_EQ(pixel(0, 1), palette[41]);
    EXPECT_EQ(pixel(0, 0), palette[0]);
    EXPECT_EQ(pixel(319, 199), palette[0]);  // offset 64000 is nowhere on it
}

// The plasma window spans x 100 to 200 and y 70 to 150, both ends included; after 302 frames every
// byte outside it must still be 0.
TEST_F(GraphicsTest, FirstFramesMatchTheKnownPixelsAndOnlyTheWindowIsDrawn) {
    SetGraphicsMode();
    BuildPlasmaTables();
    const uint8_t first[] = {58, 56, 53, 51, 49, 46, 45, 43};
    const uint8_t second[] = {54, 52, 49, 47, 46, 44, 42, 41};
    DrawPlasmaFrame();
    auto frame1 = Screen();
    DrawPlasmaFrame();
    auto frame2 = Screen();
    for (int i = 0; i < 8; ++i) {
        // Offset 70 * 320 + 100 is the window's top-left pixel; the two frames differ there, so
        // each call advances the animation.
        EXPECT_EQ(frame1[70 * 320 + 100 + i], first[i]) << i;
        EXPECT_EQ(frame2[70 * 320 + 100 + i], second[i]) << i;
    }
    for (int i = 0; i < 300; ++i) DrawPlasmaFrame();
    auto fb = Screen();
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            bool inside = x >= 100 && x <= 200 && y >= 70 && y <= 150;
            if (!inside) {
                ASSERT_EQ(fb[y * 320 + x], 0) << x << "," << y;
            }
        }
    }
}

// ReferencePlasma draws the same frames with a plain loop. Frames 256 to 511 must repeat frames 0
// to 255, and since all 256 of the first period differ, the period is exactly 256 and not a
// divisor of it.
TEST_F(GraphicsTest, FramesAreBitIdenticalToThePlainLoopAndRepeatEvery256) {
    SetGraphicsMode();
    BuildPlasmaTables();
    std::vector<uint8_t> reference(65536, 0);
    ReferencePlasma plain;
    std::vector<std::vector<uint8_t>> period;
    for (int n = 0; n < 512; ++n) {
        DrawPlasmaFrame();
        plain.Frame(reference.data());
        auto frame = Screen();
        ASSERT_EQ(frame, reference) << "frame " << n;
        if (n < 256) {
            period.push_back(frame);
        } else {
            ASSERT_EQ(frame, period[n - 256]) << "frame " << n;
        }
    }
    std::set<std::vector<uint8_t>> distinct(period.begin(), period.end());
    EXPECT_EQ(distinct.size(), 256u);
}

// With a key already waiting, one frame is drawn before the scene ends, and the key is left in the
// keyboard buffer.
TEST(PlasmaScene, KeyAlreadyWaitingGivesExactlyOneFrame) {
    ShowRun run;
    run.AddDataFiles();
    run.key_first = true;
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.Of("frame").size(), 1u);
    EXPECT_EQ(run.pc->GetKeyboard().Count(), 1u);  // never read
}

// A key at 1000 ms allows about 70 frames. Each gap is 14285 or 14286 µs, the refresh period at 70
// Hz (1000000 / 70 = 14285.7), so exactly one frame is drawn per refresh.
TEST(PlasmaScene, RunsAFrameARefreshUntilTheKey) {
    ShowRun run;
    run.AddDataFiles();
    run.key_at_ms = 1000;
    EXPECT_EQ(run.Run(), 0);
    auto frames = run.Of("frame");
    ASSERT_GT(frames.size(), 60u);
    EXPECT_LT(frames.size(), 75u);
    for (size_t i = 1; i < frames.size(); ++i) {
        uint64_t gap = frames[i].t_us - frames[i - 1].t_us;
        EXPECT_GE(gap, 14285u);
        EXPECT_LE(gap, 14286u);
    }
}

// --- pictures --------------------------------------------------------------------------------

struct PictureRun : ShowRun {
    // The key is waiting from the start, so the plasma ends after one frame and the picture scenes
    // follow at once.
    PictureRun() {
        AddDataFiles();
        key_first = true;
    }
    // Keeps the recorded "dac" events for one palette entry, in the order they were recorded.
    std::vector<Event> DacOf(int index) const {
        std::vector<Event> out;
        for (const Event& e : Of("dac"))
            if (e.index == index) out.push_back(e);
        return out;
    }
};

// A picture of all 7s makes entry 7 the only colour on screen. Entry 7 is expected to be written
// 129 times: one blackout, 64 steps up and 64 down. For example, the first step down comes 64 * 50
// ms + 1000 ms = 4.2 s after the first step up.
TEST(PictureScenes, AllSevenPictureFadesFromBlackToWhiteAndBackWithItsTiming) {
    PictureRun run;
    run.directory.Put("grimvaul.001", std::vector<uint8_t>(64000, 7));
    std::vector<uint8_t> fb_after_first;
    // Captures the framebuffer at the first refresh on which entry 7 is full white.
    run.on_refresh = [&](machine::Machine& m) {
        // During the hold at full white the first picture is whole on screen.
        if (fb_after_first.empty() && m.GetVga().Dac()[7] == machine::DacColor{63, 63, 63}) {
            fb_after_first.assign(m.GetVga().Framebuffer(), m.GetVga().Framebuffer() + 65536);
        }
    };
    EXPECT_EQ(run.Run(), 0);
    auto dac7 = run.DacOf(7);
    ASSERT_EQ(dac7.size(), 1u + 64 + 64);
    EXPECT_EQ(dac7[0].color.r, 0);  // blacked out before the file is read
    for (int level = 0; level < 64; ++level) {
        const Event& up = dac7[1 + level];
        const Event& down = dac7[65 + level];
        EXPECT_EQ(up.color, (machine::DacColor{uint8_t(level), uint8_t(level), uint8_t(level)}));
        EXPECT_EQ(down.color.r, 63 - level);
        EXPECT_EQ(up.t_us - dac7[1].t_us, uint64_t(level) * 50000);
        // After the ramp up: the 1000 ms hold, then 50 ms steps down.
        EXPECT_EQ(down.t_us - dac7[1].t_us, 64u * 50000 + 1000000 + uint64_t(level) * 50000);
    }
    ASSERT_FALSE(fb_after_first.empty());
    EXPECT_EQ(fb_after_first[0], 0);  // the top-left pixel is never written
    // Offsets 1 to 63999 all hold 7; together with offset 64000 below, this places all 64000 file
    // bytes one byte further on.
    EXPECT_EQ(std::count(fb_after_first.begin() + 1, fb_after_first.begin() + 64000, 7), 63999);
    EXPECT_EQ(fb_after_first[64000], 7);  // the last byte, past the visible screen
}

// A 34000-byte picture of 249 is drawn over a full picture of 33, and fb keeps the last refresh
// seen in graphics mode.
TEST(PictureScenes, SecondPictureCoversTheUpperPartAndFadesThroughReds) {
    PictureRun run;
    run.directory.Put("grimvaul.001", std::vector<uint8_t>(64000, 33));
    std::vector<uint8_t> second(34000, 249);
    run.directory.Put("grimvaul.002", second);
    std::vector<uint8_t> fb;
    run.on_refresh = [&](machine::Machine& m) {
        if (m.GetVga().InGraphicsMode())
            fb.assign(m.GetVga().Framebuffer(), m.GetVga().Framebuffer() + 65536);
    };
    EXPECT_EQ(run.Run(), 0);
    ASSERT_EQ(fb.size(), 65536u);
    // The same one-byte shift applies: the file's last byte, 33999, lands at offset 34000, which
    // is 106 * 320 + 80.
    EXPECT_EQ(fb[106 * 320 + 80], 249);  // offset 34000: row 106, column 80
    EXPECT_EQ(fb[106 * 320 + 81], 33);
    EXPECT_EQ(fb[107 * 320], 33);
    EXPECT_EQ(fb[0], 0);
    auto dac249 = run.DacOf(249);
    ASSERT_EQ(dac249.size(), 1u + 128);
    EXPECT_EQ(dac249[64].color.r, 63);
    EXPECT_EQ(dac249[65].color.r, 63);  // set twice: 200 ms of full red
    EXPECT_EQ(dac249[65].t_us - dac249[64].t_us, 100000u);
    EXPECT_EQ(dac249[128].color.r, 0);
    // Every write of entry 249 has green and blue at 0, so the whole fade is in reds.
    for (const Event& e : dac249) EXPECT_EQ(e.color.g + e.color.b, 0);
    // Between the scenes: the first scene's last 50 ms step, then one second.
    auto dac7 = run.DacOf(7);
    EXPECT_EQ(dac249[0].t_us - dac7.back().t_us, 50000u + 1000000u);
}

// The byte pattern i * 7 + i / 320 changes from byte to byte and from row to row, so a copy that
// is shifted or in the wrong order would show up.
TEST(PictureScenes, LongerFileIsShownAsItsFirstBytes) {
    PictureRun run;
    std::vector<uint8_t> longer(70000);
    for (size_t i = 0; i < longer.size(); ++i) longer[i] = uint8_t(i * 7 + i / 320);
    run.directory.Put("grimvaul.001", longer);
    std::vector<uint8_t> fb;
    run.on_refresh = [&](machine::Machine& m) {
        // Offset 64000 receives file byte 63999, which the pattern makes 192 (448192 mod 256); a
        // nonzero byte there means the whole picture has been written.
        if (fb.empty() && m.GetVga().InGraphicsMode() && m.GetVga().Framebuffer()[64000] != 0)
            fb.assign(m.GetVga().Framebuffer(), m.GetVga().Framebuffer() + 65536);
    };
    EXPECT_EQ(run.Run(), 0);
    ASSERT_FALSE(fb.empty());
    for (size_t k = 1; k <= 64000; ++k) ASSERT_EQ(fb[k], longer[k - 1]) << k;
    // Nothing past the first 64000 bytes of the file reaches the screen.
    EXPECT_EQ(fb[64001], 0);
}

// In each case the run's exit code equals the number in the report. The last case is only one byte
// short of the 34000-byte second picture and still fails, so every byte must be present.
TEST(PictureScenes, FileFailuresEndTheShowWithTheReportOverGraphics) {
    const struct {
        const char* what;
        std::function<void(machine::MemoryDirectory&)> change;
        int code;
        const char* report;
    } cases[] = {
        {"first missing", [](auto& d) { d.Remove("grimvaul.001"); }, 2,
         "Runtime error 002 at 0001:0001.\r\n"},
        {"first read-only", [](auto& d) { d["grimvaul.001"].read_only = true; }, 5,
         "Runtime error 005 at 0001:0001.\r\n"},
        {"first short", [](auto& d) { d["grimvaul.001"].bytes.resize(1000); }, 100,
         "Runtime error 100 at 0001:0002.\r\n"},
        {"second missing", [](auto& d) { d.Remove("grimvaul.002"); }, 2,
         "Runtime error 002 at 0001:0003.\r\n"},
        {"second short", [](auto& d) { d["grimvaul.002"].bytes.resize(33999); }, 100,
         "Runtime error 100 at 0001:0004.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PictureRun run;
        c.change(run.directory);
        EXPECT_EQ(run.Run(), c.code);
        EXPECT_EQ(run.stdout_text, c.report);
        EXPECT_TRUE(run.pc->GetVga().InGraphicsMode());
        // Drawn from the top-left over the graphics in the 8 x 8 font.
        const uint8_t* fb = run.pc->GetVga().Framebuffer();
        // The report "Runtime error 002 at 0001:0001." is 31 characters long, which sets the 31 *
        // 8 pixel width scanned in the top 8 rows. Counting more than 100 pixels in the teletype
        // colour shows that the text was drawn over the picture in graphics mode.
        uint8_t ink = run.pc->TeletypeColor();
        int lit = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 31 * 8; ++x) lit += fb[y * 320 + x] == ink;
        EXPECT_GT(lit, 100);
    }
}

// Reading stops after 20000 bytes, which, with the one-byte shift, fill offsets 1 to 20000. Offset
// 320 * 20 + 5 lies below the 8 rows of the report, so it still holds a picture byte.
TEST(PictureScenes, ShortFileLeavesWhatWasReadOnScreen) {
    PictureRun run;
    run.directory.Put("grimvaul.001", std::vector<uint8_t>(20000, 99));
    EXPECT_EQ(run.Run(), 100);
    const uint8_t* fb = run.pc->GetVga().Framebuffer();
    EXPECT_EQ(fb[20000], 99);
    EXPECT_EQ(fb[20001], 0);
    EXPECT_EQ(fb[320 * 20 + 5], 99);  // below the report, the picture as far as it was read
}

}  // namespace
