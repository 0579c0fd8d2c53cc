// The 4:3 layout every host draws the screen with.
#include "host/common/monitor_layout.h"

#include <gtest/gtest.h>

namespace {

using host::Rect;

TEST(MonitorLayout, FitsTheLargestCentredFourThreeRectangle) {
    struct Case {
        int w, h;
        Rect want;
    };
    const Case cases[] = {
        {640, 480, {0, 0, 640, 480}},     // exactly 4:3
        {1000, 480, {180, 0, 640, 480}},  // too wide: bars left and right
        {640, 600, {0, 60, 640, 480}},    // too tall: bars above and below
        {321, 240, {0, 0, 320, 240}},     // an odd column left over goes to the right bar
        {1, 1, {0, 0, 1, 1}},
        {0, 480, {}},  // a window with no area shows nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(host::FitFourThree(c.w, c.h), c.want);
    }
}

TEST(MonitorLayout, WholeMultiplesFitEachAxisAndTheRendererLimit) {
    // 320 x 200 in 1280 x 960: 4 x 4 (1280 x 800), the rest is the linear step.
    auto k = host::WholeMultiple(1280, 960, 320, 200);
    EXPECT_EQ(k.x, 4);
    EXPECT_EQ(k.y, 4);
    // The text mode's 720 x 400 in the same rectangle: 1 x 2.
    k = host::WholeMultiple(1280, 960, host::kTextPictureWidth, host::kTextPictureHeight);
    EXPECT_EQ(k.x, 1);
    EXPECT_EQ(k.y, 2);
    // Never below 1, and never past the texture limit.
    k = host::WholeMultiple(100, 100, 320, 200);
    EXPECT_EQ(k.x, 1);
    EXPECT_EQ(k.y, 1);
    k = host::WholeMultiple(4000, 4000, 320, 200, 1000, 1000);
    EXPECT_EQ(k.x, 3);
    EXPECT_EQ(k.y, 5);
}

TEST(MonitorLayout, WholeFramesAreMultiplesOf320By240) {
    EXPECT_EQ(host::FitWholeFrames(1000, 800), (Rect{20, 40, 960, 720}));
    EXPECT_EQ(host::FitWholeFrames(640, 480), (Rect{0, 0, 640, 480}));
    // Smaller than one frame: the 1x frame, centred, cut by the window's edges.
    EXPECT_EQ(host::FitWholeFrames(300, 200), (Rect{-10, -20, 320, 240}));
}

}  // namespace
