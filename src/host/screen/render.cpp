/*
 * Turns the VGA's state into pictures: mode 13h framebuffer bytes through the palette into RGB,
 * and the text screen into palette indices drawn from the 8x16 ROM font in 9 x 16 cells.
 * RenderText chains RenderTextIndices into ToRgb, so both kinds of text picture share one
 * rasterisation. CursorOnAt gives the blink phase that callers pass in as cursor_on.
 */
#include "host/screen/render.h"

#include <algorithm>
#include <iterator>

#include "machine/clock.h"
#include "machine/rom_font.h"

namespace host {

const uint32_t kTextPalette[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                   0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                   0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

RgbImage RenderGraphics(const machine::Vga& vga) {
    RgbImage image;
    image.width = machine::kGraphicsWidth;
    image.height = machine::kGraphicsHeight;
    image.rgb.resize(size_t(image.width) * image.height * 3);
    const auto palette = vga.Palette32();
    const uint8_t* fb = vga.Framebuffer();
    // Each visible byte is one pixel's palette index in row-major order, so byte i fills rgb[3i]
    // to rgb[3i + 2].
    for (uint32_t i = 0; i < machine::kVisibleBytes; ++i) {
        uint32_t c = palette[fb[i]];
        image.rgb[i * 3] = uint8_t(c >> 16);
        image.rgb[i * 3 + 1] = uint8_t(c >> 8);
        image.rgb[i * 3 + 2] = uint8_t(c);
    }
    return image;
}

bool CursorOnAt(uint64_t t_us) {
    // Integer division groups refreshes into blocks of kCursorBlinkRefreshes, and even blocks are
    // on. For example, refresh 40 / 16 = 2 is even, so the cursor shows; refresh 20 / 16 = 1 is
    // odd, so it is hidden.
    return (machine::RefreshIndexAt(t_us) / kCursorBlinkRefreshes) % 2 == 0;
}

IndexedFrame RenderTextIndices(const machine::TextScreen& screen, bool cursor_on) {
    constexpr int kCellW = 9, kCellH = 16;
    IndexedFrame frame;
    frame.width = machine::kTextColumns * kCellW;
    frame.height = machine::kTextRows * kCellH;
    // Only the first 16 palette entries are filled and the rest stay 0. Only indices 0-15 are ever
    // written to pixels.
    std::copy(std::begin(kTextPalette), std::end(kTextPalette), frame.palette.begin());
    frame.pixels.resize(size_t(frame.width) * frame.height);
    for (int row = 0; row < machine::kTextRows; ++row) {
        for (int column = 0; column < machine::kTextColumns; ++column) {
            const machine::TextCell& cell = screen.At(row, column);
            const uint8_t fg = cell.attr & 0x0F;
            // Bit 7 is left out, so backgrounds only ever use colours 0-7.
            const uint8_t bg = (cell.attr >> 4) & 0x07;
            bool cursor_here =
                cursor_on && row == screen.CursorRow() && column == screen.CursorColumn();
            for (int y = 0; y < kCellH; ++y) {
                uint8_t bits = machine::kRomFont8x16[cell.ch][y];
                // The ninth column repeats the eighth for the line-drawing characters
                // C0h-DFh, so their lines join; elsewhere it is background.
                bool ninth = (cell.ch >= 0xC0 && cell.ch <= 0xDF) && (bits & 1);
                // Rows 14 and 15 of the 16-row cell are drawn in the foreground colour across all
                // nine columns.
                bool underline = cursor_here && y >= 14;
                uint8_t* out =
                    &frame.pixels[size_t(row * kCellH + y) * frame.width + column * kCellW];
                for (int x = 0; x < kCellW; ++x) {
                    bool on = x < 8 ? (bits & (0x80 >> x)) != 0 : ninth;
                    out[x] = (on || underline) ? fg : bg;
                }
            }
        }
    }
    return frame;
}

RgbImage ToRgb(const IndexedFrame& frame) {
    RgbImage image;
    image.width = frame.width;
    image.height = frame.height;
    image.rgb.resize(frame.pixels.size() * 3);
    uint8_t* out = image.rgb.data();
    // Each index looks up its 0xRRGGBB entry, which is split into three bytes, red first.
    for (uint8_t index : frame.pixels) {
        const uint32_t c = frame.palette[index];
        *out++ = uint8_t(c >> 16);
        *out++ = uint8_t(c >> 8);
        *out++ = uint8_t(c);
    }
    return image;
}

RgbImage RenderText(const machine::TextScreen& screen, bool cursor_on) {
    return ToRgb(RenderTextIndices(screen, cursor_on));
}

}  // namespace host
