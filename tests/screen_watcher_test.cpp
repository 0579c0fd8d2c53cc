// The screen watcher: what every host and recorder output asks before drawing again.
#include <gtest/gtest.h>

#include "host/screen/watcher.h"
#include "machine/text_screen.h"
#include "machine/vga.h"

namespace {

TEST(ScreenWatcher, GraphicsChangeWithAnyByteOrColour) {
    machine::Vga vga;
    vga.SetMode(0x13);
    host::ScreenWatcher watcher;
    EXPECT_TRUE(watcher.GraphicsChanged(vga)) << "the first look is a change";
    EXPECT_FALSE(watcher.GraphicsChanged(vga));

    vga.Write(63999, 5);  // the last visible byte
    EXPECT_TRUE(watcher.GraphicsChanged(vga));
    EXPECT_FALSE(watcher.GraphicsChanged(vga));

    vga.Write(64000, 9);  // beyond what the monitor shows
    EXPECT_FALSE(watcher.GraphicsChanged(vga));

    vga.PortWrite(machine::kDacWriteIndexPort, 200);  // a colour, even one not on screen
    for (int i = 0; i < 3; ++i) vga.PortWrite(machine::kDacDataPort, 63);
    EXPECT_TRUE(watcher.GraphicsChanged(vga));
    EXPECT_FALSE(watcher.GraphicsChanged(vga));

    watcher.Forget();
    EXPECT_TRUE(watcher.GraphicsChanged(vga));
}

TEST(ScreenWatcher, TextChangesWithTheScreenAndTheDrawnCursor) {
    machine::TextScreen text;
    host::ScreenWatcher watcher;
    EXPECT_TRUE(watcher.TextChanged(text, false));
    EXPECT_FALSE(watcher.TextChanged(text, false));

    text.SetCell(0, 0, {'A', 0x1E});
    EXPECT_TRUE(watcher.TextChanged(text, false));

    EXPECT_TRUE(watcher.TextChanged(text, true)) << "the cursor blinks on";
    EXPECT_FALSE(watcher.TextChanged(text, true));
    EXPECT_TRUE(watcher.TextChanged(text, false)) << "and off";

    machine::TextScreen other;  // another screen is another picture, whatever its counter
    EXPECT_TRUE(watcher.TextChanged(other, false));
}

TEST(ScreenWatcher, ASwitchOfModeIsAChange) {
    machine::Vga vga;
    machine::TextScreen text;
    host::ScreenWatcher watcher;
    vga.SetMode(0x13);
    EXPECT_TRUE(watcher.GraphicsChanged(vga));
    EXPECT_TRUE(watcher.TextChanged(text));
    EXPECT_TRUE(watcher.GraphicsChanged(vga)) << "the same framebuffer, shown again";
}

}  // namespace
