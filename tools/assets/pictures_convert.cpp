// A user's own PNG as one of the show's pictures: read with libpng, dithered onto the palette the
// plasma leaves, and shifted one pixel the way the show places the file's bytes.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/assets.h"

namespace assets {
namespace {

constexpr png_uint_32 kWidth = 320;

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

// Reads every row, so a damaged file fails even below the rows that are kept. Rows past `keep`
// go through `scratch`; interlaced images need every row on every pass, kept or not.
bool ReadRows(png_structp png, png_infop info, int passes, png_uint_32 height, png_uint_32 keep,
              png_bytep kept, png_bytep scratch) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, y < keep ? kept + size_t(y) * kWidth * 4 : scratch, nullptr);
    png_read_end(png, info);
    return true;
}

struct Image {
    png_uint_32 rows = 0;      // rows of `rgb` that came from the file
    std::vector<uint8_t> rgb;  // kWidth * rows * 3, composited over black
};

Image ReadPng(const std::string& path, png_uint_32 max_rows) {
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

    png_uint_32 width = 0, height = 0;
    int passes = 1;
    if (!ReadHeader(reader.png, reader.info, file.get(), &width, &height, &passes))
        throw std::runtime_error(path + ": damaged PNG: " + error.message);
    if (width != kWidth)
        throw std::runtime_error(path + ": the picture is " + std::to_string(width) +
                                 " pixels wide; it must be " + std::to_string(kWidth));
    if (png_get_rowbytes(reader.png, reader.info) != size_t(kWidth) * 4)
        throw std::runtime_error(path + ": libpng did not deliver 8-bit RGBA rows");

    png_uint_32 keep = std::min(height, max_rows);
    std::vector<png_byte> rgba(size_t(kWidth) * 4 * std::max<png_uint_32>(keep, 1));
    std::vector<png_byte> scratch(size_t(kWidth) * 4);
    if (!ReadRows(reader.png, reader.info, passes, height, keep, rgba.data(), scratch.data()))
        throw std::runtime_error(path + ": damaged PNG: " + error.message);

    Image image;
    image.rows = keep;
    image.rgb.resize(size_t(kWidth) * keep * 3);
    for (size_t i = 0; i < size_t(kWidth) * keep; ++i) {
        unsigned alpha = rgba[i * 4 + 3];
        for (int ch = 0; ch < 3; ++ch)
            image.rgb[i * 3 + ch] = uint8_t((rgba[i * 4 + ch] * alpha + 127) / 255);
    }
    return image;
}

}  // namespace

std::vector<uint8_t> ConvertPicture(const std::string& png_path, size_t bytes, uint8_t fade_index,
                                    const std::array<uint8_t, 3>& fade_rgb) {
    // Screen offsets 0..bytes are in play (offset 0 is never written), so that many rows.
    const size_t screen_pixels = bytes + 1;
    const size_t screen_rows = (screen_pixels + kWidth - 1) / kWidth;
    Image image = ReadPng(png_path, png_uint_32(std::min<size_t>(screen_rows, 0xFFFFFFFFu)));

    // The palette as the DAC shows it, in 8-bit components.
    std::array<std::array<float, 3>, 256> colour{};
    auto palette = ShowPalette();
    for (int i = 0; i < 256; ++i) {
        const uint8_t six[3] = {palette[i].r, palette[i].g, palette[i].b};
        for (int ch = 0; ch < 3; ++ch) colour[i][ch] = float((six[ch] << 2) | (six[ch] >> 4));
    }
    // Weighted distance: the eye is most sensitive to green, least to blue.
    constexpr float kWeight[3] = {3, 4, 2};
    auto nearest = [&](const std::array<float, 3>& want) {
        int best = -1;
        float best_d = 0;
        for (int i = 0; i < 256; ++i) {
            if (i == fade_index) continue;  // the fade entry is black or glowing, never itself
            float d = 0;
            for (int ch = 0; ch < 3; ++ch) {
                float e = want[ch] - colour[i][ch];
                d += kWeight[ch] * e * e;
            }
            if (best < 0 || d < best_d) best = i, best_d = d;
        }
        return uint8_t(best);
    };

    // Floyd-Steinberg over the rows that came from the file. The palette is far from covering
    // RGB (no greys, little red), so the error carried is clamped: left alone it would pile up
    // across a whole red area and smear into streaks.
    std::vector<uint8_t> screen(screen_rows * kWidth, 0);  // rows past the image stay black
    constexpr float kMaxError = 48;
    std::vector<std::array<float, 3>> err_row(kWidth + 2), err_next(kWidth + 2);
    for (size_t y = 0; y < image.rows; ++y) {
        std::fill(err_next.begin(), err_next.end(), std::array<float, 3>{});
        for (size_t x = 0; x < kWidth; ++x) {
            const uint8_t* px = &image.rgb[(y * kWidth + x) * 3];
            if (px[0] == fade_rgb[0] && px[1] == fade_rgb[1] && px[2] == fade_rgb[2]) {
                // Marked as the fading element: exact, and it passes no error on.
                screen[y * kWidth + x] = fade_index;
                continue;
            }
            std::array<float, 3> want;
            for (int ch = 0; ch < 3; ++ch)
                want[ch] = std::clamp(px[ch] + err_row[x + 1][ch], 0.0f, 255.0f);
            uint8_t index = nearest(want);
            screen[y * kWidth + x] = index;
            for (int ch = 0; ch < 3; ++ch) {
                float e = std::clamp(want[ch] - colour[index][ch], -kMaxError, kMaxError);
                err_row[x + 2][ch] += e * 7 / 16;
                err_next[x][ch] += e * 3 / 16;
                err_next[x + 1][ch] += e * 5 / 16;
                err_next[x + 2][ch] += e * 1 / 16;
            }
        }
        std::swap(err_row, err_next);
    }

    std::vector<uint8_t> file(bytes);
    for (size_t k = 0; k < bytes; ++k) file[k] = screen[k + 1];
    return file;
}

}  // namespace assets
