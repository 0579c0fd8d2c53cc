// Reading the user's picture files: every format gives the same pixels, whatever the file is
// called; a GIF its first frame, a JPEG turned as its EXIF says; damaged files and sizes past the
// limits are refused saying why; odd shapes within them are read and converted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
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

using test_pictures::Picture;
using testing::HasSubstr;

// Path() and dir_, used below for every file written and read, come from TempDirTest.
class PictureFilesTest : public testing_support::TempDirTest {};

// Fills an RGBA picture from f(x, y), four bytes a pixel. The size is computed in size_t so that a
// large width times height cannot overflow int.
Picture Make(int width, int height, const std::function<std::array<uint8_t, 4>(int, int)>& f) {
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto c = f(x, y);
            std::copy(c.begin(), c.end(), p.At(x, y));
        }
    return p;
}

// 216 colours of a 6 x 6 x 6 cube, different between neighbours: every lossless format keeps it.
Picture Cube(int width, int height) {
    // Each component steps by 51 across 0..255. A step in x changes red, a step in y changes
    // green, and blue follows x + 2y, so neighbours always differ. Example: (7, 3) gives 51, 153,
    // 51.
    return Make(width, height, [](int x, int y) {
        return std::array<uint8_t, 4>{uint8_t(51 * (x % 6)), uint8_t(51 * (y % 6)),
                                      uint8_t(51 * ((x + 2 * y) % 6)), 255};
    });
}

// A failed read is recorded with its message, but the test continues with the empty image, which
// the callers' size checks then catch.
assets::RgbImage Read(const std::string& path) {
    assets::RgbImage image;
    std::string error;
    EXPECT_TRUE(assets::ReadImage(path, image, error)) << error;
    return image;
}

// The reverse of Read: the read must fail, and its message is returned for the caller to match.
std::string ReadError(const std::string& path) {
    assets::RgbImage image;
    std::string error;
    EXPECT_FALSE(assets::ReadImage(path, image, error)) << path;
    return error;
}

// The largest difference of any component, alpha composited over black as the reader does.
int LargestDifference(const assets::RgbImage& image, const Picture& want) {
    // 1000 is larger than any component difference can be (at most 255), so a wrong size fails
    // every tolerance.
    if (image.width != want.width || image.height != want.height) return 1000;
    int largest = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                const uint8_t* p = want.At(x, y);
                // This rounds c × alpha / 255. A component of 153 at alpha 128 gives (19584 + 127)
                // / 255 = 77, and alpha 0 gives black.
                const int expected = (p[ch] * p[3] + 127) / 255;
                largest = std::max(largest, std::abs(image.At(x, y)[ch] - expected));
            }
    return largest;
}

TEST_F(PictureFilesTest, EveryFormatGivesThePicturesPixelsWhateverItsName) {
    const Picture cube = Cube(37, 23);
    // Half-transparent and clear pixels: composited over black in every format with alpha.
    Picture clear = cube;
    // Row 5 becomes fully clear and row 6 half clear, across all 37 columns.
    for (int x = 0; x < 37; ++x) clear.At(x, 5)[3] = 0, clear.At(x, 6)[3] = 128;
    // Smooth, for JPEG, which is lossy.
    const Picture smooth = Make(64, 48, [](int x, int y) {
        // Over 64 x 48, red runs 0..252, green 0..235 and blue 81..191 in slow gradients, which
        // JPEG keeps within its tolerance.
        return std::array<uint8_t, 4>{uint8_t(x * 4), uint8_t(y * 5), uint8_t(128 + x - y), 255};
    });
    const Picture grey = Make(64, 48, [](int x, int y) {
        const uint8_t v = uint8_t(x * 2 + y * 2);
        return std::array<uint8_t, 4>{v, v, v, 255};
    });
    namespace tp = test_pictures;
    struct Case {
        const char* what;
        std::string path;  // named as another format, or as none, on purpose
        bool written;
        const Picture* want;
        int tolerance;
    };
    // Each case writes its file while the list is built, before the loop runs, and written records
    // whether that worked. GIF and the 24-bit and 8-bit BMPs take the opaque cube because they
    // carry no partial alpha; the 8-bit BMP holds the cube's 216 colours in its palette. Lossless
    // cases must match exactly, JPEG may differ by 12 and grey JPEG by 6.
    for (const Case& c : {
             Case{"png", Path("png.jpg"), tp::WritePngRgba(Path("png.jpg"), clear), &clear, 0},
             Case{"gif", Path("gif.png"), tp::WriteGif(Path("gif.png"), 37, 23, {{0, 0, cube}}),
                  &cube, 0},
             Case{"gif interlaced", Path("gifi.webp"),
                  tp::WriteGif(Path("gifi.webp"), 37, 23, {{0, 0, cube, true}}), &cube, 0},
             Case{"webp", Path("webp.bmp"), tp::WriteWebp(Path("webp.bmp"), clear), &clear, 0},
             Case{"bmp 24", Path("bmp24.png"),
                  tp::WriteBytes(Path("bmp24.png"), tp::BmpBytes(cube, 24)), &cube, 0},
             Case{"bmp 24 top-down", Path("bmptd"),
                  tp::WriteBytes(Path("bmptd"), tp::BmpBytes(cube, 24, true)), &cube, 0},
             Case{"bmp 32 alpha", Path("bmp32.gif"),
                  tp::WriteBytes(Path("bmp32.gif"), tp::BmpBytes(clear, 32)), &clear, 0},
             Case{"bmp 8", Path("bmp8.jpeg"),
                  tp::WriteBytes(Path("bmp8.jpeg"), tp::BmpBytes(cube, 8)), &cube, 0},
             Case{"jpeg", Path("jpeg.png"), tp::WriteJpeg(Path("jpeg.png"), smooth, 98), &smooth,
                  12},
             Case{"jpeg grey", Path("grey.gif"),
                  tp::WriteJpeg(Path("grey.gif"), grey, 98, tp::JpegKind::kGrey), &grey, 6},
             Case{"jpeg progressive", Path("prog.webp"),
                  tp::WriteJpeg(Path("prog.webp"), smooth, 98, tp::JpegKind::kProgressive), &smooth,
                  12},
             Case{"jpeg cmyk", Path("cmyk.png"),
                  tp::WriteJpeg(Path("cmyk.png"), smooth, 98, tp::JpegKind::kCmyk), &smooth, 12},
         }) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.written);
        EXPECT_LE(LargestDifference(Read(c.path), *c.want), c.tolerance);
    }
}

TEST_F(PictureFilesTest, AGifGivesItsFirstFrameOnItsScreenTransparentAndUncoveredBlack) {
    // A 30 x 20 screen; the first frame 10 x 8 at (12, 5) with a clear hole; a second frame
    // over all of it in another colour, which must not show.
    Picture first = Make(10, 8, [](int x, int y) {
        return x == 4 && y == 3 ? std::array<uint8_t, 4>{0, 0, 0, 0}
                                : std::array<uint8_t, 4>{200, 40, 10, 255};
    });
    Picture second = Make(30, 20, [](int, int) { return std::array<uint8_t, 4>{0, 255, 0, 255}; });
    ASSERT_TRUE(
        test_pictures::WriteGif(Path("anim.gif"), 30, 20, {{12, 5, first}, {0, 0, second}}));
    // The second frame is green over the whole screen, so any green pixel would mean a frame past
    // the first was drawn.
    auto image = Read(Path("anim.gif"));
    ASSERT_EQ(image.width, 30);
    ASSERT_EQ(image.height, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            // The first frame covers columns 12..21 and rows 5..12. Its clear pixel at (4, 3)
            // lands on (16, 8) and must be black, like the uncovered screen.
            const bool inside = x >= 12 && x < 22 && y >= 5 && y < 13 && !(x == 16 && y == 8);
            const int want[3] = {inside ? 200 : 0, inside ? 40 : 0, inside ? 10 : 0};
            const uint8_t* got = image.At(x, y);
            ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2])
                << x << "," << y;
        }
}

TEST_F(PictureFilesTest, AJpegIsTurnedAsItsExifOrientationSays) {
    // Stored 40 x 20: left half red, right half blue; the top-left pixel marked green.
    const Picture stored = Make(40, 20, [](int x, int y) {
        if (x < 4 && y < 4) return std::array<uint8_t, 4>{0, 255, 0, 255};
        return x < 20 ? std::array<uint8_t, 4>{255, 0, 0, 255}
                      : std::array<uint8_t, 4>{0, 0, 255, 255};
    });
    struct Case {
        int orientation;
        int width, height;
        int green_x, green_y;  // where the stored top-left corner is seen
        bool red_first;        // red on the left (or the top, when turned)
    };
    // Orientations 5 to 8 swap width and height. Each case gives where the green corner appears:
    // orientation 2 mirrors it to (39, 0), 3 turns it half round to (39, 19), and 6 turns it a
    // quarter to (19, 0) with red on top.
    for (const Case& c : {Case{1, 40, 20, 0, 0, true}, Case{2, 40, 20, 39, 0, false},
                          Case{3, 40, 20, 39, 19, false}, Case{4, 40, 20, 0, 19, true},
                          Case{5, 20, 40, 0, 0, true}, Case{6, 20, 40, 19, 0, true},
                          Case{7, 20, 40, 19, 39, false}, Case{8, 20, 40, 0, 39, false}}) {
        SCOPED_TRACE(c.orientation);
        const std::string path = Path("o" + std::to_string(c.orientation) + ".jpg");
        ASSERT_TRUE(test_pictures::WriteJpeg(path, stored, 95, test_pictures::JpegKind::kRgb,
                                             c.orientation));
        auto image = Read(path);
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.height, c.height);
        auto near = [&](int x, int y, int r, int g, int b) {
            // Clamping keeps each sample one pixel in from the edge, which still lies inside the 4
            // x 4 green mark when a corner is asked for. The tolerance of 60 allows for JPEG.
            const uint8_t* p =
                image.At(std::clamp(x, 1, c.width - 2), std::clamp(y, 1, c.height - 2));
            return std::abs(p[0] - r) < 60 && std::abs(p[1] - g) < 60 && std::abs(p[2] - b) < 60;
        };
        EXPECT_TRUE(near(c.green_x, c.green_y, 0, 255, 0));
        const bool turned = c.orientation >= 5;
        // A point in the first half, away from the marked corner, and one in the second.
        const int ax = turned ? c.width / 2 : c.width / 4,
                  ay = turned ? c.height / 4 : c.height / 2;
        const int bx = turned ? c.width / 2 : 3 * c.width / 4,
                  by = turned ? 3 * c.height / 4 : c.height / 2;
        EXPECT_TRUE(near(ax, ay, c.red_first ? 255 : 0, 0, c.red_first ? 0 : 255));
        EXPECT_TRUE(near(bx, by, c.red_first ? 0 : 255, 0, c.red_first ? 255 : 0));
    }
}

TEST_F(PictureFilesTest, DamagedFilesSayWhichFileAndWhatIsWrong) {
    namespace tp = test_pictures;
    const Picture cube = Cube(64, 48);
    ASSERT_TRUE(tp::WritePngRgba(Path("a.png"), cube));
    ASSERT_TRUE(tp::WriteJpeg(Path("a.jpg"), cube));
    ASSERT_TRUE(tp::WriteJpeg(Path("prog.jpg"), cube, 90, tp::JpegKind::kProgressive));
    ASSERT_TRUE(tp::WriteGif(Path("a.gif"), 64, 48, {{0, 0, cube}}));
    ASSERT_TRUE(tp::WriteWebp(Path("a.webp"), cube));
    ASSERT_TRUE(tp::WriteBytes(Path("a.bmp"), tp::BmpBytes(cube, 24)));
    // Keeps the given fraction of a written file's bytes, rounded down (0.6 of 1000 bytes leaves
    // 600), and writes them as cut-<name>.
    auto cut = [&](const std::string& name, double keep) {
        auto bytes = tp::ReadBytes(Path(name));
        bytes.resize(size_t(bytes.size() * keep));
        const std::string path = Path("cut-" + name);
        EXPECT_TRUE(tp::WriteBytes(path, bytes));
        return path;
    };
    struct Case {
        std::string path;
        const char* message;
    };
    // Every message must name the file and the reason. The comma expressions write their file
    // first and then give its path. scans.jpg repeats the progressive file's first scan 1200
    // times, past the 1000 allowed. The file named text is only four bytes, though it starts like
    // a BMP. dir_ is the directory itself.
    for (const Case& c : {
             Case{cut("a.png", 0.6), "damaged PNG"},
             Case{cut("a.jpg", 0.6), "damaged JPEG"},
             Case{cut("a.gif", 0.6), "damaged GIF"},
             Case{cut("a.webp", 0.6), "damaged WebP"},
             Case{cut("a.bmp", 0.6), "damaged BMP"},
             Case{Path("absent.png"), "cannot open"},
             // A scan sent over and over: refused before it takes minutes.
             Case{(tp::WriteBytes(Path("scans.jpg"),
                                  tp::WithFirstScanRepeated(tp::ReadBytes(Path("prog.jpg")), 1200)),
                   Path("scans.jpg")),
                  "more than 1000 scans"},
             Case{(tp::WriteBytes(Path("text"), {'B', 'M', 'x', '\n'}), Path("text")),
                  "not a PNG, JPEG, GIF, WebP or BMP"},
             Case{dir_.string(), "not a file"},
         }) {
        SCOPED_TRACE(c.path);
        const std::string error = ReadError(c.path);
        EXPECT_THAT(error, HasSubstr(c.path));
        EXPECT_THAT(error, HasSubstr(c.message));
    }
}

TEST_F(PictureFilesTest, PicturesPastTheLimitsAreRefusedWithTheirSizeBeforeDecoding) {
    namespace tp = test_pictures;
    // Headers alone: nothing past them is read, so the size is the reason given.
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0,
                                0,   ',', 0,   0,   0,   0,   0xFF, 0xFF, 0xFF, 0xFF, 0, 8};
    Picture one = Cube(1, 1);
    std::vector<uint8_t> bmp = tp::BmpBytes(one, 24);
    // The width and height fields of the 1 x 1 BMP, little-endian at bytes 18 and 22, are
    // rewritten to 20000. That gives 400 million pixels, past the 100 megapixel limit.
    const uint32_t huge = 20000;
    for (int i = 0; i < 4; ++i)
        bmp[18 + i] = uint8_t(huge >> (8 * i)), bmp[22 + i] = uint8_t(huge >> (8 * i));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* size;
        const char* limit;
    };
    // The PNG at 2000000 x 1 breaks the side limit alone. 200000 x 1000 is 200 million pixels, and
    // 0 x 10 has no pixels at all. Each error must give both the size and the limit it broke.
    for (const Case& c : {
             Case{"wide.png", tp::PngHeaderOnly(2000000, 1), "2000000 x 1",
                  "1000000 pixels a side"},
             Case{"many.png", tp::PngHeaderOnly(200000, 1000), "200000 x 1000", "100.0 megapixels"},
             Case{"many.gif", gif, "65535 x 65535", "100.0 megapixels"},
             Case{"many.bmp", bmp, "20000 x 20000", "100.0 megapixels"},
             Case{"none.png", tp::PngHeaderOnly(0, 10), "0 x 10", "no pixels"},
         }) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(tp::WriteBytes(Path(c.name), c.bytes));
        const std::string error = ReadError(Path(c.name));
        EXPECT_THAT(error, HasSubstr(c.size));
        EXPECT_THAT(error, HasSubstr(c.limit));
    }
}

TEST_F(PictureFilesTest, LongThinAndTallPicturesAreReadAndConverted) {
    // Each once failed as "Invalid IHDR data". Stripes of 16 rows, black and white.
    struct Case {
        int width, height;
        assets::Placement placement;
        const char* note;
    };
    // The middle crop takes 200 × 1.2 = 240 rows, centred: (100000 − 240) / 2 = 49880 through
    // 50119.
    for (const Case& c : {
             Case{100000, 1, assets::Placement::kFit, "100000 x 1 to 320 x 1"},
             Case{1, 100000, assets::Placement::kFit, "1 x 100000 to 1 x 200"},
             Case{320, 100000, assets::Placement::kFit, "320 x 100000 to 1 x 200"},
             Case{320, 100000, assets::Placement::kAsIs, "100000 rows"},
             Case{320, 100000, assets::Placement::kMiddle, "rows 49880-50119 of 100000"},
             Case{100000, 1, assets::Placement::kTop, "column 49999 of 100000"},
         }) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const std::string path = Path("thin.png");
        ASSERT_TRUE(test_pictures::WriteStripedPng(path, c.width, c.height));
        assets::PictureOptions options;
        options.placement = c.placement;
        options.fade_by_colour = true;
        options.fade_colour = {1, 2, 3};  // nothing fades
        assets::ConvertedPicture picture;
        std::string error;
        ASSERT_TRUE(assets::ConvertPicture(path, options, picture, error)) << error;
        // Whatever the source's shape, the output has the first picture's byte count, and width
        // and height report the source file's size.
        EXPECT_EQ(picture.bytes.size(), assets::kFirstPictureBytes);
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        EXPECT_THAT(testing::PrintToString(picture.notes), HasSubstr(c.note));
    }
}

}  // namespace
