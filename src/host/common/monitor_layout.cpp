/*
 * Works out where the emulated picture sits in a host window: its size by mode, a centred box of
 * the 4:3 shape, and whole-number scale factors that keep pixels square.
 */
#include "host/common/monitor_layout.h"

#include <algorithm>
#include <cstdint>

namespace host {

int PictureWidth(bool graphics) {
    return graphics ? machine::kGraphicsWidth : kTextPictureWidth;
}

int PictureHeight(bool graphics) {
    return graphics ? machine::kGraphicsHeight : kTextPictureHeight;
}

Rect FitFourThree(int width, int height) {
    Rect r;
    // A zero or negative window gives the default Rect.
    if (width <= 0 || height <= 0) return r;
    // Comparing cross products in 64 bits avoids overflow; a window wider than the aspect keeps
    // its full height.
    if (int64_t(width) * kAspectHeight >= int64_t(height) * kAspectWidth) {
        r.h = height;
        r.w = std::min(width, (height * kAspectWidth + 1) / kAspectHeight);
    } else {
        r.w = width;
        r.h = std::min(height, (width * kAspectHeight + 2) / kAspectWidth);
    }
    r.x = (width - r.w) / 2;
    r.y = (height - r.h) / 2;
    return r;
}

WholeScale WholeMultiple(int fit_w, int fit_h, int source_w, int source_h, int max_w, int max_h) {
    WholeScale k;
    if (source_w > 0) k.x = std::max(1, std::min(fit_w, max_w) / source_w);
    if (source_h > 0) k.y = std::max(1, std::min(fit_h, max_h) / source_h);
    return k;
}

Rect FitWholeFrames(int width, int height) {
    // At least 1 even when one frame doesn't fit, so x or y can then go negative.
    int k = std::max(1, std::min(width / kFrameWidth, height / kFrameHeight));
    Rect r{0, 0, kFrameWidth * k, kFrameHeight * k};
    r.x = (width - r.w) / 2;
    r.y = (height - r.h) / 2;
    return r;
}

}  // namespace host
