// The two pictures and the PNG converter, checked the way the show uses them: byte k lands at
// screen offset k + 1, palette entry 7 fades white over the first picture, entry 249 fades red
// over the second, which covers offsets 1..34000 and leaves the rest of the first in view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "support/temp_dir_test.h"

namespace {

using assets::kFirstFadeIndex;
using assets::kFirstPictureBytes;
using assets::kSecondFadeIndex;
using assets::kSecondPictureBytes;
using testing::HasSubstr;

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr size_t kBannerEnd = kSecondPictureBytes;  // last screen offset the banner writes

using Rgb8 = std::array<uint8_t, 3>;

// The converter's result, failing the test when it refuses.
assets::ConvertedPicture Converted(const std::string& path, const assets::PictureOptions& options) {
    assets::ConvertedPicture picture;
    std::string error;
    EXPECT_TRUE(assets::ConvertPicture(path, options, picture, error)) << error;
    return picture;
}

// The picture file made with only an exact fade colour.
std::vector<uint8_t> ConvertedBytes(const std::string& path, size_t bytes, uint8_t fade_index,
                                    const std::array<uint8_t, 3>& fade_rgb) {
    assets::PictureOptions options;
    options.bytes = bytes;
    options.fade_index = fade_index;
    options.fade_colour = fade_rgb;
    return Converted(path, options).bytes;
}

// What the converter says when it refuses; empty when it converts.
std::string Refusal(const std::string& path, const assets::PictureOptions& options) {
    assets::ConvertedPicture picture;
    std::string error;
    if (assets::ConvertPicture(path, options, picture, error)) return "";
    EXPECT_FALSE(error.empty());
    return error;
}

// A palette entry as the DAC shows it on an 8-bit display.
Rgb8 Shown(int index) {
    auto c = assets::ShowPalette()[index];
    auto widen = [](uint8_t v) { return uint8_t((v << 2) | (v >> 4)); };
    return {widen(c.r), widen(c.g), widen(c.b)};
}

// Where file byte k shows up.
size_t ScreenOffset(size_t file_byte) {
    return file_byte + 1;
}

// ----- writing test PNGs with libpng ----------------------------------------------------------

struct PngFormat {
    const char* name;
    int colour_type;
    int bit_depth;
    bool interlaced;
};

// Writes 8-bit RGBA pixels in the given PNG format. Grey formats take the red channel; bit
// depths below 8 keep the top bits, so callers use levels that survive that exactly.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba,
              const PngFormat& format) {
    const int type = format.colour_type, depth = format.bit_depth;
    std::vector<png_color> palette;
    std::map<uint32_t, int> palette_index;
    if (type == PNG_COLOR_TYPE_PALETTE)
        for (size_t i = 0; i < rgba.size(); i += 4) {
            uint32_t key = rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2];
            if (palette_index.emplace(key, int(palette.size())).second)
                palette.push_back({rgba[i], rgba[i + 1], rgba[i + 2]});
        }
    if (palette.size() > 256) return false;

    const int channels = type == PNG_COLOR_TYPE_RGB          ? 3
                         : type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                             : 1;
    const size_t row_bytes = (size_t(width) * channels * depth + 7) / 8;
    std::vector<uint8_t> data(row_bytes * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* px = &rgba[(size_t(y) * width + x) * 4];
            std::vector<unsigned> samples;
            if (type == PNG_COLOR_TYPE_PALETTE)
                samples = {unsigned(palette_index[px[0] << 16 | px[1] << 8 | px[2]])};
            else if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
                samples = {px[0]};
            else
                samples = {px[0], px[1], px[2]};
            if (type & PNG_COLOR_MASK_ALPHA) samples.push_back(px[3]);
            for (size_t s = 0; s < samples.size(); ++s) {
                unsigned v = samples[s];
                if (type != PNG_COLOR_TYPE_PALETTE) v = depth == 16 ? v * 257 : v >> (8 - depth);
                size_t bit = (size_t(x) * channels + s) * depth;
                uint8_t* row = &data[size_t(y) * row_bytes];
                if (depth == 16) {
                    row[bit / 8] = uint8_t(v >> 8);
                    row[bit / 8 + 1] = uint8_t(v);
                } else {
                    row[bit / 8] |= uint8_t(v << (8 - depth - bit % 8));
                }
            }
        }

    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y) rows[y] = &data[size_t(y) * row_bytes];
    volatile bool ok = false;  // set between setjmp and a possible longjmp
    if (png && info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, depth, type,
                     format.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (type == PNG_COLOR_TYPE_PALETTE)
            png_set_PLTE(png, info, palette.data(), int(palette.size()));
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

constexpr PngFormat kRgb8{"rgb8", PNG_COLOR_TYPE_RGB, 8, false};

class ConvertTest : public testing_support::TempDirTest {
  protected:
    // Writes the picture and returns its path.
    std::string Png(const std::string& name, int width, int height,
                    const std::vector<uint8_t>& rgba, const PngFormat& format = kRgb8) {
        std::string path = (dir_ / (name + ".png")).string();
        EXPECT_TRUE(WritePng(path, width, height, rgba, format)) << path;
        return path;
    }
};

// An opaque picture whose every pixel is the shown colour of some palette entry other than the
// two fade entries (no picture may use those for ordinary pixels), in a pattern that differs
// between neighbours and between rows.
std::vector<uint8_t> PalettePattern(int height) {
    std::vector<uint8_t> rgba(size_t(kWidth) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < kWidth; ++x) {
            int index = (x * 37 + y * 101 + (x * y) % 7) % 256;
            if (index == kFirstFadeIndex || index == kSecondFadeIndex) index = (index + 1) % 256;
            Rgb8 c = Shown(index);
            uint8_t* px = &rgba[(size_t(y) * kWidth + x) * 4];
            px[0] = c[0], px[1] = c[1], px[2] = c[2], px[3] = 255;
        }
    return rgba;
}

Rgb8 PixelRgb(const std::vector<uint8_t>& rgba, size_t offset) {
    return {rgba[offset * 4], rgba[offset * 4 + 1], rgba[offset * 4 + 2]};
}

std::vector<uint8_t> Flat(int height, Rgb8 colour, uint8_t alpha = 255) {
    std::vector<uint8_t> rgba(size_t(kWidth) * height * 4);
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgba[i] = colour[0], rgba[i + 1] = colour[1], rgba[i + 2] = colour[2], rgba[i + 3] = alpha;
    return rgba;
}

}  // namespace

// ----- the palette and the built-in pictures ----------------------------------------------------

TEST(ShowPaletteTest, MatchesTheRampThePlasmaLeaves) {
    struct Case {
        int index;
        uint8_t r, g, b;
    };
    // Both ends of the blue climb, the wrap at 192 and the last entry.
    for (Case c : {Case{0, 0, 0, 0}, Case{7, 0, 0, 2}, Case{59, 2, 5, 19}, Case{191, 9, 19, 63},
                   Case{192, 9, 19, 0}, Case{249, 12, 24, 19}, Case{255, 12, 25, 21}}) {
        auto entry = assets::ShowPalette()[c.index];
        EXPECT_EQ(entry.r, c.r) << c.index;
        EXPECT_EQ(entry.g, c.g) << c.index;
        EXPECT_EQ(entry.b, c.b) << c.index;
    }
}

class BuiltInPictures : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        first_ = new std::vector<uint8_t>(assets::MakeFirstPicture());
        second_ = new std::vector<uint8_t>(assets::MakeSecondPicture());
    }
    static void TearDownTestSuite() {
        delete first_;
        delete second_;
    }
    static std::vector<uint8_t>* first_;
    static std::vector<uint8_t>* second_;
};
std::vector<uint8_t>* BuiltInPictures::first_ = nullptr;
std::vector<uint8_t>* BuiltInPictures::second_ = nullptr;

TEST_F(BuiltInPictures, HaveTheExactSizesAndComeOutTheSameEveryTime) {
    EXPECT_EQ(first_->size(), kFirstPictureBytes);
    EXPECT_EQ(second_->size(), kSecondPictureBytes);
    EXPECT_EQ(assets::MakeFirstPicture(), *first_);
    EXPECT_EQ(assets::MakeSecondPicture(), *second_);
}

TEST_F(BuiltInPictures, DrawWithManyRampColours) {
    for (const auto* picture : {first_, second_}) {
        std::set<uint8_t> used(picture->begin(), picture->end());
        EXPECT_GT(used.size(), 40u) << "a picture in a handful of colours is not drawn art";
    }
}

TEST_F(BuiltInPictures, FirstFadesInALogoAndNothingElse) {
    size_t count = 0;
    int x0 = kWidth, x1 = -1;
    for (size_t k = 0; k < first_->size(); ++k) {
        if ((*first_)[k] != kFirstFadeIndex) continue;
        size_t at = ScreenOffset(k);
        ++count;
        x0 = std::min(x0, int(at % kWidth));
        x1 = std::max(x1, int(at % kWidth));
        // Under the banner's rows, so nothing of it is left when the second picture is up.
        EXPECT_LE(at, kBannerEnd) << "entry 7 at screen offset " << at;
    }
    EXPECT_GT(count, 3000u);
    EXPECT_LT(count, 20000u) << "entry 7 should be the logo, not the scene";
    EXPECT_GT(x1 - x0, kWidth / 2) << "the logo spans the screen";
}

TEST_F(BuiltInPictures, SecondFadesInItsBannerTextInsideTheUpperRowsOnly) {
    size_t count = 0;
    for (size_t k = 0; k < second_->size(); ++k) {
        size_t at = ScreenOffset(k);
        if ((*second_)[k] == kSecondFadeIndex) {
            ++count;
            EXPECT_LT(at / kWidth, 106u) << "entry 249 at screen offset " << at;
        }
        // Entry 7 stays black once the first picture has faded out.
        EXPECT_NE((*second_)[k], kFirstFadeIndex) << "screen offset " << at;
    }
    EXPECT_GT(count, 2000u);
}

TEST_F(BuiltInPictures, WhatStaysOfTheFirstUnderTheSecondDoesNotBlinkRed) {
    for (size_t k = 0; k < first_->size(); ++k) {
        if (ScreenOffset(k) > kBannerEnd) {
            ASSERT_NE((*first_)[k], kSecondFadeIndex) << "screen offset " << ScreenOffset(k);
        }
    }
}

TEST_F(BuiltInPictures, SecondEndsSeamlesslyInTheRowItStopsPartWayThrough) {
    // Screen row 106 is written only up to column 80; those pixels must match the first
    // picture's, or a sliver of a different picture shows beside the rest of the row.
    for (size_t at = 106 * kWidth; at <= kBannerEnd; ++at)
        EXPECT_EQ((*second_)[at - 1], (*first_)[at - 1]) << "screen offset " << at;
}

// ----- the converter ----------------------------------------------------------------------------

TEST_F(ConvertTest, EachPixelLandsOneOffsetLaterWhateverTheHeight) {
    // Every pixel is exactly a palette colour, so dithering has nothing to spread and the
    // colours must come back as they went in, one offset on. Rows past the image are black.
    struct Case {
        int height;
        size_t bytes;
    };
    for (Case c : {Case{200, kFirstPictureBytes}, Case{50, kFirstPictureBytes},
                   Case{400, kFirstPictureBytes}, Case{200, kSecondPictureBytes}}) {
        SCOPED_TRACE(testing::Message() << c.height << " rows into " << c.bytes << " bytes");
        auto rgba = PalettePattern(c.height);
        auto file =
            ConvertedBytes(Png("pattern" + std::to_string(c.height), kWidth, c.height, rgba),
                           c.bytes, kFirstFadeIndex, {255, 0, 255});
        ASSERT_EQ(file.size(), c.bytes);
        size_t wrong = 0;
        for (size_t k = 0; k < file.size(); ++k) {
            size_t at = ScreenOffset(k);
            Rgb8 want = at / kWidth < size_t(c.height) ? PixelRgb(rgba, at) : Rgb8{0, 0, 0};
            if (Shown(file[k]) != want && wrong++ < 5) ADD_FAILURE() << "file byte " << k;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(ConvertTest, FadeColourBecomesTheFadeEntryExactlyAndSpreadsNoError) {
    struct Case {
        uint8_t fade_index;
        Rgb8 fade_rgb;
    };
    for (Case c : {Case{kFirstFadeIndex, {255, 255, 255}}, Case{kSecondFadeIndex, {255, 0, 0}}}) {
        SCOPED_TRACE(int(c.fade_index));
        auto rgba = PalettePattern(kHeight);
        std::set<size_t> marked;
        for (int y = 40; y < 160; ++y)
            for (int x = 60; x < 260; ++x)
                if ((x / 3 + y / 5) % 4 == 0) {  // stripes with pattern pixels between them
                    marked.insert(size_t(y) * kWidth + x);
                    uint8_t* px = &rgba[(size_t(y) * kWidth + x) * 4];
                    px[0] = c.fade_rgb[0], px[1] = c.fade_rgb[1], px[2] = c.fade_rgb[2];
                }
        auto file = ConvertedBytes(Png("fade", kWidth, kHeight, rgba), kFirstPictureBytes,
                                   c.fade_index, c.fade_rgb);
        size_t wrong = 0;
        for (size_t k = 0; k + 1 < size_t(kWidth) * kHeight; ++k) {
            size_t at = ScreenOffset(k);
            bool ok = marked.count(at)
                          ? file[k] == c.fade_index
                          : file[k] != c.fade_index && Shown(file[k]) == PixelRgb(rgba, at);
            if (!ok && wrong++ < 5) ADD_FAILURE() << "screen offset " << at;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(ConvertTest, NeverPicksTheFadeEntryForOrdinaryPixels) {
    // The fade entry's own ramp colour must come out as other entries: on screen the fade entry
    // is black or glowing, never its ramp colour. 7 shares its colour with 6 and 8; 249's is in
    // no other entry, so nearly all of it must go to its close neighbours.
    struct Case {
        uint8_t fade_index;
        Rgb8 fade_rgb;
    };
    for (Case c : {Case{kFirstFadeIndex, {255, 255, 255}}, Case{kSecondFadeIndex, {255, 0, 0}}}) {
        SCOPED_TRACE(int(c.fade_index));
        constexpr int kRows = 60;
        Rgb8 own = Shown(c.fade_index);
        auto file = ConvertedBytes(Png("own", kWidth, kRows, Flat(kRows, own)),
                                   size_t(kWidth) * kRows - 1, c.fade_index, c.fade_rgb);
        size_t close = 0;
        for (uint8_t index : file) {
            ASSERT_NE(index, c.fade_index);
            Rgb8 got = Shown(index);
            bool near = true;
            for (int ch = 0; ch < 3; ++ch) near = near && std::abs(got[ch] - own[ch]) <= 8;
            close += near;
        }
        EXPECT_GT(close, file.size() * 95 / 100);
    }
}

TEST_F(ConvertTest, DithersFlatColoursWithNearbyEntriesToTheRightAverage) {
    // Flat colours halfway between two neighbouring entries of a ramp (the palette has no
    // greys to test with): plain nearest-colour mapping would be off by half a DAC step
    // everywhere, the dither must average out to the colour using only entries close to it.
    struct Case {
        int a, b;
    };
    for (Case c : {Case{11, 14}, Case{38, 41}, Case{101, 104}, Case{152, 155}, Case{176, 179},
                   Case{200, 203}, Case{230, 233}, Case{245, 248}}) {
        Rgb8 ca = Shown(c.a), cb = Shown(c.b), colour;
        for (int ch = 0; ch < 3; ++ch) colour[ch] = uint8_t((ca[ch] + cb[ch]) / 2);
        SCOPED_TRACE(testing::Message() << "between " << c.a << " and " << c.b);
        constexpr int kRows = 100;
        auto file = ConvertedBytes(Png("flat", kWidth, kRows, Flat(kRows, colour)),
                                   size_t(kWidth) * kRows - 1, kFirstFadeIndex, {255, 255, 255});
        std::array<double, 3> sum{};
        double worst = 0;
        for (uint8_t index : file) {
            Rgb8 got = Shown(index);
            double d = 0;
            for (int ch = 0; ch < 3; ++ch) {
                sum[ch] += got[ch];
                d += (got[ch] - colour[ch]) * (got[ch] - colour[ch]);
            }
            worst = std::max(worst, std::sqrt(d));
        }
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(sum[ch] / double(file.size()), colour[ch], 0.5) << "channel " << ch;
        EXPECT_LT(worst, 8.0) << "dithered with entries far from the colour";
    }
}

TEST_F(ConvertTest, ReadsEveryColourTypeTheSameAsRgb) {
    // Grey content at levels every format can hold exactly (four levels, for 2-bit grey), so
    // each format must convert to exactly what the 8-bit RGB file does.
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t v = uint8_t(85 * ((x / 9 + y / 7) % 4));
            uint8_t* px = &rgba[(size_t(y) * kWidth + x) * 4];
            px[0] = px[1] = px[2] = v, px[3] = 255;
        }
    auto convert = [&](const PngFormat& format) {
        return ConvertedBytes(Png(format.name, kWidth, kHeight, rgba, format), kFirstPictureBytes,
                              kFirstFadeIndex, {255, 255, 255});
    };
    auto want = convert(kRgb8);
    for (const PngFormat& format : {
             PngFormat{"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
             PngFormat{"rgb16", PNG_COLOR_TYPE_RGB, 16, false},
             PngFormat{"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
             PngFormat{"palette8", PNG_COLOR_TYPE_PALETTE, 8, false},
             PngFormat{"grey8", PNG_COLOR_TYPE_GRAY, 8, false},
             PngFormat{"grey2", PNG_COLOR_TYPE_GRAY, 2, false},
             PngFormat{"grey16", PNG_COLOR_TYPE_GRAY, 16, false},
             PngFormat{"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
             PngFormat{"rgb8_interlaced", PNG_COLOR_TYPE_RGB, 8, true},
             PngFormat{"palette8_interlaced", PNG_COLOR_TYPE_PALETTE, 8, true},
         })
        EXPECT_EQ(convert(format), want) << format.name;
}

TEST_F(ConvertTest, TransparentPixelsShowAsBlack) {
    constexpr int kRows = 30;
    PngFormat rgba8{"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false};
    auto file = ConvertedBytes(Png("clear", kWidth, kRows, Flat(kRows, {255, 255, 255}, 0), rgba8),
                               9000, kFirstFadeIndex, {255, 255, 255});
    for (uint8_t index : file) ASSERT_EQ(Shown(index), (Rgb8{0, 0, 0}));
}

TEST_F(ConvertTest, BuiltInPicturesSurviveARoundTripThroughPng) {
    // Each picture shown in the show's colours with its fade entry glowing, saved and converted
    // back: every pixel must come back in the same colour, the glow as the fade entry.
    struct Case {
        std::vector<uint8_t> picture;
        uint8_t fade_index;
        Rgb8 fade_rgb;
    };
    for (const Case& c : {Case{assets::MakeFirstPicture(), kFirstFadeIndex, {255, 255, 255}},
                          Case{assets::MakeSecondPicture(), kSecondFadeIndex, {255, 0, 0}}}) {
        SCOPED_TRACE(int(c.fade_index));
        std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4, 0);
        for (size_t k = 0; k < c.picture.size() && ScreenOffset(k) < size_t(kWidth) * kHeight;
             ++k) {
            Rgb8 colour = c.picture[k] == c.fade_index ? c.fade_rgb : Shown(c.picture[k]);
            uint8_t* px = &rgba[ScreenOffset(k) * 4];
            px[0] = colour[0], px[1] = colour[1], px[2] = colour[2];
        }
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
        auto file = ConvertedBytes(Png("round", kWidth, kHeight, rgba), c.picture.size(),
                                   c.fade_index, c.fade_rgb);
        ASSERT_EQ(file.size(), c.picture.size());
        size_t wrong = 0;
        for (size_t k = 0; k < file.size(); ++k) {
            bool ok = c.picture[k] == c.fade_index
                          ? file[k] == c.fade_index
                          : file[k] != c.fade_index && Shown(file[k]) == Shown(c.picture[k]);
            if (!ok && wrong++ < 5) ADD_FAILURE() << "file byte " << k;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(ConvertTest, RejectsBadInputWithAMessageNamingTheProblem) {
    std::string good = Png("good", kWidth, 20, PalettePattern(20));
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto write = [&](const std::string& name, const std::string& content) {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    };
    std::string corrupt = bytes;
    corrupt[bytes.size() / 2] ^= 0x5A;  // inside the image data: its CRC no longer matches

    struct Case {
        const char* what;
        std::string path;
        const char* message;
    };
    for (const Case& c : {
             Case{"missing", (dir_ / "absent.png").string(), "cannot open"},
             Case{"text", write("notes.png", "This is not a picture.\n"), "not a PNG"},
             Case{"empty", write("empty.png", ""), "not a PNG"},
             Case{"narrow", Png("narrow", 319, 20, std::vector<uint8_t>(319 * 20 * 4, 255)), "319"},
             Case{"wide", Png("wide", 640, 4, std::vector<uint8_t>(640 * 4 * 4, 255)), "640"},
             Case{"truncated", write("truncated.png", bytes.substr(0, bytes.size() - 40)),
                  "damaged"},
             Case{"corrupt", write("corrupt.png", corrupt), "damaged"},
         }) {
        SCOPED_TRACE(c.what);
        const std::string refusal = Refusal(c.path, assets::PictureOptions{});
        EXPECT_THAT(refusal, HasSubstr(c.path));
        EXPECT_THAT(refusal, HasSubstr(c.message));
    }
}

// ----- pictures of the user's own: fade entries, what fades, tall pictures, smoothness ----------

namespace {

std::vector<uint8_t> Rgba(int width, int height, const std::function<Rgb8(int, int)>& colour) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Rgb8 c = colour(x, y);
            uint8_t* px = &rgba[(size_t(y) * width + x) * 4];
            px[0] = c[0], px[1] = c[1], px[2] = c[2], px[3] = 255;
        }
    return rgba;
}

// A photo's worth of trouble: a smooth diagonal gradient through reds, greens and greys, a band
// of near-white (never exactly white) and a pure white patch.
Rgb8 Photo(int x, int y) {
    if (y >= 60 && y < 80 && x >= 40 && x < 280) return {uint8_t(236 + x % 7), 240, 246};
    if (y >= 150 && y < 160 && x >= 100 && x < 140) return {255, 255, 255};
    return {uint8_t(x * 255 / 319), uint8_t((x + y) * 255 / 518), uint8_t(255 - y * 255 / 299)};
}
bool NearWhite(int x, int y) {
    return (y >= 60 && y < 80 && x >= 40 && x < 280) ||
           (y >= 150 && y < 160 && x >= 100 && x < 140);
}

double Luma(int index) {
    Rgb8 c = Shown(index);
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

}  // namespace

TEST_F(ConvertTest, FadeEntriesAreKeptForFadingPixelsInEveryRowBand) {
    // Row bands: 0-105 the second picture covers, 106 shared, 107-199 what stays of the first
    // under the second. Entry 249 anywhere in the first picture would glow red (below) or turn
    // black then red (above); entry 7 is black by the time the second is up. Neither may carry
    // an ordinary pixel; each carries exactly the pixels meant to fade in its own picture.
    auto rgba = Rgba(kWidth, 300, Photo);
    std::string path = Png("photo", kWidth, 300, rgba);
    struct Case {
        size_t bytes;
        uint8_t fade_index;
    };
    for (Case c :
         {Case{kFirstPictureBytes, kFirstFadeIndex}, Case{kSecondPictureBytes, kSecondFadeIndex}}) {
        SCOPED_TRACE(int(c.fade_index));
        assets::PictureOptions options;
        options.bytes = c.bytes;
        options.fade_index = c.fade_index;
        options.fade_tolerance = 24;
        auto picture = Converted(path, options);
        ASSERT_EQ(picture.bytes.size(), c.bytes);
        struct Band {
            size_t first_row, end_row;
            std::set<uint8_t> used;
            size_t fading = 0, meant = 0;
        };
        std::vector<Band> bands = {{0, 106, {}}, {106, 107, {}}, {107, 200, {}}};
        for (size_t k = 0; k < c.bytes && ScreenOffset(k) < size_t(kWidth) * kHeight; ++k) {
            size_t at = ScreenOffset(k);
            int x = int(at % kWidth), y = int(at / kWidth);
            for (Band& band : bands)
                if (size_t(y) >= band.first_row && size_t(y) < band.end_row) {
                    uint8_t index = picture.bytes[k];
                    band.used.insert(index);
                    band.fading += index == c.fade_index;
                    band.meant += NearWhite(x, y);
                    if ((index == c.fade_index) != NearWhite(x, y))
                        ADD_FAILURE() << "screen offset " << at << " index " << int(index);
                }
        }
        size_t total = 0;
        for (const Band& band : bands) {
            if (band.used.empty() && c.bytes == kSecondPictureBytes) continue;  // not reached
            uint8_t other = c.fade_index == kFirstFadeIndex ? kSecondFadeIndex : kFirstFadeIndex;
            EXPECT_EQ(band.used.count(other), 0u) << "rows from " << band.first_row;
            EXPECT_EQ(band.fading, band.meant) << "rows from " << band.first_row;
            EXPECT_GT(band.used.size(), 1u + (band.end_row - band.first_row > 1) * 20);
            total += band.fading;
        }
        EXPECT_EQ(picture.fade_pixels, total);
        EXPECT_GT(total, 0u);
        // Nothing is said about the fade (the photo's reds may be said to suffer).
        EXPECT_THAT(picture.warnings, testing::Each(testing::Not(HasSubstr("fade"))));
    }
}

TEST_F(ConvertTest, WhatFadesIsSaidByAColourWithToleranceByAMaskOrByBoth) {
    constexpr int kRows = 200;
    std::string photo = Png("photo", kWidth, kRows, Rgba(kWidth, kRows, Photo));
    // The mask marks the left half of the screen.
    std::string mask = Png("mask", kWidth, kRows, Rgba(kWidth, kRows, [](int x, int) {
                               return x < kWidth / 2 ? Rgb8{255, 255, 255} : Rgb8{0, 0, 0};
                           }));
    size_t near_white = 0, near_white_left = 0, white = 0;
    for (size_t at = 1; at < size_t(kWidth) * kRows; ++at) {
        int x = int(at % kWidth), y = int(at / kWidth);
        near_white += NearWhite(x, y);
        near_white_left += NearWhite(x, y) && x < kWidth / 2;
        white += Photo(x, y) == Rgb8{255, 255, 255};
    }
    struct Case {
        const char* what;
        std::string mask;
        bool by_colour;
        int tolerance;
        size_t fading;
    };
    for (const Case& c : {
             Case{"exact white", "", true, 0, white},
             Case{"white within 24", "", true, 24, near_white},
             Case{"mask alone", mask, false, 0, size_t(kWidth / 2) * kRows - 1},
             Case{"mask and colour", mask, true, 24, near_white_left},
         }) {
        SCOPED_TRACE(c.what);
        assets::PictureOptions options;
        options.fade_mask = c.mask;
        options.fade_by_colour = c.by_colour;
        options.fade_tolerance = c.tolerance;
        auto picture = Converted(photo, options);
        EXPECT_EQ(picture.fade_pixels, c.fading);
        EXPECT_EQ(size_t(std::count(picture.bytes.begin(), picture.bytes.end(), kFirstFadeIndex)),
                  c.fading);
    }

    // Nothing near enough: the picture is still made, with a warning that says what to do.
    std::string blue = Png("blue", kWidth, 50, Flat(50, {20, 40, 200}));
    auto none = Converted(blue, assets::PictureOptions{});
    EXPECT_EQ(none.fade_pixels, 0u);
    ASSERT_EQ(none.warnings.size(), 1u);
    EXPECT_THAT(none.warnings[0], HasSubstr("no pixel fades"));
    EXPECT_THAT(none.warnings[0], HasSubstr("--fade-tolerance"));

    // A mask of another size is refused, naming both sizes.
    std::string small = Png("small", kWidth, 20, Flat(20, {255, 255, 255}));
    assets::PictureOptions with_small;
    with_small.fade_mask = small;
    const std::string refusal = Refusal(photo, with_small);
    EXPECT_THAT(refusal, HasSubstr("320 x 20"));
    EXPECT_THAT(refusal, HasSubstr("320 x 200"));
}

TEST_F(ConvertTest, TallPicturesAsTheyAreShowTheirTopRowsAndSaySo) {
    // Each row of the picture is a palette colour of its own (by row number), so the rows that
    // landed on screen can be read back from the file. Taken as it is, a 320-wide picture keeps
    // its pixels one for one. (--crop scales; its own test is with the screen's shape.)
    constexpr int kTall = 300;
    auto row_index = [](int y) {
        int index = 10 + (y * 7) % 180;
        return index == kFirstFadeIndex ? 11 : index;
    };
    std::string tall = Png("tall", kWidth, kTall,
                           Rgba(kWidth, kTall, [&](int, int y) { return Shown(row_index(y)); }));
    struct Case {
        size_t bytes;
        const char* note;
    };
    for (const Case& c : {
             Case{kFirstPictureBytes, "rows 0-199 are used"},
             Case{kSecondPictureBytes, "106 rows and a part"},
         }) {
        SCOPED_TRACE(c.note);
        assets::PictureOptions options;
        options.bytes = c.bytes;
        options.fade_index = c.bytes == kFirstPictureBytes ? kFirstFadeIndex : kSecondFadeIndex;
        auto picture = Converted(tall, options);
        ASSERT_EQ(picture.notes.size(), 2u);
        EXPECT_THAT(picture.notes[0], HasSubstr("1.2 times as tall"));
        EXPECT_THAT(picture.notes[1], HasSubstr("300 rows"));
        EXPECT_THAT(picture.notes[1], HasSubstr(c.note));
        for (size_t k = 0; k < picture.bytes.size() && ScreenOffset(k) < 64000; k += 97) {
            int y = int(ScreenOffset(k) / kWidth);
            ASSERT_EQ(Shown(picture.bytes[k]), Shown(row_index(y))) << "screen row " << y;
        }
    }
    // A picture that fits says only how it will look; a crop past the end is refused.
    std::string fits = Png("fits", kWidth, kHeight, Flat(kHeight, Shown(40)));
    auto notes = Converted(fits, assets::PictureOptions{}).notes;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_THAT(notes[0], HasSubstr("1.2 times as tall"));
    assets::PictureOptions too_far;
    too_far.placement = assets::Placement::kRow;
    too_far.first_row = 101;
    EXPECT_THAT(Refusal(tall, too_far), HasSubstr("--crop"));
}

TEST_F(ConvertTest, FitScalesAnySizeOntoTheScreenKeepingItsShape) {
    // A 640 x 800 picture, upper half one colour and lower half another, fits 192 x 200 in the
    // middle of the screen with black bars beside it: 192 screen pixels are as wide as 200
    // rows are tall divided by 1.2, so on the 4:3 screen it is 0.8 as wide as tall, as here.
    std::string big =
        Png("big", 640, 800,
            Rgba(640, 800, [](int, int y) { return y < 400 ? Shown(60) : Shown(150); }));
    assets::PictureOptions options;
    options.placement = assets::Placement::kFit;
    auto picture = Converted(big, options);
    ASSERT_EQ(picture.notes.size(), 1u);
    EXPECT_THAT(picture.notes[0], HasSubstr("640 x 800 to 192 x 200"));
    auto at = [&](int x, int y) { return Shown(picture.bytes[size_t(y) * kWidth + x - 1]); };
    EXPECT_EQ(at(20, 50), (Rgb8{0, 0, 0}));
    EXPECT_EQ(at(300, 150), (Rgb8{0, 0, 0}));
    EXPECT_EQ(at(160, 50), Shown(60));
    EXPECT_EQ(at(160, 150), Shown(150));
    // Without --fit a picture that is not 320 wide is refused, pointing at --fit.
    const std::string refusal = Refusal(big, assets::PictureOptions{});
    EXPECT_THAT(refusal, HasSubstr("640"));
    EXPECT_THAT(refusal, HasSubstr("--fit"));
}

TEST_F(ConvertTest, SmoothAreasStaySmoothWithoutACoarseChecker) {
    // Flat near-white, a slow grey ramp and a skin tone lie outside the palette's colours. They
    // must come out as an even area of close entries, not as bright and dark pixels side by
    // side: the lightness step between neighbours stays small on average. (Dithering in RGB
    // with its error clamped left 11.8 on the ramp, a checker of blues and sea greens.)
    struct Case {
        const char* what;
        std::function<Rgb8(int, int)> colour;
    };
    for (const Case& c : {
             Case{"near white",
                  [](int, int) {
                      return Rgb8{235, 238, 242};
                  }},
             Case{"grey ramp",
                  [](int x, int) {
                      return Rgb8{uint8_t(x * 200 / 319), uint8_t(x * 200 / 319),
                                  uint8_t(x * 200 / 319)};
                  }},
             Case{"skin",
                  [](int, int) {
                      return Rgb8{224, 172, 140};
                  }},
         }) {
        SCOPED_TRACE(c.what);
        constexpr int kRows = 100;
        assets::PictureOptions options;
        options.bytes = size_t(kWidth) * kRows - 1;
        options.fade_by_colour = false;
        options.fade_mask = Png("none", kWidth, kRows, Flat(kRows, {0, 0, 0}));
        auto picture =
            Converted(Png("smooth", kWidth, kRows, Rgba(kWidth, kRows, c.colour)), options);
        double step = 0;
        size_t pairs = 0;
        for (size_t k = 0; k + 1 < picture.bytes.size(); ++k) {
            if ((ScreenOffset(k) + 1) % kWidth == 0) continue;
            step += std::abs(Luma(picture.bytes[k]) - Luma(picture.bytes[k + 1]));
            ++pairs;
        }
        EXPECT_LT(step / double(pairs), 10.0);
    }
}
