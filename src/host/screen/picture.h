// The two kinds of picture the hosts pass around: 8-bit RGB, and palette indices with their
// 256 colours (what the VGA itself holds, and what a GIF stores).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace host {

// An 8-bit RGB image, rows top to bottom.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3
};

// Palette indices, rows top to bottom, and the colour of each index.
struct IndexedFrame {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;          // width * height palette indices
    std::array<uint32_t, 256> palette{};  // 0xRRGGBB
    bool operator==(const IndexedFrame&) const = default;
};

}  // namespace host
