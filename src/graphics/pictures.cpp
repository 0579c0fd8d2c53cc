// The two picture scenes. Each blacks out one palette entry, copies a raw picture file into
// the framebuffer one checked byte at a time (file byte k, counted from 1, goes to offset k:
// the top-left pixel is never written and a full-screen file's last byte lands just past the
// visible screen), then fades that entry up and down. The rest of the picture shows in the
// plasma's ramp.
#include <cstdint>

#include "graphics/graphics.h"
#include "runtime/runtime.h"

#include "runtime/show_guard.h"

uint8_t PictureByte;

namespace {

constexpr uint16_t kPicturesModule = 0x0001;

// Reads `bytes` bytes of `name` into the framebuffer, each stored as soon as it is read.
// The file is left open: nothing after it needs the handle back.
void CopyPicture(const char* name, uint32_t bytes, uint16_t open_check, uint16_t read_check) {
    FileRecord picture;
    OpenForReading(picture, name, 1);
    FatalIoCheck({kPicturesModule, open_check});
    uint8_t* const screen = GraphicsMemory();
    for (uint32_t k = 1; k <= bytes; ++k) {
        ReadRecord(picture, &PictureByte);
        FatalIoCheck({kPicturesModule, read_check});
        screen[uint16_t(k)] = PictureByte;
    }
}

}  // namespace

void ResetPictureData() {
    PictureByte = 0;
}

void ShowFirstPicture() {
    SetDacColor(7, 0, 0, 0);
    CopyPicture("grimvaul.001", 64000, 0x0001, 0x0002);
    for (uint16_t level = 0; level <= 63; ++level) {
        SetDacColor(7, uint8_t(level), uint8_t(level), uint8_t(level));
        WaitMs(50);
    }
    WaitMs(1000);
    for (uint16_t level = 63 + 1; level-- > 0;) {
        SetDacColor(7, uint8_t(level), uint8_t(level), uint8_t(level));
        WaitMs(50);
    }
}

void ShowSecondPicture() {
    SetDacColor(249, 0, 0, 0);
    CopyPicture("grimvaul.002", 34000, 0x0003, 0x0004);
    for (uint16_t level = 0; level <= 63; ++level) {
        SetDacColor(249, uint8_t(level), 0, 0);
        WaitMs(100);
    }
    // No hold between the ramps: level 63 is set twice, 200 ms in all.
    for (uint16_t level = 63 + 1; level-- > 0;) {
        SetDacColor(249, uint8_t(level), 0, 0);
        WaitMs(100);
    }
}
