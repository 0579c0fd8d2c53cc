// Mapping a picture's colours onto the show's palette, with dithering.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "assets/image_file.h"

namespace assets {

// Each pixel of `image` becomes the index of a palette entry that `usable` allows, except the
// pixels that `fading` marks, which become `fade_index` and take no part in the dithering.
// `palette` holds the entries' colours as shown on an 8-bit display.
struct RemapInput {
    const RgbImage* image = nullptr;
    const std::vector<uint8_t>* fading = nullptr;  // one flag a pixel
    uint8_t fade_index = 0;
    std::array<std::array<uint8_t, 3>, 256> palette{};
    std::array<bool, 256> usable{};
};

std::vector<uint8_t> Remap(const RemapInput& input);

// A colour in OKLab, the perceptual space the mapping works in.
struct Lab {
    float l, a, b;
};
// sRGB components in 0..1 made linear, and linear RGB in OKLab.
float LinearOf(uint8_t v);
Lab OklabOfLinear(float r, float g, float b);

}  // namespace assets
