/*
 * Models the VGA's mode, its 64 KiB graphics framebuffer and the 256-entry DAC palette. The BIOS
 * default palette is built once and copied into the DAC at construction and at every SetMode. Port
 * writes to 3C9h fill one entry's components in turn, and Palette32 widens the 6-bit values for
 * display.
 */
#include "machine/vga.h"

namespace machine {

namespace {

std::array<DacColor, 256> MakeBiosPalette() {
    std::array<DacColor, 256> p{};
    // 0-15: the sixteen EGA colours.
    const uint8_t ega[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    for (int i = 0; i < 16; ++i) p[i] = {ega[i][0], ega[i][1], ega[i][2]};
    // 16-31: a grey scale.
    const uint8_t grey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    for (int i = 0; i < 16; ++i) p[16 + i] = {grey[i], grey[i], grey[i]};
    // 32-247: nine rings of 24 hues (blue, magenta, red, yellow, green, cyan and back), at
    // three intensities and three saturations each. Each ring is given by its five levels.
    const uint8_t rings[9][5] = {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                 {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                 {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
    // Each ring yields 24 colours in six runs of four: step = s % 4 rises through l[step] and
    // falls through l[4 - step]. For the first ring at s = 5 (run 1, step 1) this gives {63, 0,
    // 47}.
    int index = 32;
    for (const auto& l : rings) {
        const uint8_t lo = l[0], hi = l[4];
        for (int s = 0; s < 24; ++s) {
            int step = s % 4;
            uint8_t up = l[step], down = l[4 - step];
            DacColor c;
            switch (s / 4) {
                case 0:
                    c = {up, lo, hi};
                    break;  // blue -> magenta
                case 1:
                    c = {hi, lo, down};
                    break;  // magenta -> red
                case 2:
                    c = {hi, up, lo};
                    break;  // red -> yellow
                case 3:
                    c = {down, hi, lo};
                    break;  // yellow -> green
                case 4:
                    c = {lo, hi, up};
                    break;  // green -> cyan
                default:
                    c = {lo, down, hi};
                    break;  // cyan -> blue
            }
            // Nine rings of 24 fill 216 entries, indices 32 through 247.
            p[index++] = c;
        }
    }
    // 248-255 stay black.
    return p;
}

}  // namespace

const std::array<DacColor, 256>& Vga::BiosDefaultPalette() {
    // Built on first use and shared by every Vga afterwards.
    static const std::array<DacColor, 256> palette = MakeBiosPalette();
    return palette;
}

// 65536 bytes, so every 16-bit offset passed to Read or Write falls inside the buffer.
Vga::Vga() : framebuffer_(65536, 0), dac_(BiosDefaultPalette()) {}

void Vga::SetMode(uint8_t mode) {
    mode_ = mode;
    if (mode == 0x13) std::fill(framebuffer_.begin(), framebuffer_.end(), 0);
    dac_ = BiosDefaultPalette();
    // Resetting the index and component stops a half-written colour from running on into the new
    // mode.
    write_index_ = 0;
    component_ = 0;
}

void Vga::PortWrite(uint16_t port, uint8_t value) {
    if (port == kDacWriteIndexPort) {
        write_index_ = value;
        component_ = 0;
    } else if (port == kDacDataPort) {
        DacColor& c = dac_[write_index_];
        uint8_t v = value & 0x3F;
        if (component_ == 0)
            c.r = v;
        else if (component_ == 1)
            c.g = v;
        else
            c.b = v;
        // write_index_ is eight bits, so it wraps from 255 to 0 by itself.
        if (++component_ == 3) {
            component_ = 0;
            ++write_index_;
        }
    }
}

uint8_t Vga::PortRead(uint16_t port) const {
    // Only the write index can be read back; a read of 3C9h gives FFh.
    if (port == kDacWriteIndexPort) return write_index_;
    return 0xFF;
}

std::array<uint32_t, 256> Vga::Palette32() const {
    std::array<uint32_t, 256> out{};
    for (int i = 0; i < 256; ++i) {
        // Example: a component of 42 becomes (42 << 2) | (42 >> 4) = 168 | 2 = 170, that is AAh.
        out[i] = uint32_t(Expand6To8(dac_[i].r)) << 16 | uint32_t(Expand6To8(dac_[i].g)) << 8 |
                 Expand6To8(dac_[i].b);
    }
    return out;
}

}  // namespace machine
