// A user's own PNG as one of the show's pictures: placed on the rows its scene shows, the pixels
// meant to fade picked out, the rest mapped onto the palette the plasma leaves, and shifted one
// pixel the way the show places the file's bytes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/picture_remap.h"
#include "assets/png_image.h"

namespace assets {
namespace {

constexpr int kWidth = 320;
constexpr size_t kScreenRows = 200;

std::string Rows(size_t first, size_t count) {
    return count == 1 ? "row " + std::to_string(first)
                      : "rows " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

std::string Size(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

const char* SceneName(size_t bytes) {
    return bytes == kSecondPictureBytes ? "the second picture" : "the picture";
}

// The rows of `image` that go on screen (`rows` of them), cut or scaled to fit, as an image of
// `canvas_rows`: the first picture's last byte lands in row 200, past the screen, and gets the
// pixel below the screen's last row.
RgbImage Placed(const RgbImage& image, const std::string& path, const PictureOptions& options,
                size_t rows, size_t canvas_rows, ConvertedPicture& result) {
    RgbImage screen;
    screen.width = kWidth;
    screen.height = int(canvas_rows);
    screen.rgb.assign(size_t(kWidth) * canvas_rows * 3, 0);
    const size_t height = size_t(image.height);
    const std::string scene = SceneName(options.bytes);

    if (options.placement == Placement::kFit) {
        double scale = std::min(double(kWidth) / image.width, double(rows) / image.height);
        int w = std::clamp(int(std::lround(image.width * scale)), 1, kWidth);
        int h = std::clamp(int(std::lround(image.height * scale)), 1, int(rows));
        RgbImage fitted = Resized(image, w, h);
        int x0 = (kWidth - w) / 2, y0 = (int(rows) - h) / 2;
        for (int y = 0; y < h; ++y)
            std::copy_n(fitted.At(0, y), size_t(w) * 3,
                        &screen.rgb[(size_t(y + y0) * kWidth + x0) * 3]);
        if (w != image.width || h != image.height)
            result.notes.push_back(path + ": scaled from " + Size(image.width, image.height) +
                                   " to " + Size(w, h) + " to fit " + scene);
        return screen;
    }

    if (image.width != kWidth)
        throw std::runtime_error(path + ": the picture is " + std::to_string(image.width) +
                                 " pixels wide; it must be " + std::to_string(kWidth) +
                                 " (or use --fit to scale it)");
    size_t first = 0;
    if (height > rows) {
        switch (options.placement) {
            case Placement::kMiddle:
                first = (height - rows) / 2;
                break;
            case Placement::kBottom:
                first = height - rows;
                break;
            case Placement::kRow:
                if (options.first_row > height - rows)
                    throw std::runtime_error(path + ": --crop " +
                                             std::to_string(options.first_row) +
                                             " leaves fewer than " + std::to_string(rows) +
                                             " rows of its " + std::to_string(height));
                first = options.first_row;
                break;
            default:
                break;
        }
        std::string shown = rows == kScreenRows ? std::to_string(rows) + " rows"
                                                : std::to_string(rows - 1) + " rows and a part";
        result.notes.push_back(path + ": the picture is " + std::to_string(height) + " rows; " +
                               scene + " shows " + shown + ", so " + Rows(first, rows) +
                               " are used and the other " + std::to_string(height - rows) +
                               " left out (--crop top|middle|bottom|ROW chooses, --fit scales)");
    } else if (options.placement == Placement::kRow && options.first_row != 0) {
        throw std::runtime_error(path + ": --crop " + std::to_string(options.first_row) +
                                 " needs a picture taller than " + std::to_string(rows) + " rows");
    }
    const size_t used = std::min(height - first, canvas_rows);
    std::copy_n(image.At(0, int(first)), size_t(kWidth) * used * 3, screen.rgb.data());
    return screen;
}

// Which screen pixels fade: the mask's white, the colour's near matches, or both at once.
std::vector<uint8_t> Fading(const RgbImage& screen, const RgbImage* mask,
                            const PictureOptions& options) {
    std::vector<uint8_t> fading(size_t(screen.width) * screen.height, 0);
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x) {
            bool fades = true;
            if (mask) {
                const uint8_t* m = mask->At(x, y);
                fades = 299 * m[0] + 587 * m[1] + 114 * m[2] >= 128 * 1000;
            }
            if (fades && options.fade_by_colour) {
                const uint8_t* px = screen.At(x, y);
                for (int ch = 0; ch < 3; ++ch)
                    fades = fades &&
                            std::abs(px[ch] - options.fade_colour[ch]) <= options.fade_tolerance;
            }
            fading[size_t(y) * screen.width + x] = fades;
        }
    return fading;
}

}  // namespace

size_t PictureRowsShown(size_t bytes) {
    // Screen offsets 0..bytes are in play (offset 0 is never written); row 200 is off screen.
    return std::min(kScreenRows, (bytes + 1 + kWidth - 1) / kWidth);
}

ConvertedPicture ConvertPicture(const std::string& png_path, const PictureOptions& options) {
    if (options.bytes == 0) throw std::runtime_error("a picture file needs at least one byte");
    if (!options.fade_by_colour && options.fade_mask.empty())
        throw std::runtime_error("nothing says which pixels fade");
    ConvertedPicture result;
    const size_t rows = PictureRowsShown(options.bytes);
    RgbImage image = ReadPng(png_path);
    result.width = image.width;
    result.height = image.height;
    result.rows_shown = rows;
    const size_t canvas_rows = (options.bytes + 1 + kWidth - 1) / kWidth;
    RgbImage screen = Placed(image, png_path, options, rows, canvas_rows, result);

    RgbImage mask_screen;
    if (!options.fade_mask.empty()) {
        RgbImage mask = ReadPng(options.fade_mask);
        if (mask.width != image.width || mask.height != image.height)
            throw std::runtime_error(options.fade_mask + ": the mask is " +
                                     Size(mask.width, mask.height) + ", the picture " +
                                     Size(image.width, image.height) + "; they must match");
        ConvertedPicture ignored;
        mask_screen = Placed(mask, options.fade_mask, options, rows, canvas_rows, ignored);
    }
    std::vector<uint8_t> fading =
        Fading(screen, options.fade_mask.empty() ? nullptr : &mask_screen, options);
    fading[0] = 0;  // offset 0 is never written

    RemapInput input;
    input.image = &screen;
    input.fading = &fading;
    input.fade_index = options.fade_index;
    auto palette = ShowPalette();
    for (int i = 0; i < 256; ++i) {
        const uint8_t six[3] = {palette[i].r, palette[i].g, palette[i].b};
        for (int ch = 0; ch < 3; ++ch)
            input.palette[i][ch] = uint8_t((six[ch] << 2) | (six[ch] >> 4));
        // Both fade entries are black or glowing while a picture is up, or turn so later.
        input.usable[i] = i != kFirstFadeIndex && i != kSecondFadeIndex && i != options.fade_index;
    }
    std::vector<uint8_t> indices = Remap(input);

    result.bytes.assign(options.bytes, 0);
    for (size_t k = 0; k < options.bytes; ++k) result.bytes[k] = indices[k + 1];
    result.fade_pixels =
        size_t(std::count(result.bytes.begin(), result.bytes.end(), options.fade_index));
    if (result.fade_pixels == 0)
        result.warnings.push_back(png_path + ": no pixel fades" +
                                  (options.fade_mask.empty()
                                       ? std::string(": none is close enough to the fade colour "
                                                     "(try --fade-tolerance N or --fade-mask)")
                                       : std::string("")));
    return result;
}

std::vector<uint8_t> ConvertPicture(const std::string& png_path, size_t bytes, uint8_t fade_index,
                                    const std::array<uint8_t, 3>& fade_rgb) {
    PictureOptions options;
    options.bytes = bytes;
    options.fade_index = fade_index;
    options.fade_colour = fade_rgb;
    return ConvertPicture(png_path, options).bytes;
}

}  // namespace assets
