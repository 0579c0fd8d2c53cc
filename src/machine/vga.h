// The VGA as the show uses it: the BIOS mode number, the 64 KiB graphics segment at A000h, and
// the DAC (digital-to-analogue converter) that holds the 256-entry palette.
//
// The DAC is programmed through two ports: the write index goes to 3C8h, then red, green and
// blue go to 3C9h one after another; after each blue the index moves on to the next entry
// by itself (wrapping from 255 to 0), which is how a whole palette goes out in one run. The
// DAC keeps only the low six bits of each component: 64 shows as 0, 85 as 21. For display a
// 6-bit value v becomes the 8-bit (v << 2) | (v >> 4), so 63 is full 255.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace machine {

constexpr uint16_t kGraphicsSegment = 0xA000;
constexpr int kGraphicsWidth = 320;
constexpr int kGraphicsHeight = 200;
constexpr uint32_t kVisibleBytes = 64000;
constexpr uint16_t kDacWriteIndexPort = 0x3C8;
constexpr uint16_t kDacDataPort = 0x3C9;

struct DacColor {
    uint8_t r = 0, g = 0, b = 0;  // 6-bit components
    bool operator==(const DacColor&) const = default;
};

inline uint8_t Expand6To8(uint8_t v) {
    return uint8_t((v << 2) | (v >> 4));
}

class Vga {
  public:
    Vga();

    uint8_t Mode() const { return mode_; }
    bool InGraphicsMode() const { return mode_ == 0x13; }
    // Sets the mode's hardware state: mode 13h clears the framebuffer and loads the BIOS
    // default palette; the text modes load the default palette too.
    void SetMode(uint8_t mode);

    uint8_t Read(uint16_t offset) const { return framebuffer_[offset]; }
    void Write(uint16_t offset, uint8_t value) { framebuffer_[offset] = value; }
    const uint8_t* Framebuffer() const { return framebuffer_.data(); }
    // The segment as the program sees it: plain byte stores, as on the real card. Hosts
    // compare what they last showed to find what changed.
    uint8_t* Segment() { return framebuffer_.data(); }

    // Port access; other ports are ignored on write and read as FFh.
    void PortWrite(uint16_t port, uint8_t value);
    uint8_t PortRead(uint16_t port) const;

    const std::array<DacColor, 256>& Dac() const { return dac_; }
    // 8-bit RGB of every entry, as the DAC shows them.
    std::array<uint32_t, 256> Palette32() const;  // 0x00RRGGBB

    static const std::array<DacColor, 256>& BiosDefaultPalette();

  private:
    uint8_t mode_ = 0x03;
    std::vector<uint8_t> framebuffer_;
    std::array<DacColor, 256> dac_{};
    uint8_t write_index_ = 0;
    uint8_t component_ = 0;  // 0 red, 1 green, 2 blue: which one 3C9h takes next
};

}  // namespace machine
