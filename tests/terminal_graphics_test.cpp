// Mode 13h on a terminal: what the terminal is taken to be, the colours chosen for it, and
// that a frame sends only what changed.
#include "host/terminal/graphics.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "machine/vga.h"

namespace {

using host::TerminalCaps;

TEST(TerminalCaps, TheTerminalsAnswersSayWhatItDraws) {
    const struct {
        const char* what;
        std::string reply;
        bool complete;
        TerminalCaps::Pixels pixels;
        int cell_w, cell_h;
    } cases[] = {
        {"xterm -ti vt340", "\x1b[?63;1;2;4;6;9;15;16;22;28c", true, TerminalCaps::Pixels::kSixel,
         0, 0},
        {"no sixel", "\x1b[?62;1;6;22c", true, TerminalCaps::Pixels::kCells, 0, 0},
        {"attribute 44 is not 4", "\x1b[?64;44c", true, TerminalCaps::Pixels::kCells, 0, 0},
        {"kitty, then its attributes", "\x1b_Gi=31;OK\x1b\\\x1b[?62;c", true,
         TerminalCaps::Pixels::kKitty, 0, 0},
        {"cell size", "\x1b[6;13;6t\x1b[?63;4c", true, TerminalCaps::Pixels::kSixel, 6, 13},
        {"still arriving", "\x1b[?63;1;", false, TerminalCaps::Pixels::kCells, 0, 0},
        {"nothing yet", "", false, TerminalCaps::Pixels::kCells, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalCaps caps;
        EXPECT_EQ(host::ReadCapsReply(c.reply, caps), c.complete);
        EXPECT_EQ(caps.pixels, c.pixels);
        EXPECT_EQ(caps.cell_width_px, c.cell_w);
        EXPECT_EQ(caps.cell_height_px, c.cell_h);
    }
}

TEST(TerminalCaps, TheEnvironmentSaysHowManyColours) {
    using C = TerminalCaps::Colors;
    using P = TerminalCaps::Pixels;
    const struct {
        const char *colorterm, *term, *kitty, *forced;
        C colors;
        P pixels;
    } cases[] = {
        {"truecolor", "xterm-256color", nullptr, nullptr, C::kTrue, P::kCells},
        {nullptr, "tmux-256color", nullptr, nullptr, C::k240, P::kCells},
        {nullptr, "screen", nullptr, nullptr, C::k240, P::kCells},  // tmux's default TERM
        {nullptr, "linux", nullptr, nullptr, C::k16, P::kCells},
        {nullptr, "vt100", nullptr, nullptr, C::k8, P::kCells},
        {nullptr, "xterm-kitty", nullptr, nullptr, C::k240, P::kKitty},
        {"truecolor", "xterm", "1", nullptr, C::kTrue, P::kKitty},
        {"truecolor", "xterm", nullptr, "16", C::k16, P::kCells},
        {nullptr, "xterm", nullptr, "sixel", C::k240, P::kSixel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + (c.forced ? c.forced : ""));
        TerminalCaps caps = host::CapsFromEnvironment(c.colorterm, c.term, c.kitty, c.forced);
        EXPECT_EQ(caps.colors, c.colors);
        EXPECT_EQ(caps.pixels, c.pixels);
    }
}

// A VGA in mode 13h with the plasma's blue ramp in its DAC.
machine::Vga PlasmaVga() {
    machine::Vga vga;
    vga.SetMode(0x13);
    vga.PortWrite(0x3C8, 0);
    for (int i = 0; i < 256; ++i) {
        vga.PortWrite(0x3C9, uint8_t(i / 20));
        vga.PortWrite(0x3C9, uint8_t(i / 10));
        vga.PortWrite(0x3C9, uint8_t(i / 3));
    }
    return vga;
}

// The xterm colour `index` (16-255) as r, g, b.
void XtermRgb(int index, int& r, int& g, int& b) {
    if (index >= 232) {
        r = g = b = 8 + 10 * (index - 232);
        return;
    }
    auto level = [](int l) { return l == 0 ? 0 : 55 + 40 * l; };
    index -= 16;
    r = level(index / 36), g = level(index / 6 % 6), b = level(index % 6);
}

TEST(TerminalPicture, In256ColoursTheBlueRampStaysBlue) {
    // Without 24-bit colour the blues of the plasma and the pictures' navy sky must not turn
    // grey or cyan: each shade is drawn with cube colours whose blue leads.
    TerminalCaps caps;
    caps.colors = TerminalCaps::Colors::k240;
    for (int shade : {40, 60, 90, 120, 150, 180}) {
        SCOPED_TRACE(shade);
        machine::Vga vga = PlasmaVga();
        std::fill(vga.Segment(), vga.Segment() + machine::kVisibleBytes, uint8_t(shade));
        host::TerminalPicture picture(caps);
        picture.Resize(80, 24);
        std::string out;
        picture.Draw(vga, out);
        std::set<int> used;
        std::regex color("[34]8;5;([0-9]+)");
        for (std::sregex_iterator it(out.begin(), out.end(), color), end; it != end; ++it) {
            used.insert(std::stoi((*it)[1]));
        }
        ASSERT_FALSE(used.empty());
        for (int index : used) {
            int r, g, b;
            XtermRgb(index, r, g, b);
            EXPECT_GE(index, 16) << "a system colour, which each theme paints its own way";
            EXPECT_GT(b, r) << index;
            EXPECT_GT(b, g) << index;
        }
    }
}

TEST(TerminalPicture, AFrameSendsOnlyWhatChanged) {
    TerminalCaps cells;
    cells.colors = TerminalCaps::Colors::kTrue;
    TerminalCaps sixel = cells;
    sixel.pixels = TerminalCaps::Pixels::kSixel;
    sixel.cell_width_px = 6;
    sixel.cell_height_px = 13;
    for (const TerminalCaps& caps : {cells, sixel}) {
        SCOPED_TRACE(caps.pixels == TerminalCaps::Pixels::kSixel ? "sixel" : "cells");
        machine::Vga vga = PlasmaVga();
        for (uint32_t i = 0; i < machine::kVisibleBytes; ++i) vga.Segment()[i] = uint8_t(i % 97);
        host::TerminalPicture picture(caps);
        picture.Resize(100, 34);
        std::string whole, again, small;
        picture.Draw(vga, whole);
        picture.Draw(vga, again);
        EXPECT_EQ(again, "");
        // A few pixels in the middle of the screen.
        for (int y = 98; y < 102; ++y) {
            for (int x = 158; x < 162; ++x) vga.Segment()[y * 320 + x] = 200;
        }
        picture.Draw(vga, small);
        EXPECT_NE(small, "");
        EXPECT_LT(small.size() * 20, whole.size());
        // It starts where the change is, not at the picture's corner.
        std::smatch at;
        ASSERT_TRUE(std::regex_search(small, at, std::regex("\x1b\\[([0-9]+);([0-9]+)H")));
        EXPECT_GT(std::stoi(at[1]), picture.Top() + 1);
        EXPECT_GT(std::stoi(at[2]), picture.Left() + 1);
        // A new palette is a new picture.
        std::string recoloured;
        vga.PortWrite(0x3C8, 5);
        vga.PortWrite(0x3C9, 63), vga.PortWrite(0x3C9, 0), vga.PortWrite(0x3C9, 0);
        picture.Draw(vga, recoloured);
        EXPECT_NE(recoloured, "");
    }
}

TEST(TerminalPicture, PixelsAreFourToThreeOnWholeCellsAboveTheLastRow) {
    TerminalCaps caps;
    caps.pixels = TerminalCaps::Pixels::kSixel;
    caps.cell_width_px = 6;
    caps.cell_height_px = 13;
    host::TerminalPicture picture(caps);
    picture.Resize(100, 34);
    const double w = picture.Width() * 6.0, h = picture.Height() * 13.0;
    EXPECT_NEAR(w / h, 4.0 / 3.0, 0.03);
    // The row below the image's last pixel is still on the screen: drawing it never scrolls.
    machine::Vga vga = PlasmaVga();
    std::string out;
    picture.Draw(vga, out);
    // One image as wide as the picture and a whole number of six-pixel bands tall.
    std::smatch raster;
    ASSERT_TRUE(std::regex_search(out, raster, std::regex("\"1;1;([0-9]+);([0-9]+)")));
    EXPECT_EQ(std::stoi(raster[1]), picture.Width() * 6);
    EXPECT_EQ(std::stoi(raster[2]) % 6, 0);
    EXPECT_GE(std::stoi(raster[2]), picture.Height() * 13);
    const int last_row = (picture.Top() * 13 + std::stoi(raster[2]) - 1) / 13;
    EXPECT_LT(last_row + 1, 34);
}

}  // namespace
