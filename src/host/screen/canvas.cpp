#include "host/screen/canvas.h"

#include <algorithm>
#include <vector>

#include "host/common/monitor_layout.h"
#include "host/screen/render.h"
#include "machine/machine.h"

namespace host {

namespace {

// Nearest-neighbour scaling of `src` (sw x sh palette indices) onto the whole frame. A canvas
// row that comes from the same screen row as the one above is a copy of it.
void ScaleOnto(const uint8_t* src, int sw, int sh, IndexedFrame& frame) {
    std::vector<int> column(size_t(frame.width));
    for (int x = 0; x < frame.width; ++x) column[size_t(x)] = x * sw / frame.width;
    int previous = -1;
    for (int y = 0; y < frame.height; ++y) {
        uint8_t* out = &frame.pixels[size_t(y) * frame.width];
        int sy = y * sh / frame.height;
        if (sy == previous) {
            std::copy_n(out - frame.width, frame.width, out);
            continue;
        }
        const uint8_t* row = src + size_t(sy) * sw;
        for (int x = 0; x < frame.width; ++x) out[x] = row[column[size_t(x)]];
        previous = sy;
    }
}

}  // namespace

IndexedFrame ComposeCanvas(const machine::Machine& pc, int scale) {
    IndexedFrame frame;
    frame.width = kFrameWidth * scale;
    frame.height = kFrameHeight * scale;
    frame.pixels.resize(size_t(frame.width) * frame.height);
    const machine::Vga& vga = pc.GetVga();
    if (vga.InGraphicsMode()) {
        frame.palette = vga.Palette32();
        ScaleOnto(vga.Framebuffer(), machine::kGraphicsWidth, machine::kGraphicsHeight, frame);
    } else {
        const IndexedFrame text = RenderTextIndices(pc.GetText(), false);
        frame.palette = text.palette;
        ScaleOnto(text.pixels.data(), text.width, text.height, frame);
    }
    return frame;
}

RgbImage SnapshotImage(const machine::Machine& pc, int scale) {
    return ToRgb(ComposeCanvas(pc, scale));
}

}  // namespace host
