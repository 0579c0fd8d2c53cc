/*
 * Converts a composed canvas of palette indices to RGB through the canvas's own palette;
 * SnapshotImage composes the canvas for a machine at a given scale and converts it.
 */
#include "host/screen_image.h"

#include "host/recorder.h"

namespace host {

RgbImage CanvasImage(const IndexedFrame& canvas) {
    RgbImage image;
    image.width = canvas.width;
    image.height = canvas.height;
    image.rgb.reserve(canvas.pixels.size() * 3);
    for (uint8_t index : canvas.pixels) {
        uint32_t c = canvas.palette[index];
        image.rgb.insert(image.rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
    return image;
}

RgbImage SnapshotImage(const machine::Machine& pc, int scale) {
    return CanvasImage(ComposeCanvas(pc, scale));
}

}  // namespace host
