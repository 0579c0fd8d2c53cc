// The show's touch on the VGA: the two BIOS mode switches and one palette entry through the
// DAC ports. No state, no range checks, no wait for the retrace: a new colour shows at once.
#include "graphics/graphics.h"
#include "machine/vga.h"
#include "runtime/runtime.h"

#include "runtime/show_guard.h"

void SetGraphicsMode() {
    BiosSetVideoMode(0x13);
}

void SetTextMode() {
    BiosSetVideoMode(0x03);
}

void SetDacColor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    OutPortByte(machine::kDacWriteIndexPort, index);
    OutPortByte(machine::kDacDataPort, red);
    OutPortByte(machine::kDacDataPort, green);
    OutPortByte(machine::kDacDataPort, blue);
}
