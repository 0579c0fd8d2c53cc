// The player's CPU: a sandboxed interpreter of the real-mode 8086 instruction set that a small
// player routine uses. It has its own registers and reaches memory only through Memory, and
// only below 640 KiB. It runs one far call at a time: FarCall pushes a return address that
// nothing else uses, jumps to the entry and runs until a far return pops exactly that address.
//
// A call ends as a fault, never as a crash or a hang, when the code
//   - executes an opcode outside the supported set (or a HLT, or an interrupt nobody serves),
//   - touches memory at or above 640 KiB (code fetch, data or stack),
//   - runs longer than its step budget.
// Software interrupts (INT n) go to the handler given to FarCall; it sees and may change the
// registers and returns false when it does not serve that vector.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "machine/memory.h"

namespace machine {

struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    uint16_t si = 0, di = 0, bp = 0, sp = 0;
    uint16_t cs = 0, ds = 0, es = 0, ss = 0;
    uint16_t ip = 0;
    uint16_t flags = 0x0002;  // bit 1 always reads as 1 on an 8086

    static constexpr uint16_t kCarry = 0x0001;
    static constexpr uint16_t kParity = 0x0004;
    static constexpr uint16_t kAux = 0x0010;
    static constexpr uint16_t kZero = 0x0040;
    static constexpr uint16_t kSign = 0x0080;
    static constexpr uint16_t kInterrupt = 0x0200;
    static constexpr uint16_t kDirection = 0x0400;
    static constexpr uint16_t kOverflow = 0x0800;
    bool carry() const { return (flags & kCarry) != 0; }
};

struct CallResult {
    enum class Status { kReturned, kFault };
    Status status = Status::kReturned;
    std::string fault;   // what went wrong, for a fault ("unknown opcode 0F at 1234:0010"...)
    uint64_t steps = 0;  // instructions executed
    bool ok() const { return status == Status::kReturned; }
};

// The return address FarCall pushes: FFFF:FFF0 lies above 1 MiB, so no code can be fetched
// there; the call ends when a far return (RETF or IRET) pops exactly this address.
constexpr uint16_t kReturnSentinelSegment = 0xFFFF;
constexpr uint16_t kReturnSentinelOffset = 0xFFF0;

using InterruptHandler = std::function<bool(uint8_t vector, Registers& regs)>;

// Runs the code at cs:ip as a far call with the registers given (cs/ip in regs are ignored).
// regs.ss:regs.sp is the stack the call starts on. On return, regs hold the registers as the
// code left them (cs:ip is the return address); on a fault, as they were at the fault.
CallResult FarCall(Memory& memory, Registers& regs, uint16_t cs, uint16_t ip,
                   const InterruptHandler& on_interrupt, uint64_t step_budget);

}  // namespace machine
