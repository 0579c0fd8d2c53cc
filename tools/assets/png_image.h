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

// False, with what is wrong (naming the file) in `error`, when it can't be read.
bool ReadPng(const std::string& path, RgbImage& image, std::string& error);

// The image resampled to `width` x `height` with a Lanczos filter (libswscale).
// False with the reason when libswscale can't do it.
bool Resized(const RgbImage& image, int width, int height, RgbImage& out, std::string& error);

}  // namespace assets
