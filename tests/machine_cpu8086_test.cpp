// The player's CPU, exercised with small hand-assembled programs. Every program is a far
// call: it starts at kCode:0000 (unless said otherwise) and ends with RETF (CB), which pops
// the sentinel return address FarCall pushed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "machine/cpu8086.h"

namespace machine {
namespace {

constexpr uint16_t kCode = 0x3000;
constexpr uint16_t kFarCode = 0x4000;

constexpr uint16_t C = Registers::kCarry;
constexpr uint16_t P = Registers::kParity;
constexpr uint16_t A = Registers::kAux;
constexpr uint16_t Z = Registers::kZero;
constexpr uint16_t S = Registers::kSign;
constexpr uint16_t O = Registers::kOverflow;
constexpr uint16_t kArithFlags = C | P | A | Z | S | O;

using Bytes = std::vector<uint8_t>;

class CpuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        regs.ss = kStackSegment;
        regs.sp = kStackBytes;
        regs.ds = kDataSegment;
        regs.es = kDataSegment;
    }

    void Load(uint16_t seg, uint16_t off, const Bytes& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            memory.Write8(seg, uint16_t(off + i), bytes[i]);
        }
    }
    void LoadString(uint16_t seg, uint16_t off, const std::string& s) {
        Load(seg, off, Bytes(s.begin(), s.end()));
    }
    std::string ReadString(uint16_t seg, uint16_t off, size_t n) const {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += char(memory.Read8(seg, uint16_t(off + i)));
        return s;
    }

    CallResult Run(const Bytes& code, uint64_t budget = 10000, uint16_t ip = 0) {
        Load(kCode, ip, code);
        return FarCall(memory, regs, kCode, ip, handler, budget);
    }

    Memory memory;
    Registers regs;
    InterruptHandler handler;
};

// --- ALU flags -------------------------------------------------------------------------------

// Program: CLC/STC; MOV AX,a; MOV BX,b; <op> AX/AL, BX/BL (modrm D8); RETF.
struct AluCase {
    const char* name;
    uint8_t opcode;  // the "op r/m, reg" form: 00 ADD, 10 ADC, 18 SBB, 20 AND, 28 SUB ...
    bool carry_in;
    uint16_t a, b;
    uint16_t ax;     // AX afterwards (a byte operation must leave AH alone)
    uint16_t flags;  // expected CF PF AF ZF SF OF
};

class AluFlagsTest : public CpuTest, public ::testing::WithParamInterface<AluCase> {};

TEST_P(AluFlagsTest, ResultAndFlags) {
    const AluCase& c = GetParam();
    const Bytes code = {
        uint8_t(c.carry_in ? 0xF9 : 0xF8),  // stc or clc
        0xB8,
        uint8_t(c.a),
        uint8_t(c.a >> 8),  // mov ax,a
        0xBB,
        uint8_t(c.b),
        uint8_t(c.b >> 8),  // mov bx,b
        c.opcode,
        0xD8,  // op ax,bx (op al,bl)
        0xCB,  // retf
    };
    const CallResult result = Run(code);
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(regs.ax, c.ax);
    EXPECT_EQ(regs.bx, c.b) << "the source operand must not change";
    EXPECT_EQ(regs.flags & kArithFlags, c.flags);
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, AluFlagsTest,
    ::testing::Values(
        AluCase{"add8_signed_overflow", 0x00, false, 0x5A7F, 0x0001, 0x5A80, S | O | A},
        AluCase{"add8_carry_out_to_zero", 0x00, false, 0x00FF, 0x0001, 0x0000, C | Z | A | P},
        AluCase{"add8_two_negatives", 0x00, false, 0x0080, 0x0080, 0x0000, C | Z | O | P},
        AluCase{"add16_signed_overflow", 0x01, false, 0x7FFF, 0x0001, 0x8000, S | O | A | P},
        AluCase{"add16_carry_out", 0x01, false, 0xFFFF, 0xFFFF, 0xFFFE, C | S | A},
        AluCase{"adc16_carry_in_wraps", 0x11, true, 0xFFFF, 0x0000, 0x0000, C | Z | A | P},
        AluCase{"sub8_borrow", 0x28, false, 0x1200, 0x0001, 0x12FF, C | S | A | P},
        AluCase{"sub8_signed_overflow", 0x28, false, 0x0080, 0x0001, 0x007F, O | A},
        AluCase{"sub16_equal", 0x29, false, 0x1234, 0x1234, 0x0000, Z | P},
        AluCase{"sub16_signed_overflow", 0x29, false, 0x8000, 0x0001, 0x7FFF, O | A | P},
        AluCase{"sbb8_borrow_in", 0x18, true, 0x0000, 0x0000, 0x00FF, C | S | A | P},
        AluCase{"cmp8_below_keeps_operand", 0x38, false, 0x0005, 0x0007, 0x0005, C | S | A},
        AluCase{"cmp16_less_but_above", 0x39, false, 0x8000, 0x7FFF, 0x8000, O | A},
        AluCase{"xor16_clears_carry", 0x31, true, 0x1234, 0x1234, 0x0000, Z | P},
        AluCase{"and8_sign", 0x20, true, 0x77F0, 0x008F, 0x7780, S},
        AluCase{"or16_odd_parity", 0x09, false, 0x0100, 0x0001, 0x0101, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- whole little programs: arithmetic beyond the ALU block ---------------------------------

struct ProgramCase {
    const char* name;
    Bytes code;  // RETF is appended
    struct {
        uint16_t ax, cx, dx;
    } out;  // registers afterwards
    struct {
        uint16_t mask, value;
    } flags;  // the flags that must be as given afterwards
};

class ProgramTest : public CpuTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ProgramTest, Registers) {
    const ProgramCase& c = GetParam();
    Bytes code = c.code;
    code.push_back(0xCB);
    const CallResult result = Run(code);
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(regs.ax, c.out.ax);
    EXPECT_EQ(regs.cx, c.out.cx);
    EXPECT_EQ(regs.dx, c.out.dx);
    EXPECT_EQ(regs.flags & c.flags.mask, c.flags.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, ProgramTest,
    ::testing::Values(
        // stc; mov al,FF; inc al
        ProgramCase{
            "inc_leaves_carry", {0xF9, 0xB0, 0xFF, 0xFE, 0xC0}, {0, 0, 0}, {C | Z | O, C | Z}},
        // clc; mov ax,0; dec ax
        ProgramCase{"dec_leaves_carry", {0xF8, 0xB8, 0, 0, 0x48}, {0xFFFF, 0, 0}, {C | S | Z, S}},
        // mov ax,5; neg ax
        ProgramCase{
            "neg_borrows", {0xB8, 5, 0, 0xF7, 0xD8}, {0xFFFB, 0, 0}, {C | S | Z | O, C | S}},
        // stc; mov ax,0; neg ax
        ProgramCase{"neg_zero_no_carry", {0xF9, 0xB8, 0, 0, 0xF7, 0xD8}, {0, 0, 0}, {C | Z, Z}},
        ProgramCase{"neg_most_negative",
                    {0xB8, 0, 0x80, 0xF7, 0xD8},
                    {0x8000, 0, 0},
                    {C | S | O, C | S | O}},
        // mov ax,8001h; not ax
        ProgramCase{"not_keeps_flags", {0xF9, 0xB8, 1, 0x80, 0xF7, 0xD0}, {0x7FFE, 0, 0}, {C, C}},
        // mov ax,8001h; shl/shr/sar/rol ax,1
        ProgramCase{"shl1", {0xB8, 1, 0x80, 0xD1, 0xE0}, {0x0002, 0, 0}, {C | O | S | Z, C | O}},
        ProgramCase{"shr1", {0xB8, 1, 0x80, 0xD1, 0xE8}, {0x4000, 0, 0}, {C | O | S | Z, C | O}},
        ProgramCase{"sar1", {0xB8, 1, 0x80, 0xD1, 0xF8}, {0xC000, 0, 0}, {C | O | S | Z, C | S}},
        ProgramCase{"rol1", {0xB8, 1, 0x80, 0xD1, 0xC0}, {0x0003, 0, 0}, {C | O, C | O}},
        // stc; mov ax,2; rcr ax,1
        ProgramCase{"rcr1_carry_in", {0xF9, 0xB8, 2, 0, 0xD1, 0xD8}, {0x8001, 0, 0}, {C | O, O}},
        // clc; mov al,81h; mov cl,2; rcl al,cl
        ProgramCase{"rcl8_by_cl", {0xF8, 0xB0, 0x81, 0xB1, 2, 0xD2, 0xD0}, {0x0005, 2, 0}, {C, 0}},
        // mov ax,1234h; shl ax,4 (186 form)
        ProgramCase{"shl_imm8", {0xB8, 0x34, 0x12, 0xC1, 0xE0, 4}, {0x2340, 0, 0}, {C | S | Z, C}},
        // mov ax,1; mov cl,33; shl ax,cl: the count is taken mod 32, as on a 186
        ProgramCase{
            "shift_count_masked", {0xB8, 1, 0, 0xB1, 33, 0xD3, 0xE0}, {0x0002, 33, 0}, {C | Z, 0}},
        // stc; mov ax,1; mov cl,0; shl ax,cl: no flags change
        ProgramCase{
            "shift_by_zero", {0xF9, 0xB8, 1, 0, 0xB1, 0, 0xD3, 0xE0}, {1, 0, 0}, {C | Z, C}},
        // mov ax,1234h; mov bx,100h; mul bx
        ProgramCase{"mul16",
                    {0xB8, 0x34, 0x12, 0xBB, 0, 1, 0xF7, 0xE3},
                    {0x3400, 0, 0x0012},
                    {C | O, C | O}},
        // mov al,10h; mov bl,0Fh; mul bl
        ProgramCase{"mul8_fits", {0xB0, 0x10, 0xB3, 0x0F, 0xF6, 0xE3}, {0x00F0, 0, 0}, {C | O, 0}},
        // mov al,-2; mov bl,3; imul bl
        ProgramCase{
            "imul8_negative", {0xB0, 0xFE, 0xB3, 3, 0xF6, 0xEB}, {0xFFFA, 0, 0}, {C | O, 0}},
        // mov bx,10h; imul ax,bx,1000h
        ProgramCase{"imul_imm16_overflows",
                    {0xBB, 0x10, 0, 0xB8, 1, 0, 0x69, 0xC3, 0, 0x10},
                    {0, 0, 0},
                    {C | O, C | O}},
        // mov bx,-3; imul ax,bx,7 (imm8)
        ProgramCase{"imul_imm8", {0xBB, 0xFD, 0xFF, 0x6B, 0xC3, 7}, {0xFFEB, 0, 0}, {C | O, 0}},
        // mov dx,1; mov ax,0; mov bx,100h; div bx
        ProgramCase{
            "div16", {0xBA, 1, 0, 0xB8, 0, 0, 0xBB, 0, 1, 0xF7, 0xF3}, {0x0100, 0, 0}, {0, 0}},
        // mov ax,1000; mov bl,7; div bl -> al=142, ah=6
        ProgramCase{"div8", {0xB8, 0xE8, 0x03, 0xB3, 7, 0xF6, 0xF3}, {0x068E, 0, 0}, {0, 0}},
        // mov dx,-1; mov ax,-7; mov bx,2; idiv bx -> ax=-3, dx=-1
        ProgramCase{"idiv16_truncates",
                    {0xBA, 0xFF, 0xFF, 0xB8, 0xF9, 0xFF, 0xBB, 2, 0, 0xF7, 0xFB},
                    {0xFFFD, 0, 0xFFFF},
                    {0, 0}},
        // mov ax,-7; mov bl,2; idiv bl -> al=-3, ah=-1
        ProgramCase{
            "idiv8_truncates", {0xB8, 0xF9, 0xFF, 0xB3, 2, 0xF6, 0xFB}, {0xFFFD, 0, 0}, {0, 0}},
        // mov al,80h; cbw; cwd
        ProgramCase{"cbw_cwd", {0xB0, 0x80, 0x98, 0x99}, {0xFF80, 0, 0xFFFF}, {0, 0}},
        // mov al,19h; add al,28h; daa -> 47h
        ProgramCase{"daa", {0xB0, 0x19, 0x04, 0x28, 0x27}, {0x0047, 0, 0}, {C, 0}},
        // mov al,63; aam
        ProgramCase{"aam", {0xB0, 63, 0xD4, 10}, {0x0603, 0, 0}, {0, 0}},
        // mov ax,0603h; aad
        ProgramCase{"aad", {0xB8, 3, 6, 0xD5, 10}, {0x003F, 0, 0}, {0, 0}},
        // mov ah,D5h; sahf; lahf
        ProgramCase{"sahf_lahf",
                    {0xB4, 0xD5, 0x9E, 0x9F},
                    {0xD700, 0, 0},
                    {C | P | A | Z | S, C | P | A | Z | S}},
        // push 0FFFFh; popf; pushf; pop ax: the reserved bits read back fixed
        ProgramCase{"popf_pushf", {0x68, 0xFF, 0xFF, 0x9D, 0x9C, 0x58}, {0xFFD7, 0, 0}, {0, 0}},
        // mov cx,5; xor ax,ax; L: inc ax; loop L
        ProgramCase{"loop", {0xB9, 5, 0, 0x31, 0xC0, 0x40, 0xE2, 0xFD}, {5, 0, 0}, {0, 0}},
        // mov cx,10; mov ax,3; L: dec ax; loopnz L
        ProgramCase{
            "loopnz_stops_on_zero", {0xB9, 10, 0, 0xB8, 3, 0, 0x48, 0xE0, 0xFD}, {0, 7, 0}, {Z, Z}},
        // mov cx,10; xor ax,ax; L: inc ax; cmp ax,2; loopz L  (stops on the first mismatch)
        ProgramCase{"loopz_stops_on_nonzero",
                    {0xB9, 10, 0, 0x31, 0xC0, 0x40, 0x83, 0xF8, 2, 0xE1, 0xFA},
                    {1, 9, 0},
                    {Z, 0}},
        // xor cx,cx; jcxz +2; mov al,1
        ProgramCase{"jcxz_taken", {0x31, 0xC9, 0xE3, 2, 0xB0, 1}, {0, 0, 0}, {0, 0}},
        // mov cx,1; jcxz +2; mov al,1
        ProgramCase{"jcxz_not_taken", {0xB9, 1, 0, 0xE3, 2, 0xB0, 1}, {1, 1, 0}, {0, 0}},
        // mov ax,1122h; mov cx,3322h; xchg ax,cx; xchg cl,ch
        ProgramCase{"xchg",
                    {0xB8, 0x22, 0x11, 0xB9, 0x22, 0x33, 0x91, 0x86, 0xE9},
                    {0x3322, 0x2211, 0},
                    {0, 0}},
        // mov bx,1000h; mov si,20h; lea ax,[bx+si-2]; lea dx,[bp+di+FFFFh] with bp=di=0
        ProgramCase{"lea",
                    {0xBB, 0, 0x10, 0xBE, 0x20, 0, 0x8D, 0x40, 0xFE, 0x8D, 0x93, 0xFF, 0xFF},
                    {0x101E, 0, 0xFFFF},
                    {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- conditional jumps -----------------------------------------------------------------------

struct JccCase {
    uint8_t opcode;
    uint16_t flags;
    bool taken;
};

class JccTest : public CpuTest, public ::testing::WithParamInterface<JccCase> {};

TEST_P(JccTest, TakenExactlyWhenTheConditionHolds) {
    const JccCase& c = GetParam();
    // push flags; popf; mov al,0; jcc +2; mov al,1; retf
    const uint16_t flags = uint16_t(c.flags | 0x0002);
    const Bytes code = {
        0x68, uint8_t(flags), uint8_t(flags >> 8), 0x9D, 0xB0, 0, c.opcode, 2, 0xB0, 1, 0xCB};
    const CallResult result = Run(code);
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(regs.ax & 0xFF, c.taken ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cpu, JccTest,
                         ::testing::Values(JccCase{0x70, O, true}, JccCase{0x70, 0, false},  // JO
                                           JccCase{0x71, 0, true}, JccCase{0x71, O, false},  // JNO
                                           JccCase{0x72, C, true}, JccCase{0x72, Z, false},  // JB
                                           JccCase{0x73, Z, true}, JccCase{0x73, C, false},  // JAE
                                           JccCase{0x74, Z, true}, JccCase{0x74, C, false},  // JE
                                           JccCase{0x75, C, true}, JccCase{0x75, Z, false},  // JNE
                                           JccCase{0x76, Z, true}, JccCase{0x76, C, true},   // JBE
                                           JccCase{0x76, S | O, false},                      //
                                           JccCase{0x77, 0, true}, JccCase{0x77, C, false},  // JA
                                           JccCase{0x77, Z, false},                          //
                                           JccCase{0x78, S, true}, JccCase{0x78, O, false},  // JS
                                           JccCase{0x79, O, true}, JccCase{0x79, S, false},  // JNS
                                           JccCase{0x7A, P, true}, JccCase{0x7A, Z, false},  // JP
                                           JccCase{0x7B, Z, true}, JccCase{0x7B, P, false},  // JNP
                                           JccCase{0x7C, S, true}, JccCase{0x7C, O, true},   // JL
                                           JccCase{0x7C, S | O, false}, JccCase{0x7C, C, false},  //
                                           JccCase{0x7D, S | O, true},
                                           JccCase{0x7D, S, false},                         // JGE
                                           JccCase{0x7E, Z, true}, JccCase{0x7E, O, true},  // JLE
                                           JccCase{0x7E, C, false},                         //
                                           JccCase{0x7F, S | O, true},
                                           JccCase{0x7F, C, true},  // JG
                                           JccCase{0x7F, Z, false}, JccCase{0x7F, S, false}));

// --- data movement ---------------------------------------------------------------------------

TEST_F(CpuTest, MovesThroughMemorySegmentRegistersAndPointers) {
    // A far pointer 5678:1234 at DS:0100, a table at DS:0200.
    Load(kDataSegment, 0x100, {0x34, 0x12, 0x78, 0x56});
    Load(kDataSegment, 0x200, {10, 11, 12, 13, 14, 15});
    const Bytes code = {
        0xC4, 0x1E, 0x00, 0x01,              // les bx,[0100h]
        0x8C, 0xC1,                          // mov cx,es
        0x1E, 0x07,                          // push ds; pop es
        0xA1, 0x00, 0x01,                    // mov ax,[0100h]         moffs form
        0xA3, 0x10, 0x01,                    // mov [0110h],ax
        0xC7, 0x06, 0x12, 0x01, 0xCD, 0xAB,  // mov word [0112h],ABCDh
        0xBB, 0x00, 0x02,                    // mov bx,0200h
        0xB0, 0x04,                          // mov al,4
        0xD7,                                // xlat -> al = [bx+4] = 14
        0x88, 0xC2,                          // mov dl,al
        0xC5, 0x36, 0x00, 0x01,              // lds si,[0100h]
        0x8C, 0xDE,                          // mov si,ds
        0x16, 0x1F,                          // push ss; pop ds
        0xCB,
    };
    const CallResult result = Run(code);
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(regs.cx, 0x5678);
    EXPECT_EQ(regs.dx & 0xFF, 14);
    EXPECT_EQ(regs.si, 0x5678);
    EXPECT_EQ(regs.ds, kStackSegment);
    EXPECT_EQ(regs.es, kDataSegment);
    EXPECT_EQ(memory.Read16(kDataSegment, 0x110), 0x1234);
    EXPECT_EQ(memory.Read16(kDataSegment, 0x112), 0xABCD);
}

TEST_F(CpuTest, SegmentOverridePicksTheSegmentAndBpDefaultsToStack) {
    memory.Write16(kDataSegment, 0x100, 0x1111);
    memory.Write16(kStackSegment, 0x100, 0x2222);
    memory.Write16(kCode, 0x100, 0x3333);
    const Bytes code = {
        0xBD, 0x00, 0x01,        // mov bp,100h
        0xBB, 0x00, 0x01,        // mov bx,100h
        0x8B, 0x46, 0x00,        // mov ax,[bp+0]      -> SS
        0x8B, 0x0F,              // mov cx,[bx]        -> DS
        0x2E, 0x8B, 0x17,        // mov dx,cs:[bx]     -> CS
        0x3E, 0x8B, 0x76, 0x00,  // mov si,ds:[bp+0] -> DS
        0xCB,
    };
    const CallResult result = Run(code);
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(regs.ax, 0x2222);
    EXPECT_EQ(regs.cx, 0x1111);
    EXPECT_EQ(regs.dx, 0x3333);
    EXPECT_EQ(regs.si, 0x1111);
}

// --- string instructions -------------------------------------------------------------------

TEST_F(CpuTest, RepMovsbCopiesForward) {
    LoadString(kDataSegment, 0x100, "HELLO WORLD");
    // mov si,100h; mov di,200h; mov cx,11; cld; rep movsb; retf
    const CallResult result = Run({0xBE, 0, 1, 0xBF, 0, 2, 0xB9, 11, 0, 0xFC, 0xF3, 0xA4, 0xCB});
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(ReadString(kDataSegment, 0x200, 11), "HELLO WORLD");
    EXPECT_EQ(regs.cx, 0);
    EXPECT_EQ(regs.si, 0x10B);
    EXPECT_EQ(regs.di, 0x20B);
}

TEST_F(CpuTest, RepStoswBackwardWithDirectionFlag) {
    // mov di,30Eh; mov cx,4; mov ax,ABCDh; std; rep stosw; cld; retf
    const CallResult result =
        Run({0xBF, 0x0E, 3, 0xB9, 4, 0, 0xB8, 0xCD, 0xAB, 0xFD, 0xF3, 0xAB, 0xFC, 0xCB});
    ASSERT_TRUE(result.ok()) << result.fault;
    for (uint16_t off = 0x308; off <= 0x30E; off += 2) {
        EXPECT_EQ(memory.Read16(kDataSegment, off), 0xABCD) << off;
    }
    EXPECT_EQ(memory.Read16(kDataSegment, 0x306), 0) << "one word too many";
    EXPECT_EQ(memory.Read16(kDataSegment, 0x310), 0) << "started at the wrong end";
    EXPECT_EQ(regs.di, 0x306);
    EXPECT_EQ(regs.cx, 0);
}

TEST_F(CpuTest, RepWithZeroCountDoesNothing) {
    LoadString(kDataSegment, 0x100, "abc");
    // mov si,100h; mov di,200h; xor cx,cx; rep movsb; retf
    const CallResult result = Run({0xBE, 0, 1, 0xBF, 0, 2, 0x31, 0xC9, 0xF3, 0xA4, 0xCB});
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(memory.Read8(kDataSegment, 0x200), 0);
    EXPECT_EQ(regs.si, 0x100);
    EXPECT_EQ(regs.di, 0x200);
}

TEST_F(CpuTest, RepeCmpsbStopsAfterTheFirstDifference) {
    LoadString(kDataSegment, 0x100, "abcdef");
    LoadString(kDataSegment, 0x200, "abcXef");
    // mov si,100h; mov di,200h; mov cx,6; repe cmpsb; retf
    const CallResult result = Run({0xBE, 0, 1, 0xBF, 0, 2, 0xB9, 6, 0, 0xF3, 0xA6, 0xCB});
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(regs.cx, 2);
    EXPECT_EQ(regs.si, 0x104);
    EXPECT_EQ(regs.di, 0x204);
    EXPECT_FALSE(regs.flags & Z);
    EXPECT_FALSE(regs.flags & C) << "'d' is above 'X'";
}

TEST_F(CpuTest, RepneScasbFindsTheTerminator) {
    LoadString(kDataSegment, 0x100, std::string("name\0zz", 7));
    // mov di,100h; mov cx,FFFFh; xor al,al; repne scasb; retf
    const CallResult result = Run({0xBF, 0, 1, 0xB9, 0xFF, 0xFF, 0x30, 0xC0, 0xF2, 0xAE, 0xCB});
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(regs.di, 0x105);
    EXPECT_EQ(regs.cx, 0xFFFF - 5);
    EXPECT_TRUE(regs.flags & Z);
}

TEST_F(CpuTest, LodsbAndStosbWithoutRepeatMoveOneElement) {
    LoadString(kDataSegment, 0x100, "xy");
    // mov si,100h; mov di,200h; lodsb; stosb; lodsb; retf
    const CallResult result = Run({0xBE, 0, 1, 0xBF, 0, 2, 0xAC, 0xAA, 0xAC, 0xCB});
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(regs.ax & 0xFF, 'y');
    EXPECT_EQ(ReadString(kDataSegment, 0x200, 2), std::string("x\0", 2));
    EXPECT_EQ(regs.si, 0x102);
    EXPECT_EQ(regs.di, 0x201);
}

// The source of MOVS takes a segment override wherever the prefix stands; the destination
// stays ES.
class MovsOverrideTest : public CpuTest, public ::testing::WithParamInterface<Bytes> {};

TEST_P(MovsOverrideTest, SourceFromOverrideDestinationInEs) {
    LoadString(kCode, 0x100, "from-cs");
    LoadString(kDataSegment, 0x100, "from-ds");
    // mov si,100h; mov di,200h; mov cx,7; <prefixes> movsb; retf
    Bytes code = {0xBE, 0, 1, 0xBF, 0, 2, 0xB9, 7, 0};
    code.insert(code.end(), GetParam().begin(), GetParam().end());
    code.insert(code.end(), {0xA4, 0xCB});
    const CallResult result = Run(code);
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(ReadString(kDataSegment, 0x200, 7), "from-cs");
    EXPECT_EQ(regs.cx, 0);
}

INSTANTIATE_TEST_SUITE_P(Cpu, MovsOverrideTest,
                         ::testing::Values(Bytes{0x2E, 0xF3}, Bytes{0xF3, 0x2E}));

// --- calls and the stack -----------------------------------------------------------------------

TEST_F(CpuTest, StackBalancedAcrossNearAndFarCallsWithFrames) {
    const Bytes caller = {
        0x60,                                                         // 0000 pusha
        0xE8, 0x1C, 0x00,                                             // 0001 call 0020h
        0x6A, 0x01,                                                   // 0004 push 1
        0x6A, 0x02,                                                   // 0006 push 2
        0x9A, 0x00, 0x00, uint8_t(kFarCode), uint8_t(kFarCode >> 8),  // 0008 call far
        0xA3, 0x00, 0x05,                                             // 000D mov [0500h],ax
        0x61,                                                         // 0010 popa
        0xCB,                                                         // 0011 retf
    };
    const Bytes near_sub = {
        0xC8, 0x06, 0x00, 0x00,        // 0020 enter 6,0
        0xC7, 0x46, 0xFE, 0x34, 0x12,  // 0024 mov word [bp-2],1234h
        0xFF, 0x76, 0xFE,              // 0029 push word [bp-2]
        0x8F, 0x06, 0x02, 0x05,        // 002C pop word [0502h]
        0xC9,                          // 0030 leave
        0xC3,                          // 0031 ret
    };
    const Bytes far_sub = {
        0x55,              // push bp
        0x89, 0xE5,        // mov bp,sp
        0x8B, 0x46, 0x06,  // mov ax,[bp+6]   the 2
        0x03, 0x46, 0x08,  // add ax,[bp+8]   the 1
        0x5D,              // pop bp
        0xCA, 0x04, 0x00,  // retf 4
    };
    Load(kCode, 0x20, near_sub);
    Load(kFarCode, 0, far_sub);
    regs.ax = 0xAAAA;
    regs.bx = 0xBBBB;
    regs.bp = 0x1357;
    const CallResult result = Run(caller);
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(memory.Read16(kDataSegment, 0x500), 3);
    EXPECT_EQ(memory.Read16(kDataSegment, 0x502), 0x1234);
    EXPECT_EQ(regs.sp, kStackBytes);
    EXPECT_EQ(regs.ss, kStackSegment);
    EXPECT_EQ(regs.bp, 0x1357);
    EXPECT_EQ(regs.ax, 0xAAAA);
    EXPECT_EQ(regs.bx, 0xBBBB);
    EXPECT_EQ(regs.cs, kReturnSentinelSegment);
    EXPECT_EQ(regs.ip, kReturnSentinelOffset);
}

TEST_F(CpuTest, FarCallPushesTheSentinelOnTheCallersStack) {
    // pop ax; pop dx; push dx; push ax; retf: look at the return address, then use it
    const CallResult result = Run({0x58, 0x5A, 0x52, 0x50, 0xCB});
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(regs.ax, kReturnSentinelOffset);
    EXPECT_EQ(regs.dx, kReturnSentinelSegment);
    EXPECT_EQ(result.steps, 5u);
}

TEST_F(CpuTest, NearReturnDoesNotEndTheCall) {
    // A RET to the sentinel's offset stays in the code segment: code there runs on.
    // push FFF0h; ret   ->  kCode:FFF0: mov al,7; retf... with the real sentinel still stacked
    Load(kCode, kReturnSentinelOffset, {0xB0, 0x07, 0xCB});
    const CallResult result = Run({0x68, 0xF0, 0xFF, 0xC3});
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(regs.ax & 0xFF, 7);
    EXPECT_EQ(regs.sp, kStackBytes);
}

TEST_F(CpuTest, PushSpPushesTheDecrementedValue) {
    // push sp; pop ax; retf (an 8086 and 186 store SP after the decrement)
    const CallResult result = Run({0x54, 0x58, 0xCB});
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(regs.ax, kStackBytes - 4 - 2);
}

// --- offsets wrap inside the segment --------------------------------------------------------

TEST_F(CpuTest, DataOffsetsWrapInsideTheSegment) {
    memory.Write8(kDataSegment, 0xFFFF, 0x11);
    memory.Write8(kDataSegment, 0x0000, 0x22);
    memory.Write8(kDataSegment, 0x0001, 0x44);
    // The byte that linear addressing without the wrap would reach:
    memory.Data()[Linear(kDataSegment, 0) + 0x10000] = 0x33;
    // mov bx,FFFFh; mov ax,[bx]; mov cl,[bx+2]; retf
    const CallResult result = Run({0xBB, 0xFF, 0xFF, 0x8B, 0x07, 0x8A, 0x4F, 0x02, 0xCB});
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(regs.ax, 0x2211);
    EXPECT_EQ(regs.cx & 0xFF, 0x44);
}

TEST_F(CpuTest, InstructionPointerWrapsInsideTheCodeSegment) {
    Load(kCode, 0xFFFF, {0xB0});        // mov al, ...
    Load(kCode, 0x0000, {0x42, 0xCB});  //         42h; retf
    const CallResult result = FarCall(memory, regs, kCode, 0xFFFF, handler, 100);
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(regs.ax & 0xFF, 0x42);
}

TEST_F(CpuTest, StackPointerWrapsInsideTheStackSegment) {
    regs.sp = 0;
    regs.ax = 0x5151;
    // push ax; pop bx; retf
    const CallResult result = Run({0x50, 0x5B, 0xCB});
    ASSERT_TRUE(result.ok()) << result.fault;
    EXPECT_EQ(regs.bx, 0x5151);
    EXPECT_EQ(regs.sp, 0);
    EXPECT_EQ(memory.Read16(kStackSegment, 0xFFFA), 0x5151);
}

// --- software interrupts ----------------------------------------------------------------------

TEST_F(CpuTest, InterruptHandlerSeesAndChangesRegisters) {
    std::vector<std::pair<uint8_t, uint16_t>> calls;  // vector, AX
    uint16_t seen_dx = 0;
    handler = [&](uint8_t vector, Registers& r) {
        if (vector != 0x66) return false;
        calls.emplace_back(vector, r.ax);
        seen_dx = r.dx;
        r.ax = 0x0005;
        r.flags |= Registers::kCarry;
        return true;
    };
    // mov ah,2; mov dx,1234h; int 66h; jnc +2; mov bl,1; retf
    const CallResult result = Run({0xB4, 2, 0xBA, 0x34, 0x12, 0xCD, 0x66, 0x73, 2, 0xB3, 1, 0xCB});
    ASSERT_TRUE(result.ok()) << result.fault;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 0x66);
    EXPECT_EQ(calls[0].second >> 8, 2);
    EXPECT_EQ(seen_dx, 0x1234);
    EXPECT_EQ(regs.ax, 5);
    EXPECT_EQ(regs.bx & 0xFF, 1) << "the carry the handler set must reach the code";
    EXPECT_EQ(regs.sp, kStackBytes);
}

// --- faults ----------------------------------------------------------------------------------

struct FaultCase {
    const char* name;
    Bytes code;
    const char* message;  // a part of the fault text
    uint16_t cs, ip;      // where the faulting instruction starts
};

class FaultTest : public CpuTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, StopsWithAMessageAtTheFaultingInstruction) {
    const FaultCase& c = GetParam();
    handler = [](uint8_t vector, Registers&) { return vector == 0x66; };
    const CallResult result = Run(c.code, 1000);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.fault.find(c.message), std::string::npos) << result.fault;
    EXPECT_EQ(regs.cs, c.cs) << result.fault;
    EXPECT_EQ(regs.ip, c.ip) << result.fault;
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, FaultTest,
    ::testing::Values(
        FaultCase{"unknown_opcode", {0x90, 0x90, 0x0F, 0x00}, "unknown opcode 0F", kCode, 2},
        FaultCase{"unknown_group_member", {0xFF, 0xF8}, "unknown opcode FF /7", kCode, 0},
        FaultCase{"lea_of_register", {0x8D, 0xC0}, "unknown opcode 8D", kCode, 0},
        FaultCase{"mov_to_cs", {0x8E, 0xC8}, "unknown opcode 8E", kCode, 0},
        FaultCase{"hlt", {0x90, 0xF4}, "HLT", kCode, 1},
        FaultCase{"jmp_self", {0xEB, 0xFE}, "budget", kCode, 0},
        // mov ax,A000h; mov ds,ax; mov al,[0]
        FaultCase{"read_above_640k",
                  {0xB8, 0, 0xA0, 0x8E, 0xD8, 0xA0, 0, 0},
                  "outside conventional memory",
                  kCode,
                  5},
        // mov ax,9FFFh; mov es,ax; mov word es:[10h],1  (linear A0000)
        FaultCase{"write_above_640k",
                  {0xB8, 0xFF, 0x9F, 0x8E, 0xC0, 0x26, 0xC7, 0x06, 0x10, 0, 1, 0},
                  "A0000",
                  kCode,
                  5},
        // mov ax,9FFFh; mov ss,ax; mov sp,14h; push ax  (linear A0002)
        FaultCase{"stack_above_640k",
                  {0xB8, 0xFF, 0x9F, 0x8E, 0xD0, 0xBC, 0x14, 0, 0x50},
                  "outside conventional memory",
                  kCode,
                  8},
        FaultCase{"far_jump_outside", {0xEA, 0, 0, 0, 0xA0}, "code fetch", 0xA000, 0},
        FaultCase{"in_from_port", {0xEC}, "port", kCode, 0},
        FaultCase{"out_to_port", {0xE6, 0x43}, "port", kCode, 0},
        // xor bx,bx; div bx
        FaultCase{"divide_by_zero", {0x31, 0xDB, 0xF7, 0xF3}, "divide error", kCode, 2},
        // mov ax,8000h; cwd; mov bx,-1; idiv bx
        FaultCase{"idiv_overflow",
                  {0xB8, 0, 0x80, 0x99, 0xBB, 0xFF, 0xFF, 0xF7, 0xFB},
                  "divide error",
                  kCode,
                  7},
        FaultCase{"aam_zero", {0xD4, 0x00}, "divide error", kCode, 0},
        FaultCase{"unserved_interrupt", {0x90, 0xCD, 0x21}, "interrupt 21h", kCode, 1},
        FaultCase{"endless_prefixes", Bytes(20, 0x26), "longer than 15", kCode, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CpuTest, FaultLeavesRegistersAsAtTheFaultingInstruction) {
    // mov ax,9FFFh; mov ss,ax; mov sp,14h; push ax: the push faults and SP is not moved
    const CallResult result = Run({0xB8, 0xFF, 0x9F, 0x8E, 0xD0, 0xBC, 0x14, 0, 0x50});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(regs.ss, 0x9FFF);
    EXPECT_EQ(regs.sp, 0x14);
    EXPECT_EQ(regs.ax, 0x9FFF);
}

TEST_F(CpuTest, WordWriteStraddlingTheTopOfMemoryWritesNothing) {
    memory.Data()[kConventionalBytes - 1] = 0x5A;
    // mov ax,9FFFh; mov es,ax; mov word es:[0Fh],1234h  (bytes 9FFFF and A0000)
    const CallResult result =
        Run({0xB8, 0xFF, 0x9F, 0x8E, 0xC0, 0x26, 0xC7, 0x06, 0x0F, 0, 0x34, 0x12, 0xCB});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(memory.Data()[kConventionalBytes - 1], 0x5A);
}

TEST_F(CpuTest, BudgetCountsInstructions) {
    // jmp $ runs exactly as many times as the budget allows
    const CallResult result = Run({0xEB, 0xFE}, 777);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.steps, 777u);
}

TEST_F(CpuTest, BudgetStopsALongRepAndKeepsItsProgress) {
    // mov di,0; mov cx,FFFFh; mov al,77h; rep stosb; retf
    const CallResult result =
        Run({0xBF, 0, 0, 0xB9, 0xFF, 0xFF, 0xB0, 0x77, 0xF3, 0xAA, 0xCB}, 200);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.fault.find("budget"), std::string::npos) << result.fault;
    const uint16_t done = uint16_t(0xFFFF - regs.cx);
    EXPECT_GT(done, 0);
    EXPECT_LT(done, 200);
    EXPECT_EQ(regs.di, done);
    EXPECT_EQ(regs.ip, 8) << "an interrupted REP restarts at its prefix";
    EXPECT_EQ(memory.Read8(kDataSegment, uint16_t(done - 1)), 0x77);
    EXPECT_EQ(memory.Read8(kDataSegment, done), 0);
}

TEST_F(CpuTest, WorkChargedByTheInterruptHandlerCountsAgainstTheBudget) {
    // mov ah,2; int 66h; jmp back: 3 steps a round, and each interrupt charges 997 more
    int interrupts = 0;
    CallLimits limits;
    limits.step_budget = 100'000;
    handler = [&](uint8_t, Registers&) {
        ++interrupts;
        limits.charged_steps += 997;
        return true;
    };
    Load(kCode, 0, {0xB4, 0x02, 0xCD, 0x66, 0xEB, 0xFA});
    const CallResult result = FarCall(memory, regs, kCode, 0, handler, limits);
    ASSERT_EQ(result.status, CallResult::Status::kFault);
    EXPECT_NE(result.fault.find("budget"), std::string::npos) << result.fault;
    EXPECT_EQ(interrupts, 100);  // 1000 steps a round
    EXPECT_EQ(limits.charged_steps, 0u) << "the charge is taken into the call's count";
}

TEST_F(CpuTest, StopFlagEndsTheCallAtAnInstructionBoundary) {
    std::atomic<bool> stop{false};
    CallLimits limits;
    limits.step_budget = 1'000'000'000;
    limits.stop = &stop;
    struct Case {
        const char* what;
        Bytes code;
        // The handler sets the flag at this interrupt (0: set before the call, -1: another
        // thread sets it while the call runs).
        int stop_at_interrupt;
        uint64_t at_most_steps;
    };
    const Case cases[] = {
        {"already set", {0xEB, 0xFE}, 0, 0},
        // inc bx; int 66h; jmp back: stops right after the interrupt that set it
        {"set by an interrupt", {0x43, 0xCD, 0x66, 0xEB, 0xFB}, 5, 15},
        // mov cx,FFFFh; rep stosb; jmp back: a stop inside a REP keeps its progress
        {"inside a long loop", {0xB9, 0xFF, 0xFF, 0xF3, 0xAA, 0xEB, 0xF9}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        regs.bx = 0;
        int interrupts = 0;
        stop = c.stop_at_interrupt == 0;
        handler = [&](uint8_t, Registers&) {
            if (++interrupts == c.stop_at_interrupt) stop = true;
            return true;
        };
        Load(kCode, 0, c.code);
        CallResult result;
        if (c.stop_at_interrupt < 0) {
            // Set from another thread while the call runs.
            std::thread setter([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                stop = true;
            });
            result = FarCall(memory, regs, kCode, 0, handler, limits);
            setter.join();
            EXPECT_LT(result.steps, limits.step_budget);
        } else {
            result = FarCall(memory, regs, kCode, 0, handler, limits);
            EXPECT_LE(result.steps, c.at_most_steps);
        }
        ASSERT_EQ(result.status, CallResult::Status::kStopped) << result.fault;
        EXPECT_FALSE(result.ok());
        if (c.stop_at_interrupt == 5) {
            EXPECT_EQ(interrupts, 5);
            EXPECT_EQ(regs.bx, 5);
            EXPECT_EQ(regs.ip, 3) << "stopped before the instruction after the interrupt";
        }
    }
}

TEST_F(CpuTest, StackOutsideMemoryFaultsBeforeTheCall) {
    regs.ss = 0x9FFF;
    regs.sp = 0x14;  // the return address would go to linear A0000..A0003
    const CallResult result = Run({0xCB});
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.fault.find("outside conventional memory"), std::string::npos);
    EXPECT_EQ(result.steps, 0u);
}

// --- robustness ------------------------------------------------------------------------------

// Random code images with random registers: every run must end, as a return or a fault with
// a message, inside its budget. Under the sanitizers this is a quick form of the fuzz target.
TEST(CpuRobustness, RandomCodeReturnsOrFaults) {
    std::mt19937 rng(20240611);
    Memory memory;
    constexpr uint64_t kBudget = 2000;
    const InterruptHandler handler = [](uint8_t vector, Registers& r) {
        if (vector != 0x66) return false;
        r.ax = 0;
        return true;
    };
    int returned = 0, faulted = 0;
    for (int run = 0; run < 3000; ++run) {
        auto word = [&] { return uint16_t(rng()); };
        // Half the runs keep their segments inside memory, so that the code gets further.
        auto segment = [&] { return run % 2 ? uint16_t(rng() % 0x9000) : word(); };
        const uint16_t cs = segment();
        const uint16_t ip = uint16_t(rng() % 64);
        for (int i = 0; i < 256; ++i) memory.Write8(cs, uint16_t(ip + i), uint8_t(rng()));
        Registers regs;
        regs.ax = word();
        regs.bx = word();
        regs.cx = uint16_t(rng() % 4 ? rng() % 300 : word());
        regs.dx = word();
        regs.si = word();
        regs.di = word();
        regs.bp = word();
        regs.ds = segment();
        regs.es = segment();
        regs.ss = uint16_t(rng() % 0x9000);
        regs.sp = word();
        regs.flags = word();
        const CallResult result = FarCall(memory, regs, cs, ip, handler, kBudget);
        ASSERT_LE(result.steps, kBudget) << "run " << run;
        if (result.ok()) {
            ++returned;
            ASSERT_EQ(regs.cs, kReturnSentinelSegment) << "run " << run;
            ASSERT_EQ(regs.ip, kReturnSentinelOffset) << "run " << run;
        } else {
            ++faulted;
            ASSERT_FALSE(result.fault.empty()) << "run " << run;
        }
        ASSERT_EQ(regs.flags & 0xF02A, 0x0002) << "run " << run << ": reserved flag bits";
    }
    EXPECT_EQ(returned + faulted, 3000);
    EXPECT_GT(faulted, 0);
}

}  // namespace
}  // namespace machine
