// The terminal's picture: what drawing one plasma frame costs the host (chafa's work and the
// bytes to send), by the terminal's size and colours. Every frame of the plasma changes, so
// each one is drawn whole; "bytes" is what one frame sends to the terminal.
#include <benchmark/benchmark.h>

#include <string>

#include "graphics/graphics.h"
#include "host/terminal/graphics.h"
#include "machine/machine.h"
#include "runtime/runtime.h"
#include "show/show.h"

namespace {

void BM_TerminalPlasmaFrame(benchmark::State& state) {
    machine::VirtualClock clock;
    machine::Machine pc{clock};
    LoadProgramImage();
    StartUp(pc);
    SetGraphicsMode();
    BuildPlasmaTables();
    host::TerminalCaps caps;
    caps.colors =
        state.range(2) != 0 ? host::TerminalCaps::Colors::kTrue : host::TerminalCaps::Colors::k240;
    host::TerminalPicture picture(caps);
    picture.Resize(int(state.range(0)), int(state.range(1)));
    std::string out;
    size_t bytes = 0;
    for (auto _ : state) {
        DrawPlasmaFrame();
        out.clear();
        picture.Draw(pc.GetVga(), out);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(bytes) / double(state.iterations());
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// Columns, rows, truecolor.
BENCHMARK(BM_TerminalPlasmaFrame)
    ->Args({80, 24, 0})
    ->Args({80, 24, 1})
    ->Args({200, 60, 0})
    ->Args({200, 60, 1})
    ->Args({300, 90, 0})
    ->Args({300, 90, 1})
    ->UseRealTime()  // chafa works on threads of its own
    ->Unit(benchmark::kMillisecond);

}  // namespace
