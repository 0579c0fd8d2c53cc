// Resampling a picture for the screen: much larger pictures are first averaged down over whole
// blocks of pixels to between two and four times the size wanted (a sound filter for a large
// reduction, and quick), then libswscale's Lanczos filter takes them the rest of the way.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "assets/image_decoders.h"
#include "assets/image_file.h"

namespace assets {
namespace {

// Each output pixel the mean of a block of fx x fy (fewer at the right and bottom edges).
RgbImage BlockAveraged(const RgbImage& image, int fx, int fy) {
    RgbImage out;
    AllocateImage(out, (image.width + fx - 1) / fx, (image.height + fy - 1) / fy);
    std::vector<uint64_t> sums(size_t(out.width) * 3);
    for (int oy = 0; oy < out.height; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        const int y0 = oy * fy, y1 = std::min(image.height, y0 + fy);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = image.At(0, y);
            for (int x = 0; x < image.width; ++x)
                for (int ch = 0; ch < 3; ++ch) sums[size_t(x / fx) * 3 + ch] += row[x * 3 + ch];
        }
        for (int ox = 0; ox < out.width; ++ox) {
            const uint64_t count =
                uint64_t(std::min(image.width, (ox + 1) * fx) - ox * fx) * uint64_t(y1 - y0);
            for (int ch = 0; ch < 3; ++ch)
                out.rgb[(size_t(oy) * out.width + ox) * 3 + ch] =
                    uint8_t((sums[size_t(ox) * 3 + ch] + count / 2) / count);
        }
    }
    return out;
}

}  // namespace

RgbImage RowsOf(const RgbImage& image, int first, int rows) {
    RgbImage band;
    AllocateImage(band, image.width, rows);
    std::memcpy(band.rgb.data(), image.At(0, first), band.rgb.size());
    return band;
}

RgbImage ColumnsOf(const RgbImage& image, int first, int columns) {
    RgbImage band;
    AllocateImage(band, columns, image.height);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(&band.rgb[size_t(y) * columns * 3], image.At(first, y), size_t(columns) * 3);
    return band;
}

bool Resized(const RgbImage& image, int width, int height, RgbImage& out, std::string& error) {
    if (width == image.width && height == image.height) {
        out = image;
        return true;
    }
    const int fx = std::max(1, image.width / (2 * width));
    const int fy = std::max(1, image.height / (2 * height));
    RgbImage averaged;
    const RgbImage& source = fx > 1 || fy > 1 ? (averaged = BlockAveraged(image, fx, fy)) : image;
    AllocateImage(out, width, height);
    if (width == source.width && height == source.height) {
        out = source;
        return true;
    }
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> scaler(
        sws_getContext(source.width, source.height, AV_PIX_FMT_RGB24, width, height,
                       AV_PIX_FMT_RGB24, SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                       nullptr, nullptr, nullptr),
        sws_freeContext);
    if (!scaler) {
        error = "libswscale can't scale " + std::to_string(source.width) + " x " +
                std::to_string(source.height) + " to " + std::to_string(width) + " x " +
                std::to_string(height);
        return false;
    }
    const uint8_t* src[1] = {source.rgb.data()};
    const int src_stride[1] = {source.width * 3};
    uint8_t* dst[1] = {out.rgb.data()};
    const int dst_stride[1] = {width * 3};
    sws_scale(scaler.get(), src, src_stride, 0, source.height, dst, dst_stride);
    return true;
}

}  // namespace assets
