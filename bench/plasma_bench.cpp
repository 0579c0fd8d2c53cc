// The plasma frame as the show draws it, against the plain pixel-by-pixel loop of the tests.
// Both must produce the same frame; the counter "fps" is frames per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "graphics/graphics.h"
#include "machine/machine.h"
#include "runtime/runtime.h"
#include "show/show.h"
#include "support/reference_plasma.h"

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

void BM_PlasmaFrame_Show(benchmark::State& state) {
    Plasma plasma;
    for (auto _ : state) {
        DrawPlasmaFrame();
        benchmark::ClobberMemory();
    }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlasmaFrame_Show);

void BM_PlasmaFrame_PlainLoop(benchmark::State& state) {
    Plasma plasma;
    uint8_t* screen = GraphicsMemory();
    testing_support::ReferencePlasma plain;
    for (auto _ : state) {
        plain.Frame(screen);
        benchmark::ClobberMemory();
    }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlasmaFrame_PlainLoop);

// Not a timing: fails the run if the two ever disagree.
void BM_PlasmaFrame_SameResult(benchmark::State& state) {
    Plasma plasma;
    std::vector<uint8_t> reference(65536, 0);
    testing_support::ReferencePlasma plain;
    for (auto _ : state) {
        for (int n = 0; n < 256; ++n) {
            DrawPlasmaFrame();
            plain.Frame(reference.data());
            if (std::memcmp(reference.data(), GraphicsMemory(), 64000) != 0) {
                state.SkipWithError("frames differ");
                return;
            }
        }
    }
}
BENCHMARK(BM_PlasmaFrame_SameResult)->Iterations(1);

}  // namespace
