// The decoders behind ReadImage, one a format, each over the whole file in memory. Each says
// what is wrong in `what` (without the file's name, which the caller adds) and checks the
// picture's size with ImageSizeAllowed before it decodes a pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assets/image_file.h"

namespace assets {

using FileBytes = std::vector<uint8_t>;

bool DecodePng(const FileBytes& file, RgbImage& image, std::string& what);
bool DecodeJpeg(const FileBytes& file, RgbImage& image, std::string& what);
bool DecodeGif(const FileBytes& file, RgbImage& image, std::string& what);
bool DecodeWebp(const FileBytes& file, RgbImage& image, std::string& what);
bool DecodeBmp(const FileBytes& file, RgbImage& image, std::string& what);

// False, with the picture's size and the limit it passes in `what`, for a picture that has no
// pixels or is larger than ReadImage reads.
bool ImageSizeAllowed(int64_t width, int64_t height, std::string& what);

// Sets `image` to `width` x `height` of black.
void AllocateImage(RgbImage& image, int width, int height);

// An RGBA pixel composited over black.
inline void PutOverBlack(const uint8_t* rgba, uint8_t* rgb) {
    const unsigned alpha = rgba[3];
    for (int ch = 0; ch < 3; ++ch) rgb[ch] = uint8_t((rgba[ch] * alpha + 127) / 255);
}

}  // namespace assets
