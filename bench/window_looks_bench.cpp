// The crt look's glow, worked out on the picture before scaling, once for each new frame:
// mode 13h's 320 x 200 (the plasma's every frame) and the text mode's 720 x 400. The counter
// "frames_per_s" says how many a core could do; the show needs 70 at most.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/window/looks.h"

namespace {

void BM_Glow(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    std::vector<uint32_t> picture(size_t(w) * h), out;
    uint32_t seed = 1;
    for (uint32_t& p : picture) {
        seed = seed * 1664525 + 1013904223;
        p = seed >> 8;
    }
    for (auto _ : state) {
        host::AddGlow(picture, w, h, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Glow)->Args({320, 200})->Args({720, 400});

}  // namespace
