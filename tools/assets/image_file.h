// Reading a user's picture file (PNG, JPEG, GIF, WebP or BMP, told apart by their first bytes,
// never by the name) into plain 8-bit RGB, and resampling it, for the picture converter.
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

// What is read: a picture of at most this many pixels a side and this many in all (300 MB as
// RGB), in a file of at most this many bytes. Anything larger is refused, saying its size and
// the limit, before any pixel is decoded.
constexpr int64_t kLargestSide = 1000000;
constexpr int64_t kLargestPixels = 100000000;
constexpr int64_t kLargestFileBytes = int64_t(512) << 20;

enum class ImageFormat { kUnknown, kPng, kJpeg, kGif, kWebp, kBmp };

// The format that a file starting with these bytes is in (the first 16 are enough).
ImageFormat DetectImageFormat(const uint8_t* bytes, size_t size);
const char* ImageFormatName(ImageFormat format);

// False, with what is wrong (naming the file) in `error`, when it can't be read. A GIF gives its
// first frame, an animated WebP its first frame; transparent pixels come out black.
bool ReadImage(const std::string& path, RgbImage& image, std::string& error);

// The same for a file's bytes already in memory; `what` says what is wrong without a name.
bool DecodeImage(const std::vector<uint8_t>& bytes, RgbImage& image, std::string& what);

// The image resampled to `width` x `height`: area-averaged down to near the size first when it
// is much larger, then a Lanczos filter (libswscale). False with the reason when it can't be.
bool Resized(const RgbImage& image, int width, int height, RgbImage& out, std::string& error);

// `rows` rows of `image` from row `first` on; `columns` columns from column `first` on.
RgbImage RowsOf(const RgbImage& image, int first, int rows);
RgbImage ColumnsOf(const RgbImage& image, int first, int columns);

}  // namespace assets
