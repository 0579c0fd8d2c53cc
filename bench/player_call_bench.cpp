// How long a player call can last: one that spins in place until its step budget is used up,
// and one that asks the sound driver to load its module over and over, with the show's module
// and with a 4 MB module. The driver's work is charged against the
// call's budget, so the second kind should end in about the time of the first.
//
// The single-load benchmark gives the driver's cost per byte, from which the charge is set.
// The failing-load benchmarks give the cost of a request that finds no file (in a real folder
// of 4 and of 10,000 files) and of reading a folder's names, from which the charges for
// every request and for each name listed are set.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "host/common/posix_directory.h"
#include "machine/machine.h"

namespace {

constexpr uint16_t kCodeSegment = machine::kHeapSegment;
constexpr uint16_t kNameOffset = 0x0100;

// A module as large as ProTracker's format allows: 31 samples of 128 KiB less 2 bytes and 64
// patterns, about 4 MB.
std::vector<uint8_t> LargestModule() {
    constexpr size_t kPatterns = 64, kSampleWords = 0xFFFF;
    std::vector<uint8_t> bytes(1084, 0);
    for (size_t s = 0; s < 31; ++s) {
        const size_t header = 20 + 30 * s;
        bytes[header + 22] = kSampleWords >> 8;
        bytes[header + 23] = kSampleWords & 0xFF;
        bytes[header + 25] = 64;
        bytes[header + 29] = 1;  // loop length 1 word: no loop
    }
    bytes[950] = kPatterns;
    for (size_t i = 0; i < kPatterns; ++i) bytes[952 + i] = uint8_t(i);
    std::memcpy(&bytes[1080], "M.K.", 4);
    bytes.resize(bytes.size() + kPatterns * 1024 + 31 * 2 * kSampleWords, 0);
    for (size_t i = 1084 + kPatterns * 1024; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    return bytes;
}

const std::vector<uint8_t>& Module(int which) {
    static const std::vector<uint8_t> show = assets::ComposeModule();
    static const std::vector<uint8_t> largest = LargestModule();
    return which == 0 ? show : largest;
}

struct Bench {
    machine::VirtualClock clock;
    machine::MemoryDirectory directory;
    machine::Machine pc{clock};

    explicit Bench(const std::vector<uint8_t>& code, const std::vector<uint8_t>& module) {
        directory.Put("MUSIC.MOD", module);
        pc.GetFiles().SetDirectory(&directory);
        for (size_t i = 0; i < code.size(); ++i) {
            pc.GetMemory().Write8(kCodeSegment, uint16_t(i), code[i]);
        }
        const char name[] = "MUSIC.MOD";
        for (size_t i = 0; i < sizeof name; ++i) {
            pc.GetMemory().Write8(machine::kDataSegment, uint16_t(kNameOffset + i),
                                  uint8_t(name[i]));
        }
    }
    machine::CallResult Call() {
        machine::Registers regs;
        regs.ds = machine::kDataSegment;
        regs.dx = kNameOffset;
        regs.ss = machine::kStackSegment;
        regs.sp = machine::kStackBytes;
        return pc.CallPlayer(2, kCodeSegment, 0, regs);
    }
};

void BM_PlayerCallSpinning(benchmark::State& state) {
    Bench bench({0xEB, 0xFE}, Module(0));  // jmp $
    for (auto _ : state) benchmark::DoNotOptimize(bench.Call());
}
BENCHMARK(BM_PlayerCallSpinning)->Unit(benchmark::kMillisecond);

void BM_PlayerCallReloadingTheModule(benchmark::State& state) {
    // mov ah, 2 / int 66h / jmp back
    Bench bench({0xB4, 0x02, 0xCD, 0x66, 0xEB, 0xFA}, Module(int(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(bench.Call());
}
// 0: the show's module; 1: the largest module.
BENCHMARK(BM_PlayerCallReloadingTheModule)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SoundDriverLoadOnce(benchmark::State& state) {
    // mov ah, 2 / int 66h / retf
    const std::vector<uint8_t>& module = Module(int(state.range(0)));
    Bench bench({0xB4, 0x02, 0xCD, 0x66, 0xCB}, module);
    for (auto _ : state) benchmark::DoNotOptimize(bench.Call());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(module.size()));
}
BENCHMARK(BM_SoundDriverLoadOnce)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A real folder of `files` files besides the module, settled (its time in the past) so that
// its listing is kept.
std::string FolderOf(int files) {
    const std::string dir = std::filesystem::temp_directory_path().string() + "/dentro_bench_" +
                            std::to_string(::getpid()) + "_" + std::to_string(files);
    std::filesystem::create_directories(dir);
    for (int i = 0; i < files; ++i) std::ofstream(dir + "/file" + std::to_string(i) + ".dat");
    const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ::utimensat(AT_FDCWD, dir.c_str(), times, 0);
    return dir;
}

void BM_PlayerCallFailingToLoad(benchmark::State& state) {
    // mov ah, 2 / int 66h / jmp back, with DS:DX naming a file that is not there.
    const int files = int(state.range(0));
    const std::string dir = FolderOf(files);
    host::PosixDirectory directory(dir);
    Bench bench({0xB4, 0x02, 0xCD, 0x66, 0xEB, 0xFA}, Module(0));
    bench.pc.GetFiles().SetDirectory(&directory);
    const char name[] = "NOSUCH.MOD";
    for (size_t i = 0; i < sizeof name; ++i)
        bench.pc.GetMemory().Write8(machine::kDataSegment, uint16_t(kNameOffset + i),
                                    uint8_t(name[i]));
    for (auto _ : state) benchmark::DoNotOptimize(bench.Call());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PlayerCallFailingToLoad)->Arg(4)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FailedOpen(benchmark::State& state) {
    // One request that finds no file, the folder's names already read: what kRequestSteps
    // stands for.
    const std::string dir = FolderOf(int(state.range(0)));
    host::PosixDirectory directory(dir);
    machine::DosFiles files;
    files.SetDirectory(&directory);
    uint16_t handle = 0;
    for (auto _ : state) benchmark::DoNotOptimize(files.Open("nosuch.mod", handle));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FailedOpen)->Arg(4)->Arg(10000);

void BM_RefusedOpen(benchmark::State& state) {
    // The costliest way for a request to fail: the name is there, the open reaches the file
    // system, and the file is refused (read-only, as DOS refuses it).
    const std::string dir = FolderOf(4);
    std::ofstream(dir + "/NOSUCH.MOD") << "x";
    ::chmod((dir + "/NOSUCH.MOD").c_str(), 0444);
    const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ::utimensat(AT_FDCWD, dir.c_str(), times, 0);
    host::PosixDirectory directory(dir);
    machine::DosFiles files;
    files.SetDirectory(&directory);
    uint16_t handle = 0;
    for (auto _ : state) benchmark::DoNotOptimize(files.Open("nosuch.mod", handle));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RefusedOpen);

void BM_ListingTheFolder(benchmark::State& state) {
    // Reading and indexing 10,000 names: kListedEntrySteps is this over 10,000.
    const std::string dir = FolderOf(10000);
    host::PosixDirectory directory(dir);
    for (auto _ : state) {
        machine::DosFiles files;  // a fresh index each time
        files.SetDirectory(&directory);
        std::string entry;
        benchmark::DoNotOptimize(files.Resolve("nosuch.mod", entry));
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ListingTheFolder)->Unit(benchmark::kMillisecond);

}  // namespace
