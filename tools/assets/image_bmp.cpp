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
#include <memory>
#include <string>

#include "assets/image_decoders.h"

namespace assets {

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
    if (!ImageSizeAllowed(width, height, what)) return false;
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
