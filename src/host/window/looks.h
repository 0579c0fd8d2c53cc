// The window's looks: how the monitor's picture is put on a modern screen.
//
//   sharp    the largest 4:3 picture that fits, scaled sharply (see monitor_layout.h)
//   integer  the largest whole multiple of 320 x 240 that fits, with wider bars: every
//            picture pixel gets the same number of screen pixels across
//   crt      sharp, with scanlines and a slight glow, as a tube's beam drew it
//
// Both ways of drawing (SDL's renderer, and the CPU scaler where there is no GPU) use what is
// here, so the looks are the same on either. The glow is worked out on the picture itself
// (64000 pixels in mode 13h), before scaling; the scanlines are a brightness for each row of
// the window, a multiply per pixel on the CPU and a modulating texture on the GPU. Neither
// adds more than a few percent of a core.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "host/common/monitor_layout.h"

namespace host {

enum class Look { kSharp, kInteger, kCrt };

const char* LookName(Look look);
// "sharp", "integer" or "crt"; nothing for anything else.
std::optional<Look> LookNamed(std::string_view name);
// F10's order: sharp, integer, crt, sharp...
Look NextLook(Look look);

// Where the picture goes in a window of `width` x `height`.
Rect LookArea(Look look, int width, int height);

// The crt look's glow: each pixel lit a little by its neighbours' light (a 3 x 3 blur of the
// picture, screened over it at a quarter of its strength). `out` gets w x h pixels.
void AddGlow(const std::vector<uint32_t>& in, int w, int h, std::vector<uint32_t>& out);

// The crt look's scanlines: the brightness of each of the `area_h` window rows that show
// `source_h` picture rows, out of 256. Each picture row is one sweep of the beam, brightest
// in its middle; where a row gets fewer than three window rows the lines fade out rather
// than beat against the window's rows.
std::vector<uint16_t> ScanlineGains(int area_h, int source_h);

}  // namespace host
