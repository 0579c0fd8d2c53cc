// What the picture converter tells the user beyond the picture itself: how well the palette
// holds its colours, how much of it fades, whether the options fit the file's name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/image_file.h"
#include "assets/picture_place.h"

namespace assets {

struct ColourCheck {
    const RgbImage* screen = nullptr;               // the picture as placed, before mapping
    const std::vector<uint8_t>* fading = nullptr;   // one flag a screen pixel
    const std::vector<uint8_t>* indices = nullptr;  // the palette entry of each screen pixel
    const std::array<std::array<uint8_t, 3>, 256>* palette = nullptr;  // as shown, 8-bit
    ScreenArea area;                                                   // where the picture lies
    size_t bytes = 0;  // the file's length: screen offsets 1..bytes are its pixels
};

struct ColourVerdict {
    double mean_error = 0;  // mean colour (not lightness) difference of 8 x 8 blocks, OKLab
    std::string advice;     // empty when the palette holds the picture's colours well enough
};

// Above this mean difference the picture's colours are plainly not what the user sees: an
// orange is a green or a blue. (A picture in the palette's own blues and sea greens stays well
// below it; a sunset or a red logo is far above.)
constexpr double kColourErrorWarned = 0.06;

ColourVerdict CheckColours(const ColourCheck& check);

// The warning for a picture most of whose pixels fade.
std::string FadeShareAdvice(const std::string& path, size_t fading, size_t bytes);

}  // namespace assets
