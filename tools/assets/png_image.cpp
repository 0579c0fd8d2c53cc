// PNG files for the picture converter: read with libpng (any colour type, interlaced or not,
// composited over black) and resampled with libswscale.
#include "assets/png_image.h"

#include <png.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace assets {
namespace {

// libpng reports errors by longjmp. The message goes into a plain buffer so that nothing with a
// destructor is touched between the setjmp and the jump.
struct PngError {
    char message[200] = "unknown error";
};

void OnPngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}  // harmless (e.g. odd colour profiles)

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// The two places libpng may jump from get a function each, holding the setjmp, taking only
// plain pointers and returning false on error; the caller turns that into an exception after
// the jump is over. Any colour type comes out as 8-bit RGBA.
bool ReadHeader(png_structp png, png_infop info, FILE* file, png_uint_32* width,
                png_uint_32* height, int* passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);  // no effect if alpha is already there
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    return true;
}

// Reads every row of every pass into `rows` (width * 4 bytes each).
bool ReadRows(png_structp png, png_infop info, int passes, png_uint_32 width, png_uint_32 height,
              png_bytep rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, rows + size_t(y) * width * 4, nullptr);
    png_read_end(png, info);
    return true;
}

}  // namespace

RgbImage ReadPng(const std::string& path) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw std::runtime_error(path + ": cannot open the file");
    png_byte signature[8] = {};
    if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        throw std::runtime_error(path + ": not a PNG file");

    PngError error;
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
    if (reader.png) reader.info = png_create_info_struct(reader.png);
    if (!reader.png || !reader.info) throw std::runtime_error(path + ": out of memory for libpng");
    png_set_user_limits(reader.png, kLargestPngSide, kLargestPngSide);

    png_uint_32 width = 0, height = 0;
    int passes = 1;
    if (!ReadHeader(reader.png, reader.info, file.get(), &width, &height, &passes))
        throw std::runtime_error(path + ": damaged PNG: " + error.message);
    if (png_get_rowbytes(reader.png, reader.info) != size_t(width) * 4)
        throw std::runtime_error(path + ": libpng did not deliver 8-bit RGBA rows");

    std::vector<png_byte> rgba(size_t(width) * 4 * height);
    if (!ReadRows(reader.png, reader.info, passes, width, height, rgba.data()))
        throw std::runtime_error(path + ": damaged PNG: " + error.message);

    RgbImage image;
    image.width = int(width);
    image.height = int(height);
    image.rgb.resize(size_t(width) * height * 3);
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        unsigned alpha = rgba[i * 4 + 3];
        for (int ch = 0; ch < 3; ++ch)
            image.rgb[i * 3 + ch] = uint8_t((rgba[i * 4 + ch] * alpha + 127) / 255);
    }
    return image;
}

RgbImage Resized(const RgbImage& image, int width, int height) {
    RgbImage out;
    out.width = width;
    out.height = height;
    out.rgb.assign(size_t(width) * height * 3, 0);
    if (width == image.width && height == image.height) {
        out.rgb = image.rgb;
        return out;
    }
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> scaler(
        sws_getContext(image.width, image.height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_RGB24,
                       SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                       nullptr),
        sws_freeContext);
    if (!scaler) throw std::runtime_error("libswscale can't scale that picture");
    const uint8_t* src[1] = {image.rgb.data()};
    const int src_stride[1] = {image.width * 3};
    uint8_t* dst[1] = {out.rgb.data()};
    const int dst_stride[1] = {width * 3};
    sws_scale(scaler.get(), src, src_stride, 0, image.height, dst, dst_stride);
    return out;
}

}  // namespace assets
