// The player's CPU: a plain switch interpreter over the real-mode 8086 instruction set, plus
// the 80186 additions (PUSHA/POPA, PUSH imm, IMUL imm, shifts by imm8, ENTER/LEAVE, BOUND)
// that a player assembled for a 186-class machine may use.
//
// Everything the code touches goes through Rd8/Wr8 and friends, which check the linear
// address against conventional memory, so no input can reach outside Memory's buffer.
// A fault is raised as a C++ exception inside this file only: it unwinds out of whatever
// instruction is half done, and Run() turns it into a CallResult. The registers are then put
// back as they were at the start of the faulting instruction (cs:ip pointing at it), except
// that a repeated string instruction keeps the iterations it completed, as an interrupted
// REP does on the real chip.
#include "machine/cpu8086.h"

#include <bit>
#include <cstdio>
#include <utility>

namespace machine {
namespace {

// A fault message that travels only inside this file: any helper may throw it, and Call catches
// it, restores the registers and reports the text in the CallResult.
struct Fault {
    std::string message;
};

// The call was asked to stop from outside.
struct Stopped {};

// Formats value as uppercase hex, zero-padded to at least digits places; for example Hex(0x3A, 4)
// gives "003A" and Hex(0x12345, 5) gives "12345".
std::string Hex(unsigned value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
    return buffer;
}

// Renders a segment:offset pair the way the fault messages print it; for example SegOff(0x1234,
// 0x5) gives "1234:0005".
std::string SegOff(uint16_t segment, uint16_t offset) {
    return Hex(segment, 4) + ":" + Hex(offset, 4);
}

// The flag bits an 8086 keeps; bit 1 always reads as 1, bits 12-15 read as 1 when pushed.
constexpr uint16_t kFlagsKept = 0x0FD5;
// ORed in after every masking with kFlagsKept, so bit 1 reads as 1 whatever value was popped,
// loaded or handed in by the caller.
constexpr uint16_t kFlagsAlwaysSet = 0x0002;
// Only added to the pushed copy in PUSHF; r_.flags itself never holds these bits, because every
// load masks with kFlagsKept.
constexpr uint16_t kFlagsPushedHigh = 0xF000;

// A 286 and later refuse instructions longer than this; an 8086 would spin forever on a
// segment full of prefixes, which the sandbox must not.
constexpr int kMaxInstructionBytes = 15;

// The order matches sreg_ and the segment-register field of opcodes 8C and 8E, so one value
// indexes both; seg_override_ holds one of these or -1.
enum SegIndex { kEs = 0, kCs = 1, kSs = 2, kDs = 3 };

// A decoded ModR/M byte. For a memory operand, seg already has any override applied and off has
// already wrapped to 16 bits, so callers use the pair as is.
struct ModRm {
    uint8_t mod = 0, reg = 0, rm = 0;
    uint16_t seg = 0, off = 0;  // the memory operand when mod != 3
    bool IsReg() const { return mod == 3; }
};

// One Cpu lives for exactly one FarCall. It works on the caller's Registers through a reference,
// so every change is visible to the caller. steps_ and returned_ are never reset, so an instance
// is not reused.
class Cpu {
  public:
    // word_ is filled in instruction-encoding order so that a 3-bit register field indexes it
    // directly. The step budget is copied once here, so later changes to limits.step_budget are
    // not seen by this call.
    Cpu(Memory& memory, Registers& regs, const InterruptHandler& on_interrupt, CallLimits& limits)
        : ram_(memory.Data()),
          r_(regs),
          on_interrupt_(on_interrupt),
          limits_(limits),
          budget_(limits.step_budget),
          word_{&regs.ax, &regs.cx, &regs.dx, &regs.bx, &regs.sp, &regs.bp, &regs.si, &regs.di},
          sreg_{&regs.es, &regs.cs, &regs.ss, &regs.ds} {}

    // Runs from cs:ip until the code far-returns to the sentinel pushed below, a fault is raised,
    // or a stop is requested. On a fault or stop, r_ is left as it was at the start of the failing
    // instruction.
    CallResult Call(uint16_t cs, uint16_t ip) {
        CallResult result;
        // Drops reserved bits the caller may have left in flags, so every flags value the code can
        // observe is normalised from the start.
        r_.flags = uint16_t((r_.flags & kFlagsKept) | kFlagsAlwaysSet);
        // Taken before the sentinel pushes, so a fault while writing them (for example SS:SP
        // outside memory) restores the caller's SP.
        saved_ = r_;
        insn_cs_ = cs;
        insn_ip_ = ip;
        try {
            // The sentinel is pushed as CS then IP, like a far CALL, so a RETF pops IP first and
            // then CS, and FarReturn recognises the pair.
            Push16(kReturnSentinelSegment);
            Push16(kReturnSentinelOffset);
            r_.cs = cs;
            r_.ip = ip;
            // The loop only ends by FarReturn setting returned_ or by an exception leaving it.
            while (!returned_) {
                // Checked before each instruction. steps_ also grows through REP elements and
                // through steps charged by interrupt handlers, so it can pass the budget in one
                // jump; hence >= rather than ==.
                if (steps_ >= budget_) {
                    throw Fault{"step budget of " + std::to_string(budget_) +
                                " instructions used up at " + SegOff(r_.cs, r_.ip)};
                }
                // Records where this instruction starts, prefixes included. Fail messages and the
                // rollback point both use this address.
                insn_cs_ = r_.cs;
                insn_ip_ = r_.ip;
                saved_ = r_;
                // Looked at between instructions, so a stop never leaves one half executed.
                LookForStop();
                Step();
                ++steps_;
            }
        } catch (const Fault& fault) {
            // Only the registers are rolled back. Bytes written to memory by earlier instructions
            // stay where they are.
            r_ = saved_;
            result.status = CallResult::Status::kFault;
            result.fault = fault.message;
        } catch (const Stopped&) {
            r_ = saved_;
            result.status = CallResult::Status::kStopped;
            result.fault = "stopped from outside before " + SegOff(r_.cs, r_.ip);
        }
        // The step count is reported whether the call returned, faulted or was stopped.
        result.steps = steps_;
        return result;
    }

  private:
    // --- faults and stops -----------------------------------------------------------------
    // Looks at the stop flag once every kStopCheckSteps calls, and at the next call after an
    // interrupt (whose service may have taken a while).
    void LookForStop() {
        // A null stop pointer disables the check. Otherwise the countdown reaches zero once every
        // reload; it starts at 1, so the very first call looks at the flag.
        if (limits_.stop == nullptr || --until_stop_check_ != 0) return;
        until_stop_check_ = kStopCheckSteps;
        // A relaxed load is enough here: nothing else is read on the strength of this flag.
        if (limits_.stop->load(std::memory_order_relaxed)) throw Stopped{};
    }
    // Reports the address where the instruction started, not r_.ip, which may already have moved
    // past its operands.
    [[noreturn]] void Fail(const std::string& what) {
        throw Fault{what + " at " + SegOff(insn_cs_, insn_ip_)};
    }
    // Produces messages such as "unknown opcode 0F". The ModRm overload adds the reg field, as in
    // "unknown opcode FE /3 (register operand)".
    [[noreturn]] void Unknown(uint8_t opcode) { Fail("unknown opcode " + Hex(opcode, 2)); }
    [[noreturn]] void Unknown(uint8_t opcode, const ModRm& m) {
        Fail("unknown opcode " + Hex(opcode, 2) + " /" + std::to_string(m.reg) +
             (m.IsReg() ? " (register operand)" : ""));
    }

    // --- memory ---------------------------------------------------------------------------
    uint32_t Check(uint16_t seg, uint16_t off) {
        // Every data read and write goes through here, so the linear address is checked before any
        // byte of ram_ is indexed.
        const uint32_t linear = Linear(seg, off);
        if (!Memory::InRange(linear)) {
            Fail("memory access outside conventional memory: " + SegOff(seg, off) + " (linear " +
                 Hex(linear, 5) + ")");
        }
        return linear;
    }
    uint8_t Rd8(uint16_t seg, uint16_t off) { return ram_[Check(seg, off)]; }
    uint16_t Rd16(uint16_t seg, uint16_t off) {
        // The high byte comes from off + 1 inside the same segment: offsets wrap at 64 KiB.
        const uint32_t lo = Check(seg, off), hi = Check(seg, uint16_t(off + 1));
        // Little-endian: the byte at off is the low half.
        return uint16_t(ram_[lo] | ram_[hi] << 8);
    }
    void Wr8(uint16_t seg, uint16_t off, uint8_t v) { ram_[Check(seg, off)] = v; }
    void Wr16(uint16_t seg, uint16_t off, uint16_t v) {
        // Both bytes are checked before either is written, so a fault leaves memory untouched.
        const uint32_t lo = Check(seg, off), hi = Check(seg, uint16_t(off + 1));
        ram_[lo] = uint8_t(v);
        ram_[hi] = uint8_t(v >> 8);
    }

    uint8_t Fetch8() {
        // insn_bytes_ is reset in Step and counts prefixes too. For example, fifteen prefix bytes
        // followed by an opcode fail on the sixteenth fetch.
        if (++insn_bytes_ > kMaxInstructionBytes) Fail("instruction longer than 15 bytes");
        // Code fetches do their own check instead of using Check. They throw directly so the
        // message names the current cs:ip being fetched, not the instruction start.
        const uint32_t linear = Linear(r_.cs, r_.ip);
        if (!Memory::InRange(linear)) {
            throw Fault{"code fetch outside conventional memory at " + SegOff(r_.cs, r_.ip) +
                        " (linear " + Hex(linear, 5) + ")"};
        }
        // IP wraps at 16 bits, so running past 0xFFFF continues at offset 0 of the same code
        // segment.
        ++r_.ip;
        return ram_[linear];
    }
    uint16_t Fetch16() {
        // The low byte is fetched into its own variable first. The two Fetch8 calls both advance
        // IP, so their order must be fixed; a single expression would leave it unspecified.
        const uint8_t lo = Fetch8();
        return uint16_t(lo | Fetch8() << 8);
    }

    void Push16(uint16_t v) {
        // SP is decremented before the write and wraps, so a push at SP 0 writes at 0xFFFE. If the
        // write faults, the changed SP is undone by the rollback in Call.
        r_.sp = uint16_t(r_.sp - 2);
        Wr16(r_.ss, r_.sp, v);
    }
    uint16_t Pop16() {
        // Reads before moving SP, the mirror of Push16.
        const uint16_t v = Rd16(r_.ss, r_.sp);
        r_.sp = uint16_t(r_.sp + 2);
        return v;
    }

    // --- registers ------------------------------------------------------------------------
    uint8_t Reg8(int i) const {
        // The low two bits pick AX, CX, DX or BX. Indexes 0-3 give the low byte and 4-7 the high
        // byte, so 4 is AH and 7 is BH.
        const uint16_t w = *word_[i & 3];
        return i < 4 ? uint8_t(w) : uint8_t(w >> 8);
    }
    void SetReg8(int i, uint8_t v) {
        uint16_t& w = *word_[i & 3];
        // Only the selected half of the word register changes; the other byte is kept.
        w = i < 4 ? uint16_t((w & 0xFF00) | v) : uint16_t((w & 0x00FF) | v << 8);
    }
    uint16_t& Reg16(int i) { return *word_[i & 7]; }
    // The segment for operands that default to DS and accept an override: the string source, the
    // A0-A3 direct addresses and XLAT.
    uint16_t DataSeg() const { return seg_override_ >= 0 ? *sreg_[seg_override_] : r_.ds; }

    // --- flags ----------------------------------------------------------------------------
    bool Flag(uint16_t f) const { return (r_.flags & f) != 0; }
    void SetFlag(uint16_t f, bool on) { r_.flags = uint16_t(on ? r_.flags | f : r_.flags & ~f); }
    // Parity looks only at the low 8 bits, even for word results. An even count of one bits sets
    // PF: 0x0103 has low byte 0x03, two bits, so PF is set.
    void SetSzp(uint32_t result, bool word) {
        const uint32_t mask = word ? 0xFFFF : 0xFF;
        SetFlag(Registers::kZero, (result & mask) == 0);
        SetFlag(Registers::kSign, (result & (word ? 0x8000 : 0x80)) != 0);
        SetFlag(Registers::kParity, (std::popcount(uint8_t(result)) & 1) == 0);
    }

    // full keeps the carry out beyond mask. For a byte, 0xFF + 0x01 gives full 0x100, so the
    // result is 0 with CF, ZF and AF set. OF stays clear because the operands had different signs.
    uint32_t Add(uint32_t a, uint32_t b, uint32_t carry_in, bool word) {
        const uint32_t mask = word ? 0xFFFF : 0xFF, sign = word ? 0x8000 : 0x80;
        const uint32_t full = a + b + carry_in, res = full & mask;
        SetFlag(Registers::kCarry, full > mask);
        SetFlag(Registers::kOverflow, ((a ^ res) & (b ^ res) & sign) != 0);
        SetFlag(Registers::kAux, ((a ^ b ^ res) & 0x10) != 0);
        SetSzp(res, word);
        return res;
    }
    // Borrow is a < b + borrow_in. For a byte, 0x00 - 0x01 gives 0xFF with CF and SF set; OF stays
    // clear because (a ^ b) & (a ^ res) has bit 7 clear.
    uint32_t Sub(uint32_t a, uint32_t b, uint32_t borrow_in, bool word) {
        const uint32_t mask = word ? 0xFFFF : 0xFF, sign = word ? 0x8000 : 0x80;
        const uint32_t res = (a - b - borrow_in) & mask;
        SetFlag(Registers::kCarry, a < b + borrow_in);
        SetFlag(Registers::kOverflow, ((a ^ b) & (a ^ res) & sign) != 0);
        SetFlag(Registers::kAux, ((a ^ b ^ res) & 0x10) != 0);
        SetSzp(res, word);
        return res;
    }
    // AND, OR, XOR and TEST clear CF, OF and AF and set SF, ZF and PF from the result.
    uint32_t Logic(uint32_t res, bool word) {
        SetFlag(Registers::kCarry, false);
        SetFlag(Registers::kOverflow, false);
        SetFlag(Registers::kAux, false);
        SetSzp(res, word);
        return res;
    }
    // op as in the 00-3F block and the 80-83 group: ADD OR ADC SBB AND SUB XOR CMP.
    uint32_t Alu(int op, uint32_t a, uint32_t b, bool word) {
        switch (op & 7) {
            case 0:
                return Add(a, b, 0, word);
            case 1:
                return Logic(a | b, word);
            case 2:
                return Add(a, b, Flag(Registers::kCarry) ? 1 : 0, word);
            case 3:
                return Sub(a, b, Flag(Registers::kCarry) ? 1 : 0, word);
            case 4:
                return Logic(a & b, word);
            case 5:
                return Sub(a, b, 0, word);
            case 6:
                return Logic(a ^ b, word);
            default:
                // CMP hands back a unchanged. Every caller also skips the write-back when op is 7.
                Sub(a, b, 0, word);
                return a;  // CMP: flags only
        }
    }
    // Saves CF around Add so INC changes every arithmetic flag except carry.
    uint32_t Inc(uint32_t a, bool word) {  // INC and DEC leave CF alone
        const bool cf = Flag(Registers::kCarry);
        const uint32_t res = Add(a, 1, 0, word);
        SetFlag(Registers::kCarry, cf);
        return res;
    }
    uint32_t Dec(uint32_t a, bool word) {
        const bool cf = Flag(Registers::kCarry);
        const uint32_t res = Sub(a, 1, 0, word);
        SetFlag(Registers::kCarry, cf);
        return res;
    }

    // Shift and rotate group (reg field of D0-D3, C0, C1). The count is masked to 5 bits as
    // on the 80186; a zero count changes nothing, flags included.
    uint32_t Shift(const ModRm& m, uint8_t opcode, uint32_t v, unsigned count, bool word) {
        // Masking comes first, so a count of 33 shifts once and a count of 32 shifts nothing.
        count &= 0x1F;
        // The /6 encoding is refused before the zero-count test, so it faults even with a count of
        // 0.
        if (m.reg == 6) Unknown(opcode, m);
        // Returning here leaves CF and OF exactly as they were.
        if (count == 0) return v;
        const uint32_t mask = word ? 0xFFFF : 0xFF, msb = word ? 0x8000 : 0x80;
        const uint32_t original = v;
        bool cf = Flag(Registers::kCarry);
        // Moves one bit per pass, at most 31 passes. RCL and RCR rotate through CF, so a byte RCL
        // by 9 brings the value back.
        for (unsigned i = 0; i < count; ++i) {
            switch (m.reg) {
                case 0:  // ROL
                    cf = (v & msb) != 0;
                    v = ((v << 1) | (cf ? 1 : 0)) & mask;
                    break;
                case 1:  // ROR
                    cf = (v & 1) != 0;
                    v = (v >> 1) | (cf ? msb : 0);
                    break;
                case 2: {  // RCL
                    const bool out = (v & msb) != 0;
                    v = ((v << 1) | (cf ? 1 : 0)) & mask;
                    cf = out;
                    break;
                }
                case 3: {  // RCR
                    const bool out = (v & 1) != 0;
                    v = (v >> 1) | (cf ? msb : 0);
                    cf = out;
                    break;
                }
                case 4:  // SHL/SAL
                    cf = (v & msb) != 0;
                    v = (v << 1) & mask;
                    break;
                case 5:  // SHR
                    cf = (v & 1) != 0;
                    v >>= 1;
                    break;
                default:  // 7: SAR
                    cf = (v & 1) != 0;
                    // SAR copies the sign bit back in, so 0x80 becomes 0xC0 after one step.
                    v = (v >> 1) | (v & msb);
                    break;
            }
        }
        SetFlag(Registers::kCarry, cf);
        // OF is computed from the final value and CF for every count, not only for a count of 1.
        // Left shifts and rotates compare the top bit with CF; right rotates compare the top two
        // bits.
        const bool top = (v & msb) != 0, next = (v & (msb >> 1)) != 0;
        switch (m.reg) {
            case 0:
            case 2:
            case 4:
                SetFlag(Registers::kOverflow, top != cf);
                break;
            case 1:
            case 3:
                SetFlag(Registers::kOverflow, top != next);
                break;
            case 5:
                SetFlag(Registers::kOverflow, (original & msb) != 0);
                break;
            default:
                SetFlag(Registers::kOverflow, false);
                break;
        }
        // Only SHL, SHR and SAR (reg 4, 5 and 7) update SF, ZF and PF.
        if (m.reg >= 4) SetSzp(v, word);  // rotates leave SF, ZF and PF alone
        return v;
    }

    // cc is the low nibble of a 70-7F opcode. Each pair shares one test and the odd member negates
    // it. For example, 0x75 gives cc 5, so cc >> 1 = 2 tests ZF and the odd bit makes it JNZ; 0x7C
    // gives 6, which is SF != OF (JL).
    bool Condition(int cc) const {
        const bool cf = Flag(Registers::kCarry), zf = Flag(Registers::kZero);
        const bool sf = Flag(Registers::kSign), of = Flag(Registers::kOverflow);
        bool v = false;
        switch (cc >> 1) {
            case 0:
                v = of;
                break;
            case 1:
                v = cf;
                break;
            case 2:
                v = zf;
                break;
            case 3:
                v = cf || zf;
                break;
            case 4:
                v = sf;
                break;
            case 5:
                v = Flag(Registers::kParity);
                break;
            case 6:
                v = sf != of;
                break;
            default:
                v = zf || sf != of;
                break;
        }
        return (cc & 1) ? !v : v;
    }

    // --- operands -------------------------------------------------------------------------
    ModRm DecodeModRm() {
        // Consumes the ModR/M byte and any displacement, so an immediate that follows is fetched
        // after this returns.
        const uint8_t b = Fetch8();
        ModRm m;
        m.mod = b >> 6;
        m.reg = (b >> 3) & 7;
        m.rm = b & 7;
        if (m.IsReg()) return m;
        uint16_t off = 0;
        // Forms based on BP default to SS; every other form defaults to DS.
        int seg = kDs;
        switch (m.rm) {
            case 0:
                off = uint16_t(r_.bx + r_.si);
                break;
            case 1:
                off = uint16_t(r_.bx + r_.di);
                break;
            case 2:
                off = uint16_t(r_.bp + r_.si);
                seg = kSs;
                break;
            case 3:
                off = uint16_t(r_.bp + r_.di);
                seg = kSs;
                break;
            case 4:
                off = r_.si;
                break;
            case 5:
                off = r_.di;
                break;
            case 6:
                // mod 0 with rm 6 is a direct 16-bit address in DS, not [BP]. [BP] with no
                // displacement has to be written as mod 1 with a displacement of 0.
                if (m.mod == 0) {
                    off = Fetch16();
                } else {
                    off = r_.bp;
                    seg = kSs;
                }
                break;
            default:
                off = r_.bx;
                break;
        }
        // The 8-bit displacement is sign-extended, so a byte 0xFE subtracts 2. The sum wraps at 16
        // bits.
        if (m.mod == 1) off = uint16_t(off + int8_t(Fetch8()));
        if (m.mod == 2) off = uint16_t(off + Fetch16());
        m.off = off;
        // An override replaces the default even for BP-based forms.
        m.seg = seg_override_ >= 0 ? *sreg_[seg_override_] : *sreg_[seg];
        return m;
    }
    // For register operands rm uses byte-register numbering, so rm 4 means AH here but SP in Rm16.
    uint8_t Rm8(const ModRm& m) { return m.IsReg() ? Reg8(m.rm) : Rd8(m.seg, m.off); }
    uint16_t Rm16(const ModRm& m) { return m.IsReg() ? Reg16(m.rm) : Rd16(m.seg, m.off); }
    uint32_t Rm(const ModRm& m, bool word) { return word ? Rm16(m) : Rm8(m); }
    void SetRm8(const ModRm& m, uint8_t v) {
        if (m.IsReg()) {
            SetReg8(m.rm, v);
        } else {
            Wr8(m.seg, m.off, v);
        }
    }
    void SetRm16(const ModRm& m, uint16_t v) {
        if (m.IsReg()) {
            Reg16(m.rm) = v;
        } else {
            Wr16(m.seg, m.off, v);
        }
    }
    void SetRm(const ModRm& m, uint32_t v, bool word) {
        if (word) {
            SetRm16(m, uint16_t(v));
        } else {
            SetRm8(m, uint8_t(v));
        }
    }
    uint32_t Reg(int i, bool word) { return word ? Reg16(i) : Reg8(i); }
    void SetReg(int i, uint32_t v, bool word) {
        if (word) {
            Reg16(i) = uint16_t(v);
        } else {
            SetReg8(i, uint8_t(v));
        }
    }
    // For LEA, LDS/LES, BOUND and the far pointers, which need an address; a register operand is
    // an unknown encoding for them.
    ModRm MemoryOperand(uint8_t opcode) {
        const ModRm m = DecodeModRm();
        if (m.IsReg()) Unknown(opcode, m);
        return m;
    }

    // --- control transfer -----------------------------------------------------------------
    void FarReturn(uint16_t ip, uint16_t cs) {
        // Only RETF and IRET come here. A far JMP or CALL to the sentinel address does not end the
        // call.
        r_.ip = ip;
        r_.cs = cs;
        if (cs == kReturnSentinelSegment && ip == kReturnSentinelOffset) returned_ = true;
    }
    void Interrupt(uint8_t vector) {
        // A missing handler and a handler that returns false both fault. The handler gets r_ and
        // may change any register.
        if (!on_interrupt_ || !on_interrupt_(vector, r_)) {
            Fail("interrupt " + Hex(vector, 2) + "h that nothing serves");
        }
        // The handler's charged steps are added once and then cleared, so they are never counted
        // twice.
        steps_ += std::exchange(limits_.charged_steps, 0);
        // Makes the next LookForStop actually read the stop flag, because the service may have
        // taken a long time.
        until_stop_check_ = 1;
        // Normalised again because the handler could have written any bits into flags.
        r_.flags = uint16_t((r_.flags & kFlagsKept) | kFlagsAlwaysSet);
    }
    // The displacement is relative to IP after the whole instruction has been fetched. For
    // example, EB FE at 0x100 leaves IP at 0x102; adding -2 gives 0x100, a jump to itself.
    void Jump(bool taken, int16_t displacement) {
        if (taken) r_.ip = uint16_t(r_.ip + displacement);
    }

    // --- string instructions --------------------------------------------------------------
    // One element of MOVS/CMPS/STOS/LODS/SCAS (opcode A4-AF). Source DS:SI (segment may be
    // overridden), destination ES:DI (never overridden).
    void StringOnce(uint8_t opcode) {
        const bool word = opcode & 1;
        // With DF set the step is -1 or -2, stored as 0xFFFF or 0xFFFE; adding it to SI or DI
        // wraps, which subtracts.
        const uint16_t step =
            Flag(Registers::kDirection) ? uint16_t(word ? -2 : -1) : (word ? 2 : 1);
        switch (opcode & 0xFE) {
            case 0xA4:  // MOVS
                if (word) {
                    // Only the source honours a segment override; the destination is always ES.
                    Wr16(r_.es, r_.di, Rd16(DataSeg(), r_.si));
                } else {
                    Wr8(r_.es, r_.di, Rd8(DataSeg(), r_.si));
                }
                r_.si = uint16_t(r_.si + step);
                r_.di = uint16_t(r_.di + step);
                break;
            case 0xA6: {  // CMPS: flags of [DS:SI] - [ES:DI]
                const uint32_t a = word ? Rd16(DataSeg(), r_.si) : Rd8(DataSeg(), r_.si);
                const uint32_t b = word ? Rd16(r_.es, r_.di) : Rd8(r_.es, r_.di);
                Sub(a, b, 0, word);
                r_.si = uint16_t(r_.si + step);
                r_.di = uint16_t(r_.di + step);
                break;
            }
            case 0xAA:  // STOS
                if (word) {
                    Wr16(r_.es, r_.di, r_.ax);
                } else {
                    Wr8(r_.es, r_.di, uint8_t(r_.ax));
                }
                r_.di = uint16_t(r_.di + step);
                break;
            case 0xAC:  // LODS
                if (word) {
                    r_.ax = Rd16(DataSeg(), r_.si);
                } else {
                    // Byte LODS changes AL only; AH is kept.
                    SetReg8(0, Rd8(DataSeg(), r_.si));
                }
                r_.si = uint16_t(r_.si + step);
                break;
            default: {  // 0xAE SCAS: flags of AL/AX - [ES:DI]
                const uint32_t b = word ? Rd16(r_.es, r_.di) : Rd8(r_.es, r_.di);
                // Byte SCAS compares AL alone, so AH plays no part.
                Sub(word ? r_.ax : uint8_t(r_.ax), b, 0, word);
                r_.di = uint16_t(r_.di + step);
                break;
            }
        }
    }
    // With no REP prefix one element is done, and Call counts it as a single step. With a prefix,
    // CX gives the number of elements, and CX 0 does nothing at all.
    void String(uint8_t opcode) {
        if (rep_ == 0) {
            StringOnce(opcode);
            return;
        }
        // Only CMPS and SCAS can end early on ZF. MOVS, STOS and LODS run until CX is 0 whichever
        // of F2 or F3 was used.
        const bool compares = (opcode & 0xFE) == 0xA6 || (opcode & 0xFE) == 0xAE;
        while (r_.cx != 0) {
            // The budget is charged per element. A REP over n elements costs n steps here plus the
            // one step Call adds afterwards.
            if (steps_ >= budget_) {
                throw Fault{"step budget of " + std::to_string(budget_) +
                            " instructions used up in a repeated string instruction at " +
                            SegOff(insn_cs_, insn_ip_)};
            }
            LookForStop();
            StringOnce(opcode);
            // CX is decremented only after an element has completed. A fault inside an element
            // therefore leaves CX counting that element as still to do.
            r_.cx = uint16_t(r_.cx - 1);
            ++steps_;
            // Keep the completed iterations if a later one faults; cs:ip stays on the
            // instruction so that it could be resumed.
            saved_ = r_;
            // insn_ip_ is the start of the whole instruction, prefixes included, so the restored
            // cs:ip re-runs the REP with the remaining count.
            saved_.ip = insn_ip_;
            // F3 (REPE) continues while ZF is 1, and F2 (REPNE) while ZF is 0. For example, REPE
            // CMPSB stops at the first mismatching byte, since ZF 0 differs from true.
            if (compares && Flag(Registers::kZero) != (rep_ == 0xF3)) break;
        }
    }

    // --- the instruction ------------------------------------------------------------------
    void Step() {
        // Prefix state belongs to one instruction and is cleared before each one.
        seg_override_ = -1;
        rep_ = 0;
        insn_bytes_ = 0;
        uint8_t op = Fetch8();
        // Prefixes may repeat or mix; a later prefix of the same kind replaces an earlier one.
        // Every prefix byte counts toward the 15-byte limit.
        for (;;) {
            switch (op) {
                case 0x26:
                    seg_override_ = kEs;
                    break;
                case 0x2E:
                    seg_override_ = kCs;
                    break;
                case 0x36:
                    seg_override_ = kSs;
                    break;
                case 0x3E:
                    seg_override_ = kDs;
                    break;
                case 0xF2:
                case 0xF3:
                    rep_ = op;
                    break;
                case 0xF0:
                    break;  // LOCK: one processor, nothing to lock
                default:
                    // Only the string instructions look at rep_; other opcodes ignore it.
                    Execute(op);
                    return;
            }
            op = Fetch8();
        }
    }

    void Execute(uint8_t op) {
        // 00-3F: the eight ALU operations in six encodings each.
        if (op < 0x40 && (op & 7) < 6) {
            const int alu = op >> 3;
            const bool word = op & 1;
            switch (op & 7) {
                case 0:
                case 1: {  // op r/m, reg
                    const ModRm m = DecodeModRm();
                    const uint32_t res = Alu(alu, Rm(m, word), Reg(m.reg, word), word);
                    // CMP (alu 7) changes flags only, so nothing is written back.
                    if (alu != 7) SetRm(m, res, word);
                    return;
                }
                case 2:
                case 3: {  // op reg, r/m
                    const ModRm m = DecodeModRm();
                    const uint32_t res = Alu(alu, Reg(m.reg, word), Rm(m, word), word);
                    if (alu != 7) SetReg(m.reg, res, word);
                    return;
                }
                default: {  // op AL/AX, imm
                    const uint32_t imm = word ? Fetch16() : Fetch8();
                    const uint32_t res = Alu(alu, Reg(0, word), imm, word);
                    if (alu != 7) SetReg(0, res, word);
                    return;
                }
            }
        }
        if (op >= 0x40 && op <= 0x4F) {
            uint16_t& reg = Reg16(op & 7);
            // 40-47 increment and 48-4F decrement; CF is left alone either way.
            reg = uint16_t(op < 0x48 ? Inc(reg, true) : Dec(reg, true));
            return;
        }
        if (op >= 0x50 && op <= 0x57) {  // PUSH SP pushes the decremented SP, as on an 8086
            r_.sp = uint16_t(r_.sp - 2);
            // The register is read after SP moves, which is what makes PUSH SP store the
            // decremented value.
            Wr16(r_.ss, r_.sp, Reg16(op & 7));
            return;
        }
        if (op >= 0x58 && op <= 0x5F) {
            // The value is popped before the register is written, so POP SP ends with SP equal to
            // the popped word rather than that word plus 2.
            const uint16_t v = Pop16();
            Reg16(op & 7) = v;
            return;
        }
        if (op >= 0x70 && op <= 0x7F) {
            const int8_t d = int8_t(Fetch8());
            Jump(Condition(op & 0x0F), d);
            return;
        }
        // 0x90, which would be XCHG AX,AX, is handled below as NOP.
        if (op >= 0x91 && op <= 0x97) {
            std::swap(r_.ax, Reg16(op & 7));
            return;
        }
        if (op >= 0xB0 && op <= 0xB7) {
            SetReg8(op & 7, Fetch8());
            return;
        }
        if (op >= 0xB8 && op <= 0xBF) {
            Reg16(op & 7) = Fetch16();
            return;
        }
        // A8 and A9 fall inside this range but are TEST AL/AX, imm, so they are excluded here and
        // handled in the switch.
        if (op >= 0xA4 && op <= 0xAF && op != 0xA8 && op != 0xA9) {
            String(op);
            return;
        }

        switch (op) {
            // 0x0F, which would pop CS, has no case here and reaches Unknown.
            case 0x06:
                Push16(r_.es);
                return;
            case 0x07:
                r_.es = Pop16();
                return;
            case 0x0E:
                Push16(r_.cs);
                return;
            case 0x16:
                Push16(r_.ss);
                return;
            case 0x17:
                r_.ss = Pop16();
                return;
            case 0x1E:
                Push16(r_.ds);
                return;
            case 0x1F:
                r_.ds = Pop16();
                return;
            case 0x27:
                Daa();
                return;
            case 0x2F:
                Das();
                return;
            case 0x37:
                Aaa();
                return;
            case 0x3F:
                Aas();
                return;

            case 0x60: {  // PUSHA
                // PUSHA stores SP as it was before the first push, not the value at the moment of
                // that push.
                const uint16_t sp = r_.sp;
                Push16(r_.ax);
                Push16(r_.cx);
                Push16(r_.dx);
                Push16(r_.bx);
                Push16(sp);
                Push16(r_.bp);
                Push16(r_.si);
                Push16(r_.di);
                return;
            }
            case 0x61: {  // POPA: the stored SP is skipped
                r_.di = Pop16();
                r_.si = Pop16();
                r_.bp = Pop16();
                // The popped SP word is discarded, so SP simply ends 16 bytes higher.
                Pop16();
                r_.bx = Pop16();
                r_.dx = Pop16();
                r_.cx = Pop16();
                r_.ax = Pop16();
                return;
            }
            case 0x62: {  // BOUND r16, m16&16: INT 5 when the register is outside [lo, hi]
                const ModRm m = MemoryOperand(op);
                // The bounds are signed words at m.off and m.off + 2; the second offset wraps
                // inside the segment.
                const int16_t lo = int16_t(Rd16(m.seg, m.off));
                const int16_t hi = int16_t(Rd16(m.seg, uint16_t(m.off + 2)));
                const int16_t v = int16_t(Reg16(m.reg));
                if (v < lo || v > hi) {
                    // IP goes back to the start of the BOUND before the handler runs, so the
                    // handler sees the BOUND itself as the return address.
                    r_.ip = insn_ip_;  // the interrupt returns to the BOUND itself
                    Interrupt(5);
                }
                return;
            }
            case 0x68:
                Push16(Fetch16());
                return;
            case 0x6A:
                // The imm8 is sign-extended, so 0x80 pushes 0xFF80.
                Push16(uint16_t(int8_t(Fetch8())));
                return;
            case 0x69:
            case 0x6B: {  // IMUL r16, r/m16, imm
                const ModRm m = DecodeModRm();
                const int32_t a = int16_t(Rm16(m));
                const int32_t b = op == 0x69 ? int16_t(Fetch16()) : int8_t(Fetch8());
                // Overflow means the product does not fit in 16 bits. For example, 300 * 200 =
                // 60000 truncates to 0xEA60, which reads as -5536, so CF and OF are set. SF, ZF
                // and PF are not touched.
                const int32_t full = a * b;
                Reg16(m.reg) = uint16_t(full);
                const bool overflow = full != int16_t(uint16_t(full));
                SetFlag(Registers::kCarry, overflow);
                SetFlag(Registers::kOverflow, overflow);
                return;
            }
            case 0x6C:
            case 0x6D:
            case 0x6E:
            case 0x6F:
                // Fail never returns, so no return statement follows.
                Fail("port I/O (INS/OUTS " + Hex(op, 2) + ") is not available");

            case 0x80:
            case 0x81:
            case 0x82:
            case 0x83: {
                const bool word = op & 1;
                const ModRm m = DecodeModRm();
                const uint32_t a = Rm(m, word);
                uint32_t imm;
                // 0x82 behaves as 0x80 with a byte immediate. 0x83 always works on words and
                // sign-extends its imm8, so 83 /0 with 0xFF adds 0xFFFF, which is -1.
                if (op == 0x81) {
                    imm = Fetch16();
                } else if (op == 0x83) {
                    imm = uint16_t(int8_t(Fetch8()));
                } else {
                    imm = Fetch8();
                }
                const uint32_t res = Alu(m.reg, a, imm, word);
                if (m.reg != 7) SetRm(m, res, word);
                return;
            }
            case 0x84:
            case 0x85: {
                const bool word = op & 1;
                const ModRm m = DecodeModRm();
                // TEST sets flags like AND but keeps nothing.
                Logic(Rm(m, word) & Reg(m.reg, word), word);
                return;
            }
            case 0x86:
            case 0x87: {
                const bool word = op & 1;
                const ModRm m = DecodeModRm();
                // Both operands are read before either is written, so the exchange does not see
                // half-updated values.
                const uint32_t a = Rm(m, word), b = Reg(m.reg, word);
                SetRm(m, b, word);
                SetReg(m.reg, a, word);
                return;
            }
            case 0x88:
            case 0x89: {
                const bool word = op & 1;
                const ModRm m = DecodeModRm();
                SetRm(m, Reg(m.reg, word), word);
                return;
            }
            case 0x8A:
            case 0x8B: {
                const bool word = op & 1;
                const ModRm m = DecodeModRm();
                SetReg(m.reg, Rm(m, word), word);
                return;
            }
            // MOV r/m16, sreg: reg 0-3 picks ES, CS, SS or DS through sreg_.
            case 0x8C: {
                const ModRm m = DecodeModRm();
                if (m.reg > 3) Unknown(op, m);
                SetRm16(m, *sreg_[m.reg]);
                return;
            }
            case 0x8D: {
                const ModRm m = MemoryOperand(op);
                // LEA keeps only the computed offset; the segment, override included, plays no
                // part.
                Reg16(m.reg) = m.off;
                return;
            }
            case 0x8E: {
                const ModRm m = DecodeModRm();
                // MOV into CS is refused along with reg values 4-7.
                if (m.reg > 3 || m.reg == kCs) Unknown(op, m);
                *sreg_[m.reg] = Rm16(m);
                return;
            }
            case 0x8F: {
                const ModRm m = DecodeModRm();
                if (m.reg != 0) Unknown(op, m);
                // The address was decoded before the pop, so an SP-relative operand uses SP as it
                // was before the pop.
                SetRm16(m, Pop16());
                return;
            }
            case 0x90:
                return;
            case 0x98:
                // CBW sign-extends AL into AX; CWD below fills DX with copies of AX's sign bit.
                r_.ax = uint16_t(int8_t(r_.ax));
                return;
            case 0x99:
                r_.dx = (r_.ax & 0x8000) ? 0xFFFF : 0;
                return;
            case 0x9A: {
                // The return address pushed is the IP after the 5-byte operand, with CS pushed
                // first so that RETF pops them back in order.
                const uint16_t ip = Fetch16(), cs = Fetch16();
                Push16(r_.cs);
                Push16(r_.ip);
                r_.cs = cs;
                r_.ip = ip;
                return;
            }
            case 0x9B:
                return;  // WAIT: no coprocessor to wait for
            case 0x9C:
                Push16(uint16_t(r_.flags | kFlagsPushedHigh));
                return;
            case 0x9D:
                // POPF keeps only the 8086 flag bits and forces bit 1 on.
                r_.flags = uint16_t((Pop16() & kFlagsKept) | kFlagsAlwaysSet);
                return;
            case 0x9E:  // SAHF: SF ZF AF PF CF from AH
                // 0xD5 selects SF, ZF, AF, PF and CF. The high byte of flags (OF, DF, IF, TF) is
                // kept unchanged.
                r_.flags = uint16_t((r_.flags & 0xFF00) | ((r_.ax >> 8) & 0xD5) | kFlagsAlwaysSet);
                return;
            case 0x9F:  // LAHF
                // Index 4 is AH.
                SetReg8(4, uint8_t((r_.flags & 0xD5) | kFlagsAlwaysSet));
                return;
            case 0xA0:
                // A0-A3 take a 16-bit direct address from the instruction, in DS unless
                // overridden.
                SetReg8(0, Rd8(DataSeg(), Fetch16()));
                return;
            case 0xA1:
                r_.ax = Rd16(DataSeg(), Fetch16());
                return;
            case 0xA2:
                Wr8(DataSeg(), Fetch16(), uint8_t(r_.ax));
                return;
            case 0xA3:
                Wr16(DataSeg(), Fetch16(), r_.ax);
                return;
            case 0xA8:
                Logic(uint8_t(r_.ax) & Fetch8(), false);
                return;
            case 0xA9:
                Logic(r_.ax & Fetch16(), true);
                return;

            case 0xC0:
            case 0xC1:
            case 0xD0:
            case 0xD1:
            case 0xD2:
            case 0xD3: {
                const bool word = op & 1;
                const ModRm m = DecodeModRm();
                const uint32_t v = Rm(m, word);
                unsigned count = 1;
                // C0/C1 take the count from an imm8, D2/D3 from CL, and D0/D1 shift by 1.
                if (op <= 0xC1) {
                    count = Fetch8();
                } else if (op >= 0xD2) {
                    count = uint8_t(r_.cx);
                }
                // The value is written back even when the count is 0, storing it unchanged.
                SetRm(m, Shift(m, op, v, count, word), word);
                return;
            }
            case 0xC2: {
                const uint16_t n = Fetch16();
                // IP is popped first; then n further bytes of arguments are released, and SP
                // wraps.
                r_.ip = Pop16();
                r_.sp = uint16_t(r_.sp + n);
                return;
            }
            case 0xC3:
                r_.ip = Pop16();
                return;
            case 0xC4:
            case 0xC5: {
                const ModRm m = MemoryOperand(op);
                // The offset is the first word and the segment the word at m.off + 2.
                const uint16_t off = Rd16(m.seg, m.off), seg = Rd16(m.seg, uint16_t(m.off + 2));
                Reg16(m.reg) = off;
                (op == 0xC4 ? r_.es : r_.ds) = seg;
                return;
            }
            case 0xC6:
            case 0xC7: {
                const bool word = op & 1;
                const ModRm m = DecodeModRm();
                if (m.reg != 0) Unknown(op, m);
                SetRm(m, word ? Fetch16() : Fetch8(), word);
                return;
            }
            case 0xC8: {  // ENTER size, level
                const uint16_t size = Fetch16();
                // Only 5 bits of the nesting level count, as with shift counts.
                const unsigned level = Fetch8() & 0x1F;
                Push16(r_.bp);
                const uint16_t frame = r_.sp;
                // With level 0 only BP is saved. Level n copies n-1 frame pointers from the old BP
                // chain and then pushes the new frame. For example, ENTER 8,0 pushes BP, sets BP
                // to SP and reserves 8 bytes.
                if (level > 0) {
                    for (unsigned i = 1; i < level; ++i) {
                        r_.bp = uint16_t(r_.bp - 2);
                        Push16(Rd16(r_.ss, r_.bp));
                    }
                    Push16(frame);
                }
                r_.bp = frame;
                r_.sp = uint16_t(r_.sp - size);
                return;
            }
            case 0xC9:  // LEAVE
                // LEAVE drops the locals by resetting SP from BP, then restores the caller's BP.
                r_.sp = r_.bp;
                r_.bp = Pop16();
                return;
            case 0xCA:
            case 0xCB: {
                const uint16_t n = op == 0xCA ? Fetch16() : 0;
                // IP is popped before CS, the reverse of the push order in a far CALL; n bytes are
                // then released.
                const uint16_t ip = Pop16(), cs = Pop16();
                r_.sp = uint16_t(r_.sp + n);
                FarReturn(ip, cs);
                return;
            }
            case 0xCC:
                Interrupt(3);
                return;
            case 0xCD:
                Interrupt(Fetch8());
                return;
            case 0xCE:
                // INTO raises vector 4 only while OF is set.
                if (Flag(Registers::kOverflow)) Interrupt(4);
                return;
            case 0xCF: {
                // The popped flags are normalised like POPF, and the return then goes through
                // FarReturn so the sentinel is recognised.
                const uint16_t ip = Pop16(), cs = Pop16(), flags = Pop16();
                r_.flags = uint16_t((flags & kFlagsKept) | kFlagsAlwaysSet);
                FarReturn(ip, cs);
                return;
            }

            case 0xD4: {  // AAM
                // AAM splits AL by the immediate base into AH (quotient) and AL (remainder). For
                // example, AL 47 with base 10 gives AH 4 and AL 7.
                const uint8_t base = Fetch8();
                if (base == 0) Fail("divide error (AAM 0)");
                const uint8_t al = uint8_t(r_.ax);
                r_.ax = uint16_t((al / base) << 8 | (al % base));
                // The flags come from AL only, because word is false.
                SetSzp(r_.ax, false);
                return;
            }
            case 0xD5: {  // AAD
                const uint8_t base = Fetch8();
                // AAD folds AH into AL modulo 256 and clears AH. For example, AH 4, AL 7 with base
                // 10 gives AX 47. A base of 0 just discards AH.
                const uint8_t al = uint8_t(uint8_t(r_.ax) + (r_.ax >> 8) * base);
                r_.ax = al;
                SetSzp(al, false);
                return;
            }
            case 0xD7:
                // XLAT reads the byte at BX + AL, with the sum wrapping inside the data segment.
                SetReg8(0, Rd8(DataSeg(), uint16_t(r_.bx + uint8_t(r_.ax))));
                return;

            case 0xE0:
            case 0xE1:
            case 0xE2: {
                const int8_t d = int8_t(Fetch8());
                // CX is decremented first, so a LOOP entered with CX 0 wraps to 0xFFFF and runs
                // 65536 times.
                r_.cx = uint16_t(r_.cx - 1);
                bool taken = r_.cx != 0;
                // E0 is LOOPNZ and E1 is LOOPZ; E2 tests CX alone.
                if (op == 0xE0) taken = taken && !Flag(Registers::kZero);
                if (op == 0xE1) taken = taken && Flag(Registers::kZero);
                Jump(taken, d);
                return;
            }
            case 0xE3: {
                const int8_t d = int8_t(Fetch8());
                // JCXZ tests CX without changing it.
                Jump(r_.cx == 0, d);
                return;
            }
            case 0xE4:
            case 0xE5:
            case 0xE6:
            case 0xE7:
            case 0xEC:
            case 0xED:
            case 0xEE:
            case 0xEF:
                Fail("port I/O (IN/OUT " + Hex(op, 2) + ") is not available");
            case 0xE8: {
                const uint16_t d = Fetch16();
                // The pushed return address is the IP past the rel16, and the target is relative
                // to that same IP; the 16-bit wrap lets the displacement be negative.
                Push16(r_.ip);
                r_.ip = uint16_t(r_.ip + d);
                return;
            }
            case 0xE9: {
                const uint16_t d = Fetch16();
                r_.ip = uint16_t(r_.ip + d);
                return;
            }
            case 0xEA: {
                const uint16_t ip = Fetch16(), cs = Fetch16();
                r_.ip = ip;
                r_.cs = cs;
                return;
            }
            case 0xEB: {
                const int8_t d = int8_t(Fetch8());
                Jump(true, d);
                return;
            }

            case 0xF4:
                // Nothing can wake a halted CPU here, so HLT ends the call as a fault.
                Fail("HLT");
            case 0xF5:
                SetFlag(Registers::kCarry, !Flag(Registers::kCarry));
                return;
            case 0xF6:
            case 0xF7:
                Group3(op);
                return;
            case 0xF8:
                SetFlag(Registers::kCarry, false);
                return;
            case 0xF9:
                SetFlag(Registers::kCarry, true);
                return;
            case 0xFA:
                SetFlag(Registers::kInterrupt, false);
                return;
            case 0xFB:
                SetFlag(Registers::kInterrupt, true);
                return;
            case 0xFC:
                SetFlag(Registers::kDirection, false);
                return;
            case 0xFD:
                SetFlag(Registers::kDirection, true);
                return;
            case 0xFE: {
                const ModRm m = DecodeModRm();
                // Only /0 (INC) and /1 (DEC) exist for byte operands under FE.
                if (m.reg > 1) Unknown(op, m);
                const uint8_t v = Rm8(m);
                SetRm8(m, uint8_t(m.reg == 0 ? Inc(v, false) : Dec(v, false)));
                return;
            }
            case 0xFF:
                Group5(op);
                return;
            default:
                Unknown(op);
        }
    }

    // The TEST immediate is fetched after DecodeModRm, so it follows any displacement, as in the
    // encoding. /1 has no case and reaches Unknown.
    void Group3(uint8_t op) {  // F6/F7: TEST NOT NEG MUL IMUL DIV IDIV
        const bool word = op & 1;
        const ModRm m = DecodeModRm();
        const uint32_t v = Rm(m, word);
        switch (m.reg) {
            case 0:
                Logic(v & (word ? Fetch16() : Fetch8()), word);
                return;
            case 2:
                SetRm(m, ~v & (word ? 0xFFFF : 0xFF), word);
                return;
            case 3: {
                // NEG is 0 - v, so CF ends up set for every nonzero operand.
                const uint32_t res = Sub(0, v, 0, word);
                SetRm(m, res, word);
                return;
            }
            case 4:  // MUL
                if (word) {
                    // The word product goes to DX:AX. For example, AX 0x1000 times 0x0010 gives
                    // 0x10000, so AX is 0, DX is 1, and CF and OF are set.
                    const uint32_t full = uint32_t(r_.ax) * v;
                    r_.ax = uint16_t(full);
                    r_.dx = uint16_t(full >> 16);
                    SetMulFlags(r_.dx != 0, full, true);
                } else {
                    // The byte product of AL and the operand fills all of AX; CF and OF report
                    // whether AH is nonzero.
                    r_.ax = uint16_t(uint8_t(r_.ax) * v);
                    SetMulFlags((r_.ax >> 8) != 0, r_.ax, false);
                }
                return;
            case 5:  // IMUL
                if (word) {
                    // The flags are set when the signed product does not survive truncation to AX.
                    // For byte operands the test is against AL, with the result still filling AX.
                    const int32_t full = int32_t(int16_t(r_.ax)) * int16_t(uint16_t(v));
                    r_.ax = uint16_t(full);
                    r_.dx = uint16_t(uint32_t(full) >> 16);
                    SetMulFlags(full != int16_t(r_.ax), uint32_t(full), true);
                } else {
                    const int32_t full = int32_t(int8_t(r_.ax)) * int8_t(uint8_t(v));
                    r_.ax = uint16_t(full);
                    SetMulFlags(full != int8_t(uint8_t(r_.ax)), uint32_t(full), false);
                }
                return;
            case 6:  // DIV
                // A zero divisor is refused before either width runs.
                if (v == 0) Fail("divide error (division by zero)");
                if (word) {
                    const uint32_t dividend = uint32_t(r_.dx) << 16 | r_.ax;
                    const uint32_t q = dividend / v;
                    // For example, DX 1, AX 0 divided by 1 gives 0x10000, which does not fit AX
                    // and faults.
                    if (q > 0xFFFF) Fail("divide error (quotient too large)");
                    r_.dx = uint16_t(dividend % v);
                    r_.ax = uint16_t(q);
                } else {
                    // Byte DIV divides all of AX and puts the quotient in AL and the remainder in
                    // AH.
                    const uint32_t q = r_.ax / v;
                    if (q > 0xFF) Fail("divide error (quotient too large)");
                    r_.ax = uint16_t((r_.ax % v) << 8 | q);
                }
                return;
            case 7: {  // IDIV: quotient truncated toward zero, remainder takes the dividend's sign
                if (v == 0) Fail("divide error (division by zero)");
                if (word) {
                    // Working in 64 bits keeps 0x80000000 / -1 defined in C++. Its quotient,
                    // 2147483648, then fails the range test instead of overflowing.
                    const int64_t dividend = int32_t(uint32_t(r_.dx) << 16 | r_.ax);
                    const int64_t divisor = int16_t(uint16_t(v));
                    const int64_t q = dividend / divisor;
                    if (q < -32768 || q > 32767) Fail("divide error (quotient too large)");
                    r_.ax = uint16_t(q);
                    r_.dx = uint16_t(dividend % divisor);
                } else {
                    // For example, AX 0xFFF9 (-7) divided by 2 gives quotient -3 and remainder -1,
                    // so AL is 0xFD and AH is 0xFF.
                    const int32_t dividend = int16_t(r_.ax);
                    const int32_t divisor = int8_t(uint8_t(v));
                    const int32_t q = dividend / divisor;
                    if (q < -128 || q > 127) Fail("divide error (quotient too large)");
                    r_.ax = uint16_t(uint8_t(dividend % divisor) << 8 | uint8_t(q));
                }
                return;
            }
            default:
                Unknown(op, m);
        }
    }
    // CF and OF always agree for multiplies. SF, ZF and PF come from the low part.
    void SetMulFlags(bool upper_used, uint32_t low, bool word) {
        SetFlag(Registers::kCarry, upper_used);
        SetFlag(Registers::kOverflow, upper_used);
        SetSzp(low, word);  // undefined on the chip; something deterministic here
    }

    void Group5(uint8_t op) {  // FF: INC DEC CALL CALLF JMP JMPF PUSH
        const ModRm m = DecodeModRm();
        switch (m.reg) {
            case 0:
                // INC and DEC here go through Inc and Dec, so CF is kept.
                SetRm16(m, uint16_t(Inc(Rm16(m), true)));
                return;
            case 1:
                SetRm16(m, uint16_t(Dec(Rm16(m), true)));
                return;
            case 2: {
                // The target is read before the push, so an operand addressed through SP sees the
                // stack as it was.
                const uint16_t target = Rm16(m);
                Push16(r_.ip);
                r_.ip = target;
                return;
            }
            case 3: {
                // The far forms /3 and /5 need a 4-byte pointer in memory; a register operand is
                // an unknown encoding for them.
                if (m.IsReg()) Unknown(op, m);
                const uint16_t ip = Rd16(m.seg, m.off), cs = Rd16(m.seg, uint16_t(m.off + 2));
                Push16(r_.cs);
                Push16(r_.ip);
                r_.cs = cs;
                r_.ip = ip;
                return;
            }
            case 4:
                r_.ip = Rm16(m);
                return;
            case 5: {
                if (m.IsReg()) Unknown(op, m);
                const uint16_t ip = Rd16(m.seg, m.off), cs = Rd16(m.seg, uint16_t(m.off + 2));
                r_.cs = cs;
                r_.ip = ip;
                return;
            }
            case 6: {  // PUSH r/m16; PUSH SP pushes the decremented SP, as 50+r does
                // Handled apart because Rm16 would read SP before the push moves it; SP - 2
                // matches what opcode 54 stores.
                if (m.IsReg() && m.rm == 4) {
                    Push16(uint16_t(r_.sp - 2));
                } else {
                    Push16(Rm16(m));
                }
                return;
            }
            default:
                Unknown(op, m);
        }
    }

    // --- decimal adjust (8086 behaviour) --------------------------------------------------
    void Daa() {
        const uint8_t old_al = uint8_t(r_.ax);
        const bool old_cf = Flag(Registers::kCarry);
        uint8_t al = old_al;
        bool cf = false;
        // The low-nibble adjustment adds 6 when the nibble is above 9 or AF is set. CF is set if
        // it was already set or if AL above 0xF9 would carry out of the byte.
        if ((al & 0x0F) > 9 || Flag(Registers::kAux)) {
            cf = old_cf || al > 0xF9;
            al = uint8_t(al + 6);
            SetFlag(Registers::kAux, true);
        } else {
            SetFlag(Registers::kAux, false);
        }
        // The high adjustment tests the original AL, not the value after +6. For example, AL 0x9A:
        // the low step gives 0xA0 with AF set; 0x9A > 0x99 then adds 0x60, giving 0x00 with CF
        // set.
        if (old_al > 0x99 || old_cf) {
            al = uint8_t(al + 0x60);
            cf = true;
        }
        SetFlag(Registers::kCarry, cf);
        SetReg8(0, al);
        SetSzp(al, false);
    }
    void Das() {
        const uint8_t old_al = uint8_t(r_.ax);
        const bool old_cf = Flag(Registers::kCarry);
        uint8_t al = old_al;
        bool cf = false;
        if ((al & 0x0F) > 9 || Flag(Registers::kAux)) {
            // The mirror of DAA: a borrow is recorded when AL below 6 would wrap on subtracting 6.
            cf = old_cf || al < 6;
            al = uint8_t(al - 6);
            SetFlag(Registers::kAux, true);
        } else {
            SetFlag(Registers::kAux, false);
        }
        if (old_al > 0x99 || old_cf) {
            al = uint8_t(al - 0x60);
            cf = true;
        }
        SetFlag(Registers::kCarry, cf);
        SetReg8(0, al);
        SetSzp(al, false);
    }
    void Aaa() { AsciiAdjust(+1); }
    void Aas() { AsciiAdjust(-1); }
    // direction is +1 for AAA and -1 for AAS. For example, AAA with AX 0x000B adjusts AL to 0x11
    // and AH to 1, then masking AL leaves AX 0x0101.
    void AsciiAdjust(int direction) {
        uint8_t al = uint8_t(r_.ax), ah = uint8_t(r_.ax >> 8);
        const bool adjust = (al & 0x0F) > 9 || Flag(Registers::kAux);
        if (adjust) {
            al = uint8_t(al + 6 * direction);
            ah = uint8_t(ah + direction);
        }
        SetFlag(Registers::kAux, adjust);
        SetFlag(Registers::kCarry, adjust);
        // The high nibble of AL is always cleared, adjusted or not; SF, ZF, PF and OF are left as
        // they were.
        r_.ax = uint16_t(ah << 8 | (al & 0x0F));
    }

    // Points into Memory's buffer and is indexed only after Check or Memory::InRange has passed.
    uint8_t* ram_;
    Registers& r_;
    // Held by reference; FarCall keeps the handler alive for as long as the Cpu exists.
    const InterruptHandler& on_interrupt_;
    CallLimits& limits_;
    const uint64_t budget_;
    uint16_t* const word_[8];  // AX CX DX BX SP BP SI DI, in encoding order
    uint16_t* const sreg_[4];  // ES CS SS DS
    // Registers to restore on a fault or stop. It is taken before each instruction and, inside
    // REP, after each completed element.
    Registers saved_;
    // Instructions run, REP elements, and steps charged by interrupt handlers, compared against
    // budget_.
    uint64_t steps_ = 0;
    uint64_t until_stop_check_ = 1;  // the first look comes before the first instruction
    // Start of the current instruction, prefixes included, used in messages and as the rollback
    // IP.
    uint16_t insn_cs_ = 0, insn_ip_ = 0;
    int insn_bytes_ = 0;
    // -1 means no override; otherwise a SegIndex.
    int seg_override_ = -1;
    // 0 means no repeat prefix; otherwise the F2 or F3 byte that was seen.
    uint8_t rep_ = 0;
    // Set only by FarReturn on reaching the sentinel; ends the loop in Call.
    bool returned_ = false;
};

}  // namespace

// The Cpu is built and discarded inside this call. regs is updated in place and afterwards holds
// either the final state or the state restored at a fault or stop.
CallResult FarCall(Memory& memory, Registers& regs, uint16_t cs, uint16_t ip,
                   const InterruptHandler& on_interrupt, CallLimits& limits) {
    Cpu cpu(memory, regs, on_interrupt, limits);
    return cpu.Call(cs, ip);
}

CallResult FarCall(Memory& memory, Registers& regs, uint16_t cs, uint16_t ip,
                   const InterruptHandler& on_interrupt, uint64_t step_budget) {
    // Every other limit keeps the value a default-constructed CallLimits gives it; only the step
    // budget is set from the argument.
    CallLimits limits;
    limits.step_budget = step_budget;
    return FarCall(memory, regs, cs, ip, on_interrupt, limits);
}

}  // namespace machine
