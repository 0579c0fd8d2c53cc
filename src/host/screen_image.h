// The screen as one picture: what the recorder's snapshots and the window's screenshots
// both save. A 4:3 canvas of 320*scale x 240*scale, as a VGA monitor showed either mode
// (see ComposeCanvas), in 8-bit RGB.
#pragma once

#include "host/gif_writer.h"
#include "host/image_files.h"

namespace machine {
class Machine;
}

namespace host {

RgbImage CanvasImage(const IndexedFrame& canvas);
RgbImage SnapshotImage(const machine::Machine& pc, int scale);

}  // namespace host
