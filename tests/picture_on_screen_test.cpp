// A user's picture as the show puts it on the 4:3 screen, taken the way dentro-record
// --snapshot takes it: a circle fitted with --fit is round there. And the picture command as
// the user meets it: its help, its warnings said at once, its preview.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/image_file.h"
#include "host/screen/canvas.h"
#include "support/picture_writers.h"
#include "support/show_run.h"
#include "support/temp_dir_test.h"

namespace {

using testing::HasSubstr;

constexpr uint64_t kKeyMs = 5000;
// After the key: the first picture is fully faded in from +3.15 s to +4.25 s, the second at
// the top of its fade from +14.7 s to +14.9 s.
constexpr uint64_t kFirstUpMs = kKeyMs + 3500;
constexpr uint64_t kSecondUpMs = kKeyMs + 14800;

class PictureOnScreen : public testing_support::TempDirTest {};

// A white-free light disc of `diameter` square pixels in the middle of a black picture.
std::string WriteDisc(const std::string& path, int width, int height, double diameter) {
    test_pictures::Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double dx = x + 0.5 - width / 2.0, dy = y + 0.5 - height / 2.0;
            const bool in = dx * dx + dy * dy <= diameter * diameter / 4;
            uint8_t* px = p.At(x, y);
            px[0] = in ? 90 : 0, px[1] = in ? 200 : 0, px[2] = in ? 230 : 0, px[3] = 255;
        }
    EXPECT_TRUE(test_pictures::WritePngRgba(path, p));
    return path;
}

// The snapshot (640 x 480, as dentro-record --snapshot draws it) at `at_ms`, with `file` as
// the picture file of the scene.
host::RgbImage Snapshot(const char* name, const std::vector<uint8_t>& file, uint64_t at_ms) {
    testing_support::ShowRun run;
    run.AddDataFiles();
    run.directory.Put(name, file);
    run.key_at_ms = kKeyMs;
    std::optional<host::RgbImage> taken;
    run.on_refresh = [&](machine::Machine& pc) {
        if (!taken && pc.NowUs() >= at_ms * 1000) taken = host::SnapshotImage(pc, 2);
    };
    EXPECT_EQ(run.Run(), 0);
    return taken.value_or(host::RgbImage{});
}

// Width over height of the light shape's extent within rows [top, bottom) of the snapshot.
double LightShape(const host::RgbImage& image, int top, int bottom) {
    int left = image.width, right = -1, first = bottom, last = -1;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.rgb[(size_t(y) * image.width + x) * 3];
            if (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2] < 60) continue;
            left = std::min(left, x), right = std::max(right, x);
            first = std::min(first, y), last = std::max(last, y);
        }
    if (right < 0) return 0;
    return double(right - left + 1) / double(last - first + 1);
}

TEST_F(PictureOnScreen, ACircleFittedIsRoundOnTheScreenAndOneTakenAsItIsIsTall) {
    struct Case {
        const char* what;
        int width, height;
        double diameter;
        assets::Placement placement;
        bool second;
        double shape;  // width over height on the screen
    };
    for (const Case& c : {
             Case{"square picture, --fit", 300, 300, 280, assets::Placement::kFit, false, 1.0},
             Case{"320 x 200, --fit", 320, 200, 180, assets::Placement::kFit, false, 1.0},
             Case{"1920 x 1080, --crop middle", 1920, 1080, 900, assets::Placement::kMiddle, false,
                  1.0},
             Case{"320 x 200 as it is", 320, 200, 180, assets::Placement::kAsIs, false, 1 / 1.2},
             Case{"second picture, --fit", 400, 400, 380, assets::Placement::kFit, true, 1.0},
         }) {
        SCOPED_TRACE(c.what);
        const std::string disc = WriteDisc(Path("disc.png"), c.width, c.height, c.diameter);
        assets::PictureOptions options;
        options.bytes = c.second ? assets::kSecondPictureBytes : assets::kFirstPictureBytes;
        options.fade_index = c.second ? assets::kSecondFadeIndex : assets::kFirstFadeIndex;
        options.placement = c.placement;
        assets::ConvertedPicture picture;
        std::string error;
        ASSERT_TRUE(assets::ConvertPicture(disc, options, picture, error)) << error;
        const host::RgbImage shot =
            Snapshot(c.second ? assets::kSecondPictureFile : assets::kFirstPictureFile,
                     picture.bytes, c.second ? kSecondUpMs : kFirstUpMs);
        ASSERT_EQ(shot.width, 640);
        ASSERT_EQ(shot.height, 480);
        // The second picture covers the upper 106 rows and a part: 254 rows of the snapshot.
        const double shape = LightShape(shot, 0, c.second ? 254 : 480);
        EXPECT_NEAR(shape / c.shape, 1.0, 0.02) << "width / height " << shape;
    }
}

// ----- the command ------------------------------------------------------------------------

struct Ran {
    int code = -1;
    std::string out, err;
};

Ran Assets(const std::string& args, const std::string& dir) {
    const std::string out = dir + "/stdout", err = dir + "/stderr";
    const std::string command =
        std::string(DENTRO_BINARY_DIR) + "/dentro-assets " + args + " >" + out + " 2>" + err;
    Ran ran;
    const int status = std::system(command.c_str());
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto text = [](const std::string& path) {
        auto bytes = test_pictures::ReadBytes(path);
        return std::string(bytes.begin(), bytes.end());
    };
    ran.out = text(out);
    ran.err = text(err);
    return ran;
}

TEST_F(PictureOnScreen, PictureHelpPrintsTheUsageAndSucceeds) {
    for (const char* args : {"picture --help", "picture -h", "picture in.png --help"}) {
        SCOPED_TRACE(args);
        Ran ran = Assets(args, dir_.string());
        EXPECT_EQ(ran.code, 0);
        EXPECT_THAT(ran.out, HasSubstr("usage: dentro-assets"));
        EXPECT_THAT(ran.out, HasSubstr("--preview"));
        EXPECT_EQ(ran.err, "");
    }
    EXPECT_EQ(Assets("picture", dir_.string()).code, 1);  // no arguments: still a mistake
}

TEST_F(PictureOnScreen, AFadeIndexThatDoesNotFitTheNameIsSaidBeforeAnythingElse) {
    // The input is missing: the warning still comes first, before the refusal.
    Ran ran = Assets("picture " + Path("absent.png") + " " + Path("GRIMVAUL.001") +
                         " --bytes 64000 --fade-index 249",
                     dir_.string());
    EXPECT_EQ(ran.code, 1);
    const size_t warning = ran.err.find("--fade-index 7");
    const size_t refusal = ran.err.find("cannot open");
    ASSERT_NE(warning, std::string::npos) << ran.err;
    ASSERT_NE(refusal, std::string::npos) << ran.err;
    EXPECT_LT(warning, refusal);
}

TEST_F(PictureOnScreen, PreviewIsWrittenBesideThePicture) {
    const std::string disc = WriteDisc(Path("disc.png"), 300, 300, 280);
    Ran ran = Assets("picture " + disc + " " + Path("grimvaul.002") +
                         " --bytes 34000 --fade-index 249 --fit --preview " + Path("p.png"),
                     dir_.string());
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_THAT(ran.out, HasSubstr("p.png"));
    EXPECT_THAT(ran.err, HasSubstr("to fit the second picture"));
    assets::RgbImage preview;
    std::string error;
    ASSERT_TRUE(assets::ReadImage(Path("p.png"), preview, error)) << error;
    EXPECT_EQ(preview.width, 1296);
    EXPECT_EQ(preview.height, 480);
    EXPECT_EQ(std::filesystem::file_size(Path("grimvaul.002")), assets::kSecondPictureBytes);
}

}  // namespace
