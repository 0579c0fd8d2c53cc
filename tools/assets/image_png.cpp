// PNG files, read with libpng from memory: any colour type and bit depth, interlaced or not,
// composited over black.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assets/image_decoders.h"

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

struct MemorySource {
    const uint8_t* data;
    size_t size, at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
    if (length > source->size - source->at) png_error(png, "the file ends too soon");
    std::memcpy(out, source->data + source->at, length);
    source->at += length;
}

// The two places libpng may jump from get a function each, holding the setjmp, taking only
// plain pointers and returning false on error. Any colour type comes out as 8-bit RGBA.
bool ReadHeader(png_structp png, png_infop info, MemorySource* source, png_uint_32* width,
                png_uint_32* height, int* passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, source, ReadFromMemory);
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

// Reads every row into `image`: a non-interlaced picture one row at a time through `row`, an
// interlaced one pass by pass into `rows` (the whole picture as RGBA), since later passes fill
// in rows the earlier ones began.
bool ReadRows(png_structp png, png_infop info, int passes, RgbImage* image, png_bytep row,
              png_bytep rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    const size_t width = size_t(image->width);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < image->height; ++y) {
            png_bytep into = passes == 1 ? row : rows + size_t(y) * width * 4;
            png_read_row(png, into, nullptr);
            if (pass == passes - 1)
                for (size_t x = 0; x < width; ++x)
                    PutOverBlack(into + x * 4, &image->rgb[(size_t(y) * width + x) * 3]);
        }
    png_read_end(png, info);
    return true;
}

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

}  // namespace

bool DecodePng(const FileBytes& file, RgbImage& image, std::string& what) {
    // The header's size is checked here, so that a picture too large for us is refused with its
    // size rather than libpng's "Invalid IHDR data".
    if (file.size() >= 24 && std::memcmp(&file[12], "IHDR", 4) == 0 &&
        !ImageSizeAllowed(BigEndian32(&file[16]), BigEndian32(&file[20]), what))
        return false;

    PngError png_error;
    PngReader reader;
    reader.png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &png_error, OnPngError, OnPngWarning);
    if (reader.png) reader.info = png_create_info_struct(reader.png);
    if (!reader.png || !reader.info) {
        what = "out of memory for libpng";
        return false;
    }
    png_set_user_limits(reader.png, 0x7fffffff, 0x7fffffff);  // our own limits are checked
    MemorySource source{file.data(), file.size(), 0};
    png_uint_32 width = 0, height = 0;
    int passes = 1;
    if (!ReadHeader(reader.png, reader.info, &source, &width, &height, &passes)) {
        what = std::string("damaged PNG: ") + png_error.message;
        return false;
    }
    if (!ImageSizeAllowed(width, height, what)) return false;
    if (png_get_rowbytes(reader.png, reader.info) != size_t(width) * 4) {
        what = "libpng did not deliver 8-bit RGBA rows";
        return false;
    }
    AllocateImage(image, int(width), int(height));
    std::vector<png_byte> row(size_t(width) * 4);
    std::vector<png_byte> rows(passes > 1 ? size_t(width) * 4 * height : 0);
    if (!ReadRows(reader.png, reader.info, passes, &image, row.data(), rows.data())) {
        what = std::string("damaged PNG: ") + png_error.message;
        return false;
    }
    return true;
}

}  // namespace assets
