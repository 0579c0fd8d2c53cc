// Conventional memory of the PC: 640 KiB of bytes reached by real-mode segment:offset
// addresses (linear = segment * 16 + offset). Offsets wrap inside their 64 KiB segment, as
// they do on an 8086. Anything at or above 640 KiB is not RAM: the checked accessors report
// it, so that code running in the player's sandbox can be stopped instead of reaching
// outside the machine.
//
// Where the show lives (all segments paragraph-aligned):
//   kDataSegment   the show's data segment (DS); the player's name buffer is in it
//   kStackSegment  the show's 4000-byte stack (SS), SP counting down from 4000
//   kHeapSegment   the heap, directly above the stack; its size is a machine setting
#pragma once

#include <cstdint>
#include <vector>

namespace machine {

constexpr uint32_t kConventionalBytes = 640 * 1024;
constexpr uint16_t kDataSegment = 0x0800;
constexpr uint16_t kStackSegment = 0x1800;
constexpr uint16_t kStackBytes = 4000;
constexpr uint16_t kHeapSegment = kStackSegment + (kStackBytes + 15) / 16;
constexpr uint32_t kMaxHeapBytes = 40000;

inline uint32_t Linear(uint16_t segment, uint16_t offset) {
    return uint32_t(segment) * 16 + offset;
}

class Memory {
  public:
    Memory() : bytes_(kConventionalBytes, 0) {}

    // True when the linear address is inside conventional memory.
    static bool InRange(uint32_t linear) { return linear < kConventionalBytes; }

    // Unchecked-by-contract accessors: the caller has made sure the address is in range.
    // Out-of-range reads give 0xFF and out-of-range writes are dropped, like an empty bus.
    uint8_t Read8(uint16_t segment, uint16_t offset) const {
        uint32_t a = Linear(segment, offset);
        return InRange(a) ? bytes_[a] : 0xFF;
    }
    void Write8(uint16_t segment, uint16_t offset, uint8_t value) {
        uint32_t a = Linear(segment, offset);
        if (InRange(a)) bytes_[a] = value;
    }
    uint16_t Read16(uint16_t segment, uint16_t offset) const {
        return uint16_t(Read8(segment, offset) | Read8(segment, uint16_t(offset + 1)) << 8);
    }
    void Write16(uint16_t segment, uint16_t offset, uint16_t value) {
        Write8(segment, offset, uint8_t(value));
        Write8(segment, uint16_t(offset + 1), uint8_t(value >> 8));
    }

    uint8_t* Data() { return bytes_.data(); }
    const uint8_t* Data() const { return bytes_.data(); }

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace machine
