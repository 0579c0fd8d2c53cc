// A user's own picture as one of the show's pictures: placed on the rows its scene shows, the
// pixels meant to fade picked out, the rest mapped onto the palette the plasma leaves, and
// shifted one pixel the way the show places the file's bytes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/image_file.h"
#include "assets/picture_advice.h"
#include "assets/picture_place.h"
#include "assets/picture_remap.h"

namespace assets {
namespace {

constexpr int kWidth = 320;
constexpr size_t kScreenRows = 200;

std::string Size(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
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

bool ConvertPicture(const std::string& path, const PictureOptions& options,
                    ConvertedPicture& result, std::string& error) {
    if (options.bytes == 0) {
        error = "a picture file needs at least one byte";
        return false;
    }
    if (!options.fade_by_colour && options.fade_mask.empty()) {
        error = "nothing says which pixels fade";
        return false;
    }
    result = ConvertedPicture{};
    const size_t rows = PictureRowsShown(options.bytes);
    RgbImage image;
    if (!ReadImage(path, image, error)) return false;
    result.width = image.width;
    result.height = image.height;
    result.rows_shown = rows;
    const size_t canvas_rows = (options.bytes + 1 + kWidth - 1) / kWidth;
    RgbImage screen;
    ScreenArea area;
    if (!PlaceOnScreen(image, path, options, rows, canvas_rows, result.notes, screen, area, error))
        return false;

    RgbImage mask_screen;
    if (!options.fade_mask.empty()) {
        RgbImage mask;
        if (!ReadImage(options.fade_mask, mask, error)) return false;
        if (mask.width != image.width || mask.height != image.height) {
            error = options.fade_mask + ": the mask is " + Size(mask.width, mask.height) +
                    ", the picture " + Size(image.width, image.height) + "; they must match";
            return false;
        }
        std::vector<std::string> ignored;
        ScreenArea same;
        if (!PlaceOnScreen(mask, options.fade_mask, options, rows, canvas_rows, ignored,
                           mask_screen, same, error)) {
            return false;
        }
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
        result.warnings.push_back(path + ": no pixel fades" +
                                  (options.fade_mask.empty()
                                       ? std::string(": none is close enough to the fade colour "
                                                     "(try --fade-tolerance N or --fade-mask)")
                                       : std::string("")));
    if (result.fade_pixels * 2 > options.bytes)
        result.warnings.push_back(FadeShareAdvice(path, result.fade_pixels, options.bytes));

    ColourCheck check{&screen, &fading, &indices, &input.palette, area, options.bytes};
    ColourVerdict verdict = CheckColours(check);
    result.colour_error = verdict.mean_error;
    if (!verdict.advice.empty()) result.warnings.push_back(path + ": " + verdict.advice);
    return true;
}

}  // namespace assets
