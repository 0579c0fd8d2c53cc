// The screen as one 4:3 picture, as a VGA monitor showed either mode: 320*scale x 240*scale.
// What the recorder's GIF, video and snapshots hold and the window's screenshots save.
#pragma once

#include "host/screen/picture.h"

namespace machine {
class Machine;
}

namespace host {

// Palette indices on the 4:3 canvas, nearest neighbour. Mode 13h keeps its own indices and
// the DAC's colours; text mode is drawn with the VGA font in the 16 text colours.
IndexedFrame ComposeCanvas(const machine::Machine& pc, int scale);

// The canvas in RGB: a snapshot.
RgbImage SnapshotImage(const machine::Machine& pc, int scale);

}  // namespace host
