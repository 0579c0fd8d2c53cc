// The plasma frame as the show draws it, against the plain pixel-by-pixel loop written here.
// Both must produce the same frame; the counter "fps" is frames per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "graphics/graphics.h"
#include "machine/machine.h"
#include "runtime/runtime.h"
#include "show/show.h"

namespace {

struct Plasma {
    machine::VirtualClock clock;
    machine::Machine pc{clock};
    Plasma() {
        LoadProgramImage();
        StartUp(pc);
        SetGraphicsMode();
        BuildPlasmaTables();
    }
};

void PlainFrame(uint8_t* screen, uint8_t& a, uint8_t& b) {
    a = uint8_t(a - 2);
    b = uint8_t(b + 1);
    uint8_t row_phase = b;
    for (uint16_t y = 70; y <= 150; ++y) {
        row_phase = uint8_t(row_phase + 2);
        uint8_t p = IndexWave[uint8_t(a + y)];
        uint8_t q = IndexWave[row_phase];
        for (uint16_t x = 100; x <= 200; ++x) {
            uint8_t color = uint8_t(ColorWave[q + y] + ColorWave[q + p]);
            screen[y * 320 + x] = color;
            if (color < 128) {
                p = uint8_t(p + 1);
            } else {
                p = uint8_t(p + 2);
            }
            q = uint8_t(q + 1);
        }
    }
}

void BM_PlasmaFrame_Show(benchmark::State& state) {
    Plasma plasma;
    for (auto _ : state) {
        DrawPlasmaFrame();
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlasmaFrame_Show);

void BM_PlasmaFrame_PlainLoop(benchmark::State& state) {
    Plasma plasma;
    uint8_t* screen = GraphicsMemory();
    uint8_t a = 0, b = 0;
    for (auto _ : state) {
        PlainFrame(screen, a, b);
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlasmaFrame_PlainLoop);

// Not a timing: fails the run if the two ever disagree.
void BM_PlasmaFrame_SameResult(benchmark::State& state) {
    Plasma plasma;
    std::vector<uint8_t> plain(65536, 0);
    uint8_t a = 0, b = 0;
    for (auto _ : state) {
        for (int n = 0; n < 256; ++n) {
            DrawPlasmaFrame();
            PlainFrame(plain.data(), a, b);
            if (std::memcmp(plain.data(), GraphicsMemory(), 64000) != 0) {
                state.SkipWithError("frames differ");
                return;
            }
        }
    }
}
BENCHMARK(BM_PlasmaFrame_SameResult)->Iterations(1);

}  // namespace
