// The VGA's character generator fonts, code page 437 order, one byte a row, bit 7 leftmost.
// Converted at build time from Debian's VGA console fonts.
#pragma once

#include <cstdint>

namespace machine {

extern const uint8_t kRomFont8x8[256][8];
extern const uint8_t kRomFont8x16[256][16];

}  // namespace machine
