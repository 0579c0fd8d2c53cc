// The text screen's change counter: every way of writing to the screen moves it, since the
// hosts redraw only when it has.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/text_screen.h"

namespace {

// A label for the failure message, paired with one action on a screen.
struct Write {
    std::string name;
    std::function<void(machine::TextScreen&)> act;
};

TEST(TextScreenGeneration, EveryWriteMovesTheCounter) {
    const std::vector<Write> writes = {
        {"Clear", [](machine::TextScreen& s) { s.Clear(0x1E); }},
        {"SetCell",
         [](machine::TextScreen& s) {
             s.SetCell(3, 4, {'x', 0x4F});
         }},
        {"SetCursor", [](machine::TextScreen& s) { s.SetCursor(10, 20); }},
        {"ScrollUp", [](machine::TextScreen& s) { s.ScrollUp(0x07); }},
        {"Put a character", [](machine::TextScreen& s) { s.Put('A', 0x07); }},
        {"Put keeping the attribute", [](machine::TextScreen& s) { s.Put('B', 0x07, true); }},
        {"Put CR", [](machine::TextScreen& s) { s.Put('\r', 0x07); }},
        {"Put LF", [](machine::TextScreen& s) { s.Put('\n', 0x07); }},
        {"Put BS", [](machine::TextScreen& s) { s.Put('\b', 0x07); }},
    };
    // Each write gets a fresh screen, so a missed counter move can't be hidden by a write tested
    // before it.
    for (const Write& write : writes) {
        machine::TextScreen screen;
        // The cursor starts away from row and column 0, so BS and CR have room to move it and
        // SetCursor(10, 20) is a real change.
        screen.SetCursor(5, 5);
        // The counter is read after the setup, so only the write under test can move it past this
        // value.
        const uint64_t before = screen.Generation();
        write.act(screen);
        EXPECT_GT(screen.Generation(), before) << write.name;
    }
}

TEST(TextScreenGeneration, SetCellPutsTheCellAndLeavesTheCursor) {
    machine::TextScreen screen;
    screen.SetCursor(2, 7);
    // The cell is far from the cursor at 2,7, so a SetCell that moved the cursor would fail the
    // checks below.
    screen.SetCell(24, 79, {0xDB, 0x9C});
    EXPECT_EQ(screen.At(24, 79), (machine::TextCell{0xDB, 0x9C}));
    EXPECT_EQ(screen.CursorRow(), 2);
    EXPECT_EQ(screen.CursorColumn(), 7);
}

}  // namespace
