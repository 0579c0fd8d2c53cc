/*
 * Writes an RgbImage to a PNG file through libpng's simplified write API, and on failure reports
 * libpng's message after the file's path.
 */
#include "host/screen/png_file.h"

#include <png.h>

#include <cerrno>
#include <cstring>

namespace host {

bool WritePng(const std::string& path, const RgbImage& image, std::string& error) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    // A row stride of 0 has libpng work it out from width and format, which matches RgbImage's
    // packed rows of width * 3 bytes.
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr)) {
        error = path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

}  // namespace host
