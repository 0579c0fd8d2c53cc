// A user's picture in the screen's shape (320 x 200 seen 4:3: each pixel 1.2 times as tall as
// wide), its preview, and the advice the converter gives: colours the palette can't hold, most
// of a picture fading, options that don't fit the file's name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/image_file.h"
#include "support/picture_writers.h"
#include "support/temp_dir_test.h"

namespace {

using assets::kFirstFadeIndex;
using assets::kFirstPictureBytes;
using assets::kSecondFadeIndex;
using assets::kSecondPictureBytes;
using testing::HasSubstr;
using testing::Not;
using Rgb8 = std::array<uint8_t, 3>;

constexpr int kWidth = 320;

Rgb8 Shown(int index) {
    auto c = assets::ShowPalette()[size_t(index)];
    auto widen = [](uint8_t v) { return uint8_t((v << 2) | (v >> 4)); };
    return {widen(c.r), widen(c.g), widen(c.b)};
}

// The palette entry shown at screen pixel (x, y): file byte k lands at offset k + 1.
int At(const std::vector<uint8_t>& bytes, int x, int y) {
    return bytes[size_t(y) * kWidth + x - 1];
}

class PictureShapeTest : public testing_support::TempDirTest {
  protected:
    std::string Png(const std::string& name, int width, int height,
                    const std::function<Rgb8(int, int)>& colour) {
        test_pictures::Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                Rgb8 c = colour(x, y);
                uint8_t* px = p.At(x, y);
                px[0] = c[0], px[1] = c[1], px[2] = c[2], px[3] = 255;
            }
        std::string path = (dir_ / (name + ".png")).string();
        EXPECT_TRUE(test_pictures::WritePngRgba(path, p));
        return path;
    }
};

assets::ConvertedPicture Converted(const std::string& path, const assets::PictureOptions& options) {
    assets::ConvertedPicture picture;
    std::string error;
    EXPECT_TRUE(assets::ConvertPicture(path, options, picture, error)) << error;
    return picture;
}

std::string AllOf(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

TEST_F(PictureShapeTest, FitMakesAPictureLookOnTheScreenAsItDoesHere) {
    // A flat picture of one palette colour: where that colour lies is where the picture went.
    // w x h screen pixels look like w x 1.2 h square ones, so w / (1.2 h) is the picture's shape.
    struct Case {
        int width, height;
        size_t bytes;
        int w, h;  // screen pixels it must fill, centred on the rows its scene shows
    };
    for (const Case& c : {
             Case{640, 480, kFirstPictureBytes, 320, 200},    // 4:3 fills the screen
             Case{1920, 1080, kFirstPictureBytes, 320, 150},  // 16:9: bars above and below
             Case{400, 400, kFirstPictureBytes, 240, 200},    // round things stay round
             Case{320, 200, kFirstPictureBytes, 320, 167},    // one drawn for square pixels
             Case{1080, 1920, kFirstPictureBytes, 135, 200},  // a portrait
             Case{640, 480, kSecondPictureBytes, 171, 107},   // the second picture's rows
         }) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::string path = Png("flat", c.width, c.height, [](int, int) { return Shown(60); });
        assets::PictureOptions options;
        options.bytes = c.bytes;
        options.fade_index = c.bytes == kFirstPictureBytes ? kFirstFadeIndex : kSecondFadeIndex;
        options.placement = assets::Placement::kFit;
        auto picture = Converted(path, options);
        const int rows = int(assets::PictureRowsShown(c.bytes));
        int left = kWidth, right = -1, top = rows, bottom = -1;
        for (int y = 0; y < rows; ++y)
            for (int x = y == 0 ? 1 : 0; x < kWidth; ++x)
                if (size_t(y) * kWidth + x <= c.bytes &&
                    Shown(At(picture.bytes, x, y)) == Shown(60))
                    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                    bottom = std::max(bottom, y);
        EXPECT_EQ(right - left + 1, c.w);
        EXPECT_EQ(left, (kWidth - c.w) / 2);
        EXPECT_EQ(bottom - top + 1, c.h);
        EXPECT_EQ(top, (rows - c.h) / 2);
        EXPECT_THAT(AllOf(picture.notes),
                    HasSubstr(std::to_string(c.w) + " x " + std::to_string(c.h)));
    }
}

TEST_F(PictureShapeTest, CropCoversTheSceneInTheScreensShapeAndTakesTheRowsAsked) {
    // Bands of 30 picture rows, each a palette colour of its own. Scaled to 320 wide in the
    // screen's shape, 1.2 picture rows make a screen row (2.4 for a 640-wide picture), so the
    // band whose middle is picture row c shows at screen row (c - first) / (1.2 * 320 / width).
    auto band_index = [](int band) { return 20 + band * 9 % 220; };  // 20..239, all different
    struct Case {
        assets::Placement placement;
        size_t first_row;
        int width, height;
        int first;  // the picture row at the top of the screen
        const char* note;
    };
    for (const Case& c : {
             Case{assets::Placement::kTop, 0, 320, 300, 0, "rows 0-239 of 300"},
             Case{assets::Placement::kMiddle, 0, 320, 300, 30, "rows 30-269 of 300"},
             Case{assets::Placement::kBottom, 0, 320, 300, 60, "rows 60-299 of 300"},
             Case{assets::Placement::kRow, 45, 320, 300, 45, "rows 45-284 of 300"},
             Case{assets::Placement::kMiddle, 0, 640, 900, 210, "rows 210-689 of 900"},
         }) {
        SCOPED_TRACE(c.note);
        std::string path =
            Png("bands", c.width, c.height, [&](int, int y) { return Shown(band_index(y / 30)); });
        assets::PictureOptions options;
        options.placement = c.placement;
        options.first_row = c.first_row;
        auto picture = Converted(path, options);
        EXPECT_THAT(AllOf(picture.notes), HasSubstr(c.note));
        const double rows_per_screen_row = 1.2 * c.width / kWidth;
        int checked = 0;
        for (int band = 0; band * 30 < c.height; ++band) {
            const double middle = band * 30 + 15 - c.first;
            const int y = int(middle / rows_per_screen_row);
            if (y < 4 || y > 195) continue;
            int same = 0;
            for (int x = 100; x < 220; ++x)
                same += Shown(At(picture.bytes, x, y)) == Shown(band_index(band));
            EXPECT_GE(same, 110) << "band " << band << " at screen row " << y;
            ++checked;
        }
        EXPECT_GE(checked, 5);
    }
    // One wider than the screen's shape: its height fills the rows, 1.2 x 200 / 900 screen
    // pixels a column, so the middle 1200 of its 1600 columns fill the width; the sides (here
    // a colour of their own) are left out.
    std::string wide = Png("wide", 1600, 900, [](int x, int) {
        return x < 200 || x >= 1400 ? Shown(100) : x < 800 ? Shown(60) : Shown(150);
    });
    assets::PictureOptions middle;
    middle.placement = assets::Placement::kMiddle;
    auto picture = Converted(wide, middle);
    EXPECT_THAT(AllOf(picture.notes), HasSubstr("columns 200-1399 of 1600"));
    for (int y : {1, 100, 199}) {
        EXPECT_EQ(Shown(At(picture.bytes, 40, y)), Shown(60)) << y;
        EXPECT_EQ(Shown(At(picture.bytes, 280, y)), Shown(150)) << y;
        for (int x = 0; x < kWidth; ++x)
            EXPECT_NE(Shown(At(picture.bytes, std::max(x, 1), y)), Shown(100)) << x << "," << y;
    }
    middle.placement = assets::Placement::kRow;
    middle.first_row = 5;
    assets::ConvertedPicture refused;
    std::string error;
    EXPECT_FALSE(assets::ConvertPicture(wide, middle, refused, error));
    EXPECT_THAT(error, HasSubstr("--crop 5"));
}

TEST_F(PictureShapeTest, AsItIsA320WidePictureIsToldItWillLookTaller) {
    std::string path = Png("own", 320, 200, [](int, int) { return Shown(60); });
    auto as_is = Converted(path, assets::PictureOptions{});
    ASSERT_EQ(as_is.notes.size(), 1u);
    EXPECT_THAT(as_is.notes[0], HasSubstr("1.2 times as tall"));
    EXPECT_THAT(as_is.notes[0], HasSubstr("--fit"));
    assets::PictureOptions fit;
    fit.placement = assets::Placement::kFit;
    EXPECT_THAT(AllOf(Converted(path, fit).notes), Not(HasSubstr("1.2 times as tall")));
}

// ----- the preview ------------------------------------------------------------------------

TEST_F(PictureShapeTest, PreviewShowsThePictureBeforeAndAtTheTopOfItsFadeOutlined) {
    // A white square at (100, 80)-(139, 119) fades; the rest is one palette colour.
    auto white_square = [](int x, int y) {
        return x >= 100 && x < 140 && y >= 80 && y < 120 ? Rgb8{255, 255, 255} : Shown(60);
    };
    std::string path = Png("square", 320, 200, white_square);
    struct Case {
        size_t bytes;
        uint8_t fade_index;
        Rgb8 top;  // the fade entry at the top of its fade
    };
    for (const Case& c : {Case{kFirstPictureBytes, kFirstFadeIndex, {255, 255, 255}},
                          Case{kSecondPictureBytes, kSecondFadeIndex, {255, 0, 0}}}) {
        SCOPED_TRACE(int(c.fade_index));
        assets::PictureOptions options;
        options.bytes = c.bytes;
        options.fade_index = c.fade_index;
        options.placement = assets::Placement::kAsIs;
        auto picture = Converted(path, options);
        const std::string preview = (dir_ / "preview.png").string();
        std::string error;
        ASSERT_TRUE(assets::WritePicturePreview(preview, picture.bytes, c.fade_index, error))
            << error;
        assets::RgbImage image;
        ASSERT_TRUE(assets::ReadImage(preview, image, error)) << error;
        ASSERT_EQ(image.width, 640 * 2 + 16);
        ASSERT_EQ(image.height, 480);
        // Screen pixel (x, y) is 2 x 2.4 preview pixels, the right panel 656 further on.
        auto pixel = [&](int panel, int px, int py) {
            const uint8_t* p = image.At(panel * 656 + px, py);
            return Rgb8{p[0], p[1], p[2]};
        };
        const Rgb8 outline{255, 224, 0};
        for (int panel = 0; panel < 2; ++panel) {
            SCOPED_TRACE(panel);
            EXPECT_EQ(pixel(panel, 240, 240), panel == 0 ? (Rgb8{0, 0, 0}) : c.top);  // inside
            EXPECT_EQ(pixel(panel, 199, 240), outline);  // just left of screen column 100
            EXPECT_EQ(pixel(panel, 280, 240), outline);  // just right of column 139
            EXPECT_EQ(pixel(panel, 240, 191), outline);  // just above row 80
            EXPECT_EQ(pixel(panel, 190, 240), Shown(60));
            EXPECT_EQ(pixel(panel, 600, 100), Shown(60));
            // Below the second picture the first shows in the show; here a dark checker.
            const Rgb8 low = pixel(panel, 600, 470);
            if (c.bytes == kSecondPictureBytes)
                EXPECT_TRUE(low == (Rgb8{24, 24, 24}) || low == (Rgb8{40, 40, 40}));
            else
                EXPECT_EQ(low, Shown(60));
        }
    }
    // An unwritable preview says so, naming it.
    std::string error;
    EXPECT_FALSE(assets::WritePicturePreview((dir_ / "no" / "p.png").string(),
                                             std::vector<uint8_t>(100, 1), 7, error));
    EXPECT_THAT(error, HasSubstr("no/p.png"));
}

// ----- advice -----------------------------------------------------------------------------

TEST_F(PictureShapeTest, ColoursThePaletteCantHoldAreSaidWithTheHuesThatSufferMost) {
    struct Case {
        const char* what;
        std::function<Rgb8(int, int)> colour;
        const char* first_hue;  // nullptr: no warning
    };
    for (const Case& c : {
             // Stripes of the palette's own colours: it holds them exactly.
             Case{"palette colours", [](int, int y) { return Shown(10 + (y / 8) * 9 % 230); },
                  nullptr},
             Case{"a deep blue",
                  [](int, int) {
                      return Rgb8{10, 30, 120};
                  },
                  nullptr},
             Case{"a sunset",
                  [](int x, int y) {
                      return y < 150 ? Rgb8{255, uint8_t(140 + x / 16), 30} : Rgb8{200, 30, 40};
                  },
                  "oranges"},
             Case{"a red logo",
                  [](int, int) {
                      return Rgb8{200, 20, 30};
                  },
                  "reds"},
             Case{"grey",
                  [](int, int) {
                      return Rgb8{128, 128, 128};
                  },
                  "greys and whites"},
         }) {
        SCOPED_TRACE(c.what);
        auto picture = Converted(Png("colours", 320, 200, c.colour), assets::PictureOptions{});
        const std::string warnings = AllOf(picture.warnings);
        if (!c.first_hue) {
            EXPECT_THAT(warnings, Not(HasSubstr("palette can't hold")));
            EXPECT_LT(picture.colour_error, 0.06);
            continue;
        }
        EXPECT_GT(picture.colour_error, 0.06);
        EXPECT_THAT(warnings, HasSubstr("palette can't hold this picture's colours well"));
        EXPECT_THAT(warnings, HasSubstr(std::string("so its ") + c.first_hue + " ("));
    }
}

TEST_F(PictureShapeTest, MoreThanHalfOfThePicturesPixelsFadingIsSaid) {
    struct Case {
        int white_rows;  // of 200, from the top: white, which fades
        bool said;
    };
    for (const Case& c : {Case{200, true}, Case{120, true}, Case{90, false}, Case{10, false}}) {
        SCOPED_TRACE(c.white_rows);
        std::string path = Png("fade", 320, 200, [&](int, int y) {
            return y < c.white_rows ? Rgb8{255, 255, 255} : Shown(60);
        });
        auto picture = Converted(path, assets::PictureOptions{});
        const bool said = AllOf(picture.warnings).find("more than half") != std::string::npos;
        EXPECT_EQ(said, c.said);
        if (said) {
            EXPECT_THAT(AllOf(picture.warnings),
                        HasSubstr(std::to_string(picture.fade_pixels) + " of its 64000"));
        }
    }
}

TEST_F(PictureShapeTest, FadeIndexAndBytesThatDoNotFitTheFilesNameAreSaid) {
    struct Case {
        const char* out;
        size_t bytes;
        uint8_t fade_index;
        const char* says;  // nullptr: nothing
    };
    for (const Case& c : {
             Case{"show/grimvaul.001", 64000, 7, nullptr},
             Case{"show/GRIMVAUL.002", 34000, 249, nullptr},
             Case{"grimvaul.001", 64000, 249, "--fade-index 7"},
             Case{"Grimvaul.002", 34000, 7, "--fade-index 249"},
             Case{"GRIMVaul.001", 34000, 7, "run-time error 100"},
             Case{"grimvaul.002", 64000, 249, "only the first 34000 bytes"},
             Case{"mine.raw", 34000, 7, nullptr},
             Case{"grimvaul.001.bak", 1000, 1, nullptr},
         }) {
        SCOPED_TRACE(c.out);
        assets::PictureOptions options;
        options.bytes = c.bytes;
        options.fade_index = c.fade_index;
        const std::string advice = assets::PictureNameAdvice(c.out, options);
        if (c.says)
            EXPECT_THAT(advice, HasSubstr(c.says));
        else
            EXPECT_EQ(advice, "");
    }
}

}  // namespace
