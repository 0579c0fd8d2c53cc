// The plasma frame written out pixel by pixel, the plain way: what the show's own frame must
// equal, byte for byte, and what the benchmark measures it against.
#pragma once

#include <cstdint>

#include "graphics/graphics.h"

namespace testing_support {

struct ReferencePlasma {
    uint8_t a = 0, b = 0;  // the two phases, as the show's start from zero

    // Draws the next frame into `screen` (segment A000h's 65536 bytes).
    void Frame(uint8_t* screen) {
        a = uint8_t(a - 2);
        b = uint8_t(b + 1);
        uint8_t row_phase = b;
        for (uint16_t y = 70; y <= 150; ++y) {
            row_phase = uint8_t(row_phase + 2);
            uint8_t p = IndexWave[uint8_t(a + y)];
            uint8_t q = IndexWave[row_phase];
            for (uint16_t x = 100; x <= 200; ++x) {
                uint8_t color = uint8_t(ColorWave[q + y] + ColorWave[q + p]);
                screen[y * 320 + x] = color;
                p = uint8_t(p + (color < 128 ? 1 : 2));
                q = uint8_t(q + 1);
            }
        }
    }
};

}  // namespace testing_support
