// Where a user's picture goes on the screen: as it is, cropped or fitted, in the screen's shape.
#pragma once

#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/image_file.h"

namespace assets {

// A screen pixel's height over its width as the 4:3 screen shows 320 x 200: (320 / 200) * (3 / 4).
constexpr double kPixelAspect = 1.2;

struct ScreenArea {
    int x = 0, y = 0, width = 0, height = 0;  // where the picture itself lies; black elsewhere
};

// `image` placed on a black screen of 320 x `canvas_rows` pixels for a scene that shows `rows`
// rows, as `options.placement` says. What the user should know goes to `notes`. False, with the
// reason naming `path`, when the picture can't be placed that way.
bool PlaceOnScreen(const RgbImage& image, const std::string& path, const PictureOptions& options,
                   size_t rows, size_t canvas_rows, std::vector<std::string>& notes,
                   RgbImage& screen, ScreenArea& area, std::string& error);

}  // namespace assets
