// Reading a PNG of any colour type into plain 8-bit RGB, for the picture converter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace assets {

struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, transparent pixels composited over black

    const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// Pictures larger than this either way are refused before any pixel is decoded.
constexpr int kLargestPngSide = 16384;

// Throws std::runtime_error with a message that names the file.
RgbImage ReadPng(const std::string& path);

// The image resampled to `width` x `height` with a Lanczos filter (libswscale).
RgbImage Resized(const RgbImage& image, int width, int height);

}  // namespace assets
