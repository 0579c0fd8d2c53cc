// The VGA monitor's picture, as every host lays it out.
//
// Both modes filled the same 4:3 tube: mode 13h's 320 x 200 pixels and the text mode's 720 x 400
// (80 x 25 cells of 9 x 16) were each stretched to it, so neither has square pixels. A host
// shows the picture as the largest 4:3 rectangle that fits, centred between black bars.
//
// Sharp scaling is two steps: nearest neighbour to the largest whole multiple of the source
// that fits the rectangle on each axis, then linear for the rest of the way (320 x 200 in a
// 1280 x 960 rectangle: 1280 x 800, then 1280 x 960). Each step alone is wrong: nearest all
// the way doubles rows unevenly, linear all the way blurs every edge.
#pragma once

#include "machine/text_screen.h"
#include "machine/vga.h"

namespace host {

// The text mode's character cell and picture.
constexpr int kTextCellWidth = 9;
constexpr int kTextCellHeight = 16;
constexpr int kTextPictureWidth = machine::kTextColumns * kTextCellWidth;  // 720
constexpr int kTextPictureHeight = machine::kTextRows * kTextCellHeight;   // 400

// The monitor's shape, and the 320 x 240 frame that is 4:3 with mode 13h's width.
constexpr int kAspectWidth = 4;
constexpr int kAspectHeight = 3;
constexpr int kFrameWidth = machine::kGraphicsWidth;                      // 320
constexpr int kFrameHeight = kFrameWidth * kAspectHeight / kAspectWidth;  // 240

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

// Width and height of what the screen shows in graphics (true) or text mode.
int PictureWidth(bool graphics);
int PictureHeight(bool graphics);

// The largest 4:3 rectangle that fits `width` x `height`, centred.
Rect FitFourThree(int width, int height);

// Sharp scaling's first step: the whole multiples of the source (each at least 1) that fit
// `fit_w` x `fit_h`, and at most `max_w` x `max_h` pixels (a renderer's texture limit).
struct WholeScale {
    int x = 1, y = 1;
};
WholeScale WholeMultiple(int fit_w, int fit_h, int source_w, int source_h, int max_w = 1 << 30,
                         int max_h = 1 << 30);

// The largest 4:3 frame of whole multiples of 320 x 240 that fits (at least the 1x frame
// when nothing larger does), centred: the "integer" look, with wider bars.
Rect FitWholeFrames(int width, int height);

}  // namespace host
