// The preview of a converted picture: the file placed as the show places it (byte k at screen
// offset k + 1) and drawn 4:3 as the monitor shows it, twice side by side: on the left with
// its fade entry black, as it is when the picture comes and goes, on the right at the top of
// its fade. A yellow line runs round the fading pixels on both. What a second picture leaves
// uncovered shows the first picture in the show; here it is a dark checker.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/assets.h"

namespace assets {
namespace {

constexpr int kScreenWidth = 320, kScreenHeight = 200;
constexpr int kPanelWidth = 640, kPanelHeight = 480, kGap = 16;
constexpr uint8_t kOutline[3] = {255, 224, 0};

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

bool WriteRgbPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                 std::string& error) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = path + ": can't write the preview: " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(&rgb[size_t(y) * width * 3]);
    volatile bool ok = false;  // set between setjmp and a possible longjmp
    if (png && info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file.get());
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    const bool closed = std::fclose(file.release()) == 0;
    if (!ok || !closed) {
        error = path + ": can't write the preview";
        return false;
    }
    return true;
}

}  // namespace

bool WritePicturePreview(const std::string& png_path, const std::vector<uint8_t>& bytes,
                         uint8_t fade_index, std::string& error) {
    // The screen as the file leaves it: -1 where the file does not reach (offset 0 included).
    std::vector<int> screen(size_t(kScreenWidth) * kScreenHeight, -1);
    for (size_t k = 0; k < bytes.size() && k + 1 < screen.size(); ++k) screen[k + 1] = bytes[k];

    auto palette = ShowPalette();
    auto shown = [&](int index, bool top, uint8_t* out) {
        if (index == fade_index) {
            // Entry 249 fades through reds, every other (7 in the show) through greys.
            const uint8_t level = top ? 255 : 0;
            out[0] = level;
            out[1] = out[2] = fade_index == kSecondFadeIndex ? 0 : level;
            return;
        }
        const Rgb6& c = palette[size_t(index)];
        const uint8_t six[3] = {c.r, c.g, c.b};
        for (int ch = 0; ch < 3; ++ch) out[ch] = uint8_t((six[ch] << 2) | (six[ch] >> 4));
    };
    auto fades = [&](int sx, int sy) {
        return sx >= 0 && sy >= 0 && sx < kScreenWidth && sy < kScreenHeight &&
               screen[size_t(sy) * kScreenWidth + sx] == fade_index;
    };

    const int width = kPanelWidth * 2 + kGap;
    std::vector<uint8_t> rgb(size_t(width) * kPanelHeight * 3, 32);  // the gap: dark grey
    for (int panel = 0; panel < 2; ++panel)
        for (int y = 0; y < kPanelHeight; ++y)
            for (int x = 0; x < kPanelWidth; ++x) {
                uint8_t* out = &rgb[(size_t(y) * width + panel * (kPanelWidth + kGap) + x) * 3];
                const int sx = x * kScreenWidth / kPanelWidth,
                          sy = y * kScreenHeight / kPanelHeight;
                const int index = screen[size_t(sy) * kScreenWidth + sx];
                // A preview pixel next to one of a fading screen pixel, itself not fading: the
                // outline lies just outside what fades.
                bool edge = false;
                if (index != fade_index)
                    for (int dy = -1; dy <= 1 && !edge; ++dy)
                        for (int dx = -1; dx <= 1 && !edge; ++dx) {
                            const int nx = x + dx, ny = y + dy;
                            edge = nx >= 0 && ny >= 0 && nx < kPanelWidth && ny < kPanelHeight &&
                                   fades(nx * kScreenWidth / kPanelWidth,
                                         ny * kScreenHeight / kPanelHeight);
                        }
                if (edge) {
                    out[0] = kOutline[0], out[1] = kOutline[1], out[2] = kOutline[2];
                } else if (index < 0) {
                    const uint8_t level = ((x / 8 + y / 8) % 2) ? 40 : 24;
                    out[0] = out[1] = out[2] = level;
                } else {
                    shown(index, panel == 1, out);
                }
            }
    return WriteRgbPng(png_path, width, kPanelHeight, rgb, error);
}

}  // namespace assets
