// What a VGA monitor would show, as pictures: mode 13h as 320 x 200 through the DAC, and the
// text mode as 720 x 400 (80 x 25 cells of 9 x 16 pixels) in the 16 text colours.
#pragma once

#include "host/screen/picture.h"
#include "machine/text_screen.h"
#include "machine/vga.h"

namespace host {

RgbImage RenderGraphics(const machine::Vga& vga);

// The 16 text colours as 0xRRGGBB, in attribute order (0 black, 1 blue, ... 15 white).
extern const uint32_t kTextPalette[16];

// The VGA blinks the cursor from its refresh count: 16 refreshes on, 16 off.
constexpr uint64_t kCursorBlinkRefreshes = 16;
// Whether the cursor shows at machine time t_us.
bool CursorOnAt(uint64_t t_us);

// The text screen as indices into kTextPalette (its palette holds those 16 colours first).
// cursor_on: the cursor's blink phase (drawn as the two-line underline of the VGA).
IndexedFrame RenderTextIndices(const machine::TextScreen& screen, bool cursor_on);
// The same in RGB.
RgbImage RenderText(const machine::TextScreen& screen, bool cursor_on);

// An indexed picture in RGB, through its palette.
RgbImage ToRgb(const IndexedFrame& frame);

}  // namespace host
