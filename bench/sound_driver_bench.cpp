// How much faster than real time the sound driver renders the show's module: the audio thread
// must never fall behind, and the recorder renders whole shows at once.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "assets/assets.h"
#include "machine/sound_driver.h"

namespace {

constexpr int kRate = 48000;

void BM_SoundDriverRender(benchmark::State& state) {
    const auto block_frames = static_cast<size_t>(state.range(0));
    machine::SoundDriver driver(kRate);
    if (driver.LoadModule(assets::ComposeModule()) != 0) {
        state.SkipWithError("the driver refused the composed module");
        return;
    }
    driver.OpenOutput();
    driver.Start();
    std::vector<int16_t> pcm(2 * block_frames);
    for (auto _ : state) {
        driver.Render(pcm.data(), block_frames);
        benchmark::DoNotOptimize(pcm.data());
        benchmark::ClobberMemory();
    }
    const double audio_seconds =
        static_cast<double>(state.iterations()) * static_cast<double>(block_frames) / kRate;
    // A rate counter is divided by the CPU time the loop took: seconds of audio per CPU second.
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block_frames));
}
// From a small audio callback's block to a large one: the per-call cost shows at the low end.
BENCHMARK(BM_SoundDriverRender)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
