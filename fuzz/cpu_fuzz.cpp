// Fuzzes the player's CPU: the input is a register set followed by a code image. Whatever
// the bytes, a far call must end as a return or a fault inside its budget, and never reach
// outside Memory (the sanitizers watch for that).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "machine/cpu8086.h"
#include "machine/memory.h"

namespace {

constexpr uint16_t kCodeSegment = 0x1000;
constexpr uint64_t kBudget = 20000;
constexpr size_t kHeaderWords = 11;

uint16_t Word(const uint8_t* data, size_t size, size_t index) {
    const size_t at = index * 2;
    const uint8_t lo = at < size ? data[at] : 0;
    const uint8_t hi = at + 1 < size ? data[at + 1] : 0;
    return uint16_t(lo | hi << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static machine::Memory memory;
    std::fill(memory.Data(), memory.Data() + machine::kConventionalBytes, uint8_t(0));

    machine::Registers regs;
    regs.ax = Word(data, size, 0);
    regs.bx = Word(data, size, 1);
    regs.cx = Word(data, size, 2);
    regs.dx = Word(data, size, 3);
    regs.si = Word(data, size, 4);
    regs.di = Word(data, size, 5);
    regs.bp = Word(data, size, 6);
    regs.sp = Word(data, size, 7);
    // Segments mostly inside memory, so that runs get past their first access.
    regs.ds = uint16_t(Word(data, size, 8) % 0xA400);
    regs.es = uint16_t(Word(data, size, 9) % 0xA400);
    regs.ss = machine::kStackSegment;
    regs.flags = Word(data, size, 10);

    const size_t header = std::min(size, kHeaderWords * 2);
    const size_t code = std::min(size - header, size_t(0x10000));
    std::copy(data + header, data + header + code,
              memory.Data() + machine::Linear(kCodeSegment, 0));

    const machine::InterruptHandler handler = [](uint8_t vector, machine::Registers& r) {
        if (vector != 0x66) return false;
        r.ax = uint16_t(r.ax ^ r.dx);
        r.flags ^= machine::Registers::kCarry;
        return true;
    };
    const machine::CallResult result =
        machine::FarCall(memory, regs, kCodeSegment, 0, handler, kBudget);

    if (result.steps > kBudget) std::abort();
    if (result.ok() &&
        (regs.cs != machine::kReturnSentinelSegment || regs.ip != machine::kReturnSentinelOffset)) {
        std::abort();
    }
    if (!result.ok() && result.fault.empty()) std::abort();
    return 0;
}
