// The plasma: a colour ramp in the palette, two sine tables, and a 101 x 81 window (columns
// 100-200, rows 70-150) redrawn frame after frame until a key is waiting.
//
// Each pixel is ColorWave[q + y] + ColorWave[q + p]; along a row q steps by one and p by one
// or two, depending on whether the colour just drawn is below 128. The phases are 8-bit and
// wrap: A goes down by 2 and B up by 1 each frame, and the row phase starts from B and goes up
// by 2 each row. A + 2B is the same in every frame, so 256 frames make one period.
//
// Speed: within a row every pixel depends on the one before (through p), so a row is a chain
// of dependent loads. Rows don't depend on each other, though, so DrawPlasmaFrame runs three
// rows side by side and lets the CPU overlap their chains; q's wrap is taken out of the inner
// loop, and the step of p is computed without a branch. The frame is bit-identical to the
// plain pixel-by-pixel loop.
#include <cmath>
#include <cstdint>

#include "graphics/graphics.h"
#include "machine/vga.h"
#include "runtime/runtime.h"

#include "runtime/show_guard.h"

uint8_t ColorWave[512];
uint8_t IndexWave[256];

namespace {

// Phase A and B start at 0; nothing in the show sets them otherwise.
uint8_t PhaseA = 0;
uint8_t PhaseB = 0;
uint8_t RowPhase = 0;

constexpr uint16_t kFirstColumn = 100, kLastColumn = 200;
constexpr uint16_t kFirstRow = 70, kLastRow = 150;
constexpr int kWidth = kLastColumn - kFirstColumn + 1;  // 101
constexpr int kRowsAtOnce = 3;                          // 81 rows = 27 x 3
static_assert((kLastRow - kFirstRow + 1) % kRowsAtOnce == 0);

// The divisor is the decimal constant the tables were made with, not 256 / 2 pi.
constexpr double kWaveDivisor = 40.74;

}  // namespace

void ResetPlasmaData() {
    PhaseA = PhaseB = RowPhase = 0;
    for (uint8_t& v : ColorWave) v = 0;
    for (uint8_t& v : IndexWave) v = 0;
}

void LoadPlasmaRamp() {
    // Index 0 once, then 768 components; the DAC moves to the next entry after each blue.
    // Blue goes past 63 from entry 192 on and the DAC keeps its low six bits.
    OutPortByte(machine::kDacWriteIndexPort, 0);
    for (int i = 0; i < 256; ++i) {
        OutPortByte(machine::kDacDataPort, uint8_t(i / 20));
        OutPortByte(machine::kDacDataPort, uint8_t(i / 10));
        OutPortByte(machine::kDacDataPort, uint8_t(i / 3));
    }
}

void BuildPlasmaTables() {
    for (int i = 0; i < 512; ++i) {
        ColorWave[i] = uint8_t(std::lround(std::sin(i / kWaveDivisor) * 63 + 64));
    }
    for (int i = 0; i < 256; ++i) {
        IndexWave[i] = uint8_t(std::lround(std::sin(i / kWaveDivisor) * 127 + 128));
    }
}

namespace {

// Draws kRows rows side by side, starting at row y with row phase `row_phase` (already raised
// for the first of them). Along a row q = q0 + x wraps past 255 at most once, so each row
// keeps base = q0 and steps it back by 256 where its q wraps (base + x is q from then on); the
// x loop is cut at those places, and each pixel is then just two loads at base + x + y and
// base + x + p.
template <int kRows>
void DrawPlasmaRows(uint8_t* screen, uint16_t y, uint8_t row_phase) {
    unsigned p[kRows];
    int wrap_at[kRows];  // the x where this row's q goes from 255 to 0
    int base[kRows];
    uint8_t* out[kRows];
    for (int r = 0; r < kRows; ++r) {
        unsigned q0 = IndexWave[uint8_t(row_phase + 2 * r)];
        p[r] = IndexWave[uint8_t(PhaseA + y + r)];
        base[r] = int(q0);
        wrap_at[r] = 256 - int(q0);
        out[r] = screen + (y + r) * 320 + kFirstColumn;
    }
    int x = 0;
    while (x < kWidth) {
        int end = kWidth;
        for (int r = 0; r < kRows; ++r) {
            if (wrap_at[r] > x && wrap_at[r] < end) end = wrap_at[r];
        }
        for (; x < end; ++x) {
#pragma GCC unroll 16
            for (int r = 0; r < kRows; ++r) {
                const int q = base[r] + x;
                unsigned color = unsigned(ColorWave[q + y + r]) + ColorWave[q + int(p[r])];
                out[r][x] = uint8_t(color);
                p[r] = (p[r] + 1 + (color >> 7)) & 0xFF;  // +1 below 128, +2 from 128 on
            }
        }
        for (int r = 0; r < kRows; ++r) {
            if (wrap_at[r] == x) base[r] -= 256;
        }
    }
}

}  // namespace

void DrawPlasmaFrame() {
    uint8_t* const screen = GraphicsMemory();
    PhaseA = uint8_t(PhaseA - 2);
    PhaseB = uint8_t(PhaseB + 1);
    RowPhase = PhaseB;
    for (uint16_t y = kFirstRow; y <= kLastRow; y += kRowsAtOnce) {
        DrawPlasmaRows<kRowsAtOnce>(screen, y, uint8_t(RowPhase + 2));
        RowPhase = uint8_t(RowPhase + 2 * kRowsAtOnce);
    }
}

void RunPlasma() {
    LoadPlasmaRamp();
    BuildPlasmaTables();
    do {
        DrawPlasmaFrame();
    } while (!KeyWaiting());
}
