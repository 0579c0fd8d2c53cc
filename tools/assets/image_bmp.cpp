// BMP files, read with stb_image from Debian's libstb-dev. Only its BMP reader is compiled in
// (STBI_ONLY_BMP), as this file's own private copy: the other formats have their own libraries
// here, and a reader that is not built can't be reached. stb reads the BMPs that programs write
// today: 1, 4, 8, 16, 24 and 32 bits a pixel, bottom-up or top-down, bit-field masks, alpha.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 1000000
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "assets/image_decoders.h"

namespace assets {
namespace {

uint32_t Little(const FileBytes& file, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | file[at + size_t(i)];
    return v;
}

// stb reads past the end of a short file as zeros; a file that ends before the pixels its
// header promises is told apart here (for the uncompressed kinds, whose size is known).
bool LongEnough(const FileBytes& file, std::string& what) {
    if (file.size() < 30) return true;  // stb says what is wrong with the header
    const uint32_t header = Little(file, 14, 4);
    const bool old = header == 12;  // OS/2's: 16-bit sizes
    const int64_t width =
        old ? int64_t(Little(file, 18, 2)) : int64_t(int32_t(Little(file, 18, 4)));
    const int64_t height =
        old ? int64_t(Little(file, 20, 2)) : int64_t(int32_t(Little(file, 22, 4)));
    const uint32_t bits = old ? Little(file, 24, 2) : Little(file, 28, 2);
    const uint32_t compression = old || file.size() < 34 ? 0 : Little(file, 30, 4);
    if (compression != 0 && compression != 3 && compression != 6) return true;
    const uint64_t row = (uint64_t(width < 0 ? -width : width) * bits + 31) / 32 * 4;
    const uint64_t needed =
        uint64_t(Little(file, 10, 4)) + row * uint64_t(height < 0 ? -height : height);
    if (needed <= file.size()) return true;
    what = "damaged BMP: the file ends before its picture does (it has " +
           std::to_string(file.size()) + " bytes of " + std::to_string(needed) + ")";
    return false;
}

}  // namespace

static_assert(STBI_MAX_DIMENSIONS >= kLargestSide, "stb would refuse sizes we read");

bool DecodeBmp(const FileBytes& file, RgbImage& image, std::string& what) {
    if (file.size() > size_t(INT_MAX)) {
        what = "the BMP is too large for its reader";
        return false;
    }
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(file.data(), int(file.size()), &width, &height, &channels)) {
        what = std::string("damaged BMP: ") + stbi_failure_reason();
        return false;
    }
    // stb's info gives a top-down BMP's height as stored: negative.
    if (!ImageSizeAllowed(width, std::abs(int64_t(height)), what) || !LongEnough(file, what))
        return false;
    std::unique_ptr<stbi_uc, void (*)(void*)> rgba(
        stbi_load_from_memory(file.data(), int(file.size()), &width, &height, &channels, 4),
        stbi_image_free);
    if (!rgba) {
        what = std::string("damaged BMP: ") + stbi_failure_reason();
        return false;
    }
    AllocateImage(image, width, height);
    const size_t pixels = size_t(width) * height;
    for (size_t i = 0; i < pixels; ++i) PutOverBlack(rgba.get() + i * 4, &image.rgb[i * 3]);
    return true;
}

}  // namespace assets
