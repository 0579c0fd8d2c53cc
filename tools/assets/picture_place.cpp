// Placing a picture on the screen. The screen is 320 x 200 pixels seen 4:3, so a screen pixel
// looks 1.2 times as tall as wide; the user drew or shot the picture in square pixels. A picture
// that is scaled anyway is scaled so that it keeps the look it has on the user's screen: w
// screen pixels wide and h tall look like w x 1.2 h square ones. One taken as it is (320 wide,
// its own pixels) keeps them, and is told that it will look taller.
#include "assets/picture_place.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace assets {
namespace {

constexpr int kWidth = 320;
constexpr size_t kScreenRows = 200;

std::string Rows(size_t first, size_t count) {
    return count == 1 ? "row " + std::to_string(first)
                      : "rows " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

std::string Columns(int first, int count) {
    return count == 1
               ? "column " + std::to_string(first)
               : "columns " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

std::string Size(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

const char* SceneName(size_t bytes) {
    return bytes == kSecondPictureBytes  ? "the second picture"
           : bytes == kFirstPictureBytes ? "the first picture"
                                         : "the picture";
}

void Paste(const RgbImage& part, int x0, int y0, RgbImage& screen) {
    for (int y = 0; y < part.height; ++y)
        std::copy_n(part.At(0, y), size_t(part.width) * 3,
                    &screen.rgb[(size_t(y + y0) * screen.width + x0) * 3]);
}

// The whole picture, as large as the rows allow, in the screen's shape, centred.
bool Fit(const RgbImage& image, const std::string& path, const std::string& scene, size_t rows,
         std::vector<std::string>& notes, RgbImage& screen, ScreenArea& area, std::string& error) {
    const double width = std::min(double(kWidth), rows * kPixelAspect * image.width / image.height);
    const double height = width * image.height / (kPixelAspect * image.width);
    const int w = std::clamp(int(std::lround(width)), 1, kWidth);
    const int h = std::clamp(int(std::lround(height)), 1, int(rows));
    RgbImage fitted;
    if (!Resized(image, w, h, fitted, error)) return false;
    area = {(kWidth - w) / 2, (int(rows) - h) / 2, w, h};
    Paste(fitted, area.x, area.y, screen);
    notes.push_back(path + ": scaled from " + Size(image.width, image.height) + " to " +
                    Size(w, h) + " to fit " + scene +
                    ", so that on the 4:3 screen it looks as it does here");
    return true;
}

// The picture scaled, in the screen's shape, to cover all the rows the scene shows: of one
// taller than that once as wide as the screen, the rows from where `options` says; of a wider
// one, the middle columns.
bool Crop(const RgbImage& image, const std::string& path, const PictureOptions& options,
          const std::string& scene, size_t rows, std::vector<std::string>& notes, RgbImage& screen,
          ScreenArea& area, std::string& error) {
    const double scale = double(kWidth) / image.width;       // screen pixels a picture column
    const double rows_needed = rows * kPixelAspect / scale;  // picture rows that fill the scene
    const int tall = std::max(1, int(std::lround(image.height * scale / kPixelAspect)));
    const std::string scaled = path + ": scaled from " + Size(image.width, image.height) + " to " +
                               Size(kWidth, tall) +
                               ", so that on the 4:3 screen it looks as it does here";
    if (tall < int(rows)) {
        // Wider than the screen's shape: its height fills the rows, its middle columns the
        // width, the sides are left out.
        if (options.placement == Placement::kRow && options.first_row != 0) {
            error = path + ": --crop " + std::to_string(options.first_row) +
                    " needs a picture that is taller than the scene once scaled to its width; "
                    "this one is wider (it fills the rows, and its sides are left out)";
            return false;
        }
        const double columns_needed = kWidth * image.height / (rows * kPixelAspect);
        const int count = std::clamp(int(std::lround(columns_needed)), 1, image.width);
        const int first = (image.width - count) / 2;
        RgbImage band;
        if (!Resized(ColumnsOf(image, first, count), kWidth, int(rows), band, error)) return false;
        area = {0, 0, kWidth, int(rows)};
        Paste(band, 0, 0, screen);
        const int wide = int(std::lround(image.width * rows * kPixelAspect / image.height));
        notes.push_back(
            path + ": scaled from " + Size(image.width, image.height) + " to " +
            Size(wide, int(rows)) +
            ", so that on the 4:3 screen it looks as it does here; it is wider than the "
            "screen, so " +
            scene + " shows its middle " + Columns(first, count) + " of " +
            std::to_string(image.width) + " (--fit shows it whole)");
        return true;
    }
    const int count = std::clamp(int(std::lround(rows_needed)), 1, image.height);
    const int spare = image.height - count;
    int first = 0;
    switch (options.placement) {
        case Placement::kMiddle:
            first = spare / 2;
            break;
        case Placement::kBottom:
            first = spare;
            break;
        case Placement::kRow:
            if (options.first_row > size_t(spare)) {
                error = path + ": --crop " + std::to_string(options.first_row) +
                        " leaves fewer than " + std::to_string(count) + " of its " +
                        std::to_string(image.height) + " rows, which " + scene +
                        " needs once scaled; the last row it can start at is " +
                        std::to_string(spare);
                return false;
            }
            first = int(options.first_row);
            break;
        default:
            break;
    }
    RgbImage band;
    if (!Resized(RowsOf(image, first, count), kWidth, int(rows), band, error)) return false;
    area = {0, 0, kWidth, int(rows)};
    Paste(band, 0, 0, screen);
    notes.push_back(scaled + "; " + scene + " shows " + std::to_string(rows) + " rows of it: its " +
                    Rows(size_t(first), size_t(count)) + " of " + std::to_string(image.height) +
                    " (--crop top|middle|bottom|ROW chooses which, --fit shows it whole)");
    return true;
}

// A picture 320 wide, one pixel a screen pixel.
bool AsItIs(const RgbImage& image, const std::string& path, const std::string& scene, size_t rows,
            size_t canvas_rows, std::vector<std::string>& notes, RgbImage& screen, ScreenArea& area,
            std::string& error) {
    if (image.width != kWidth) {
        error = path + ": the picture is " + std::to_string(image.width) +
                " pixels wide; as it is it must be " + std::to_string(kWidth) +
                " (use --fit to scale it to fit, or --crop to cover the screen)";
        return false;
    }
    const size_t height = size_t(image.height);
    notes.push_back(path +
                    ": its pixels go on the screen as they are, and the screen's pixels "
                    "are 1.2 times as tall as wide: it will look 1.2 times as tall as it "
                    "does here (--fit or --crop scales it to look as it does here)");
    if (height > rows) {
        std::string shown = rows == kScreenRows ? std::to_string(rows) + " rows"
                                                : std::to_string(rows - 1) + " rows and a part";
        notes.push_back(path + ": the picture is " + std::to_string(height) + " rows; " + scene +
                        " shows " + shown + ", so " + Rows(0, rows) + " are used and the other " +
                        std::to_string(height - rows) +
                        " left out (--crop top|middle|bottom|ROW chooses, --fit shows it whole)");
    }
    const size_t used = std::min(height, canvas_rows);
    std::copy_n(image.At(0, 0), size_t(kWidth) * used * 3, screen.rgb.data());
    area = {0, 0, kWidth, int(std::min(used, rows))};
    return true;
}

}  // namespace

bool PlaceOnScreen(const RgbImage& image, const std::string& path, const PictureOptions& options,
                   size_t rows, size_t canvas_rows, std::vector<std::string>& notes,
                   RgbImage& screen, ScreenArea& area, std::string& error) {
    screen = RgbImage{};
    screen.width = kWidth;
    screen.height = int(canvas_rows);
    screen.rgb.assign(size_t(kWidth) * canvas_rows * 3, 0);
    const std::string scene = SceneName(options.bytes);
    switch (options.placement) {
        case Placement::kFit:
            return Fit(image, path, scene, rows, notes, screen, area, error);
        case Placement::kAsIs:
            return AsItIs(image, path, scene, rows, canvas_rows, notes, screen, area, error);
        default:
            return Crop(image, path, options, scene, rows, notes, screen, area, error);
    }
}

}  // namespace assets
