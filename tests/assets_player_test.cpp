// The player code file (GRIMVAUL.003) and the player's code itself: the packed file must give
// the loader back the image, and the image, run on the machine's CPU against a fake sound
// driver, must make the driver calls its entries promise and nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "machine/cpu8086.h"
#include "machine/memory.h"
#include "machine/sound_driver.h"
#include "player/player_key.h"

namespace {

using machine::Registers;

// --- the file ------------------------------------------------------------------------------

struct Unpacked {
    // The seven 16-bit entry offsets, taken from the file's 14-byte header; they are never
    // scrambled.
    std::array<uint16_t, 7> entries{};
    std::vector<uint8_t> image;
};

// What the show's loader does: the header words as they are, then for each whole word k of n
// ror(stored, rotation) ^ (n - k) ^ key; a last odd byte as it is.
Unpacked Unpack(const std::vector<uint8_t>& file) {
    Unpacked u;
    // Header word i is bytes 2i and 2i+1, low byte first; for example, bytes 0x0E, 0x00 give entry
    // 0x000E.
    for (size_t i = 0; i < 7; ++i) u.entries[i] = uint16_t(file[2 * i] | file[2 * i + 1] << 8);
    u.image.assign(file.begin() + 14, file.end());
    // n counts whole words only; for a 5-byte image n is 2, and byte 4 is left exactly as stored.
    const size_t n = u.image.size() / 2;
    for (size_t k = 0; k < n; ++k) {
        const uint16_t stored = uint16_t(u.image[2 * k] | u.image[2 * k + 1] << 8);
        // A right rotation within 16 bits: the left shift carries the low kScrambleRotation bits
        // round to the top.
        const uint16_t rotated =
            uint16_t(stored >> kScrambleRotation | stored << (16 - kScrambleRotation));
        // The position key n - k runs from n down to 1. With n = 3, words 0, 1 and 2 are XORed
        // with 3, 2 and 1. Equal words at different positions therefore decode from different
        // stored values.
        const uint16_t w = uint16_t(rotated ^ uint16_t(n - k) ^ kScrambleKey);
        u.image[2 * k] = uint8_t(w);
        u.image[2 * k + 1] = uint8_t(w >> 8);
    }
    return u;
}

// The parameter is the image size in bytes.
class PackSizeTest : public ::testing::TestWithParam<size_t> {};

TEST_P(PackSizeTest, LoaderFormulaGivesTheImageBack) {
    // The seed comes from the size, so each size gets its own bytes, and they are the same on
    // every run.
    std::mt19937 rng(unsigned(GetParam()) + 7);
    std::vector<uint8_t> image(GetParam());
    for (uint8_t& b : image) b = uint8_t(rng());
    // 0xFFFF, 0x8000 and 0 check that header words pass through whole, high bytes included; they
    // need not point anywhere valid here.
    const std::array<uint16_t, 7> entries = {0x000E, 0x0102, 0x0304, 0x0506, 0xFFFF, 0x8000, 0};

    const std::vector<uint8_t> file = assets::PackPlayer(entries, image);
    // The file is only the header plus the image, with no length field or padding.
    ASSERT_EQ(file.size(), 14 + image.size());
    const Unpacked u = Unpack(file);
    EXPECT_EQ(u.entries, entries);
    EXPECT_EQ(u.image, image);
    // An odd last byte is outside Unpack's word loop, so it must already equal the image byte in
    // the file.
    if (image.size() % 2 != 0) {
        EXPECT_EQ(file.back(), image.back()) << "odd byte stored as is";
    }
    // Scrambling only starts with the first whole word, so the in-the-clear check applies from two
    // bytes on.
    if (image.size() >= 2) {
        EXPECT_NE(std::vector<uint8_t>(file.begin() + 14, file.end()), image)
            << "the image must not be stored in the clear";
    }
}

// The sizes cover empty, a lone odd byte, one word, odd and even tails, and 39998/39999 just under
// the 40000-byte block limit checked below.
INSTANTIATE_TEST_SUITE_P(Player, PackSizeTest,
                         ::testing::Values(0, 1, 2, 3, 14, 255, 256, 4097, 39998, 39999));

TEST(PlayerFile, RepeatedWordsAreStoredDifferently) {
    // The position key means that a run of equal words, common in code and padding, does not
    // show through as a run of equal stored words.
    const std::vector<uint8_t> zeros(64, 0);
    const std::vector<uint8_t> file = assets::PackPlayer({}, zeros);
    // Compares each stored word with the one before it, for words 1 to 31 of the 32 zero words.
    for (size_t k = 1; k < 32; ++k) {
        EXPECT_NE(file[14 + 2 * k] | file[15 + 2 * k] << 8,
                  file[14 + 2 * (k - 1)] | file[15 + 2 * (k - 1)] << 8)
            << "word " << k;
    }
}

TEST(PlayerFile, RealPlayerImageAndEntries) {
    const std::vector<uint8_t>& image = assets::PlayerCodeImage();
    const std::array<uint16_t, 7> entries = assets::PlayerEntries();
    ASSERT_GE(image.size(), 14u);
    for (size_t i = 0; i < 7; ++i) {
        // The image begins with its own entry table: its first 14 bytes must repeat PlayerEntries
        // word for word.
        EXPECT_EQ(entries[i], image[2 * i] | image[2 * i + 1] << 8) << "entry " << i;
        // An offset below 14 would start execution inside the entry table.
        EXPECT_GE(entries[i], 14) << "entry " << i << " points into the entry table";
        EXPECT_LT(entries[i], image.size()) << "entry " << i;
        // Every pair of entries must differ, so no two entries share code.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(entries[i], entries[j]) << i << " and " << j;
    }
    // The loader reserves a 40000-byte block for the unpacked image.
    EXPECT_LT(image.size(), size_t(40000)) << "must fit the loader's block";
    // The real image must round-trip through PackPlayer and the loader formula, just like the
    // random ones.
    const Unpacked u = Unpack(assets::PackPlayer(entries, image));
    EXPECT_EQ(u.entries, entries);
    EXPECT_EQ(u.image, image);
}

// --- the code, on the machine's CPU ------------------------------------------------------------

struct DriverCall {
    uint8_t ah = 0, al = 0;
    uint16_t ds = 0, dx = 0;
    // Filled only for AH=02h, from the NUL-terminated bytes the driver reads.
    std::string name;  // DS:DX as a string, for AH=02h
};

// The segment at whose offset 0 the image is copied, and the segment of every far call.
constexpr uint16_t kBlock = machine::kHeapSegment;  // where the loader puts the code
// Offset in the data segment where SetName writes the module name.
constexpr uint16_t kNameOffset = 0x0101;
// Sentinel BP value; every entry must hand it back unchanged.
constexpr uint16_t kCallerBp = 0x4321;
// The most CPU steps one entry may take before FarCall gives up.
constexpr uint64_t kStepBudget = 100000;
// The number of bytes below the starting SP that are painted with a marker before each call.
constexpr uint16_t kStackCheckBytes = 256;
// The allowed stack depth: painted bytes more than 64 below SP must still hold the marker
// afterwards.
constexpr uint16_t kMaxStackUse = 64;

class PlayerCodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::vector<uint8_t>& image = assets::PlayerCodeImage();
        // The image is copied unscrambled, as the loader leaves it after undoing the packing.
        std::memcpy(memory.Data() + machine::Linear(kBlock, 0), image.data(), image.size());
        entries = assets::PlayerEntries();
        // The default name used by tests that load without setting one.
        SetName("GRIMVAUL.004");
    }

    void SetName(const std::string& name) {
        // Writes the characters and then a NUL. Bytes of a longer earlier name past the NUL are
        // left in place but never read.
        for (size_t i = 0; i < name.size(); ++i) {
            memory.Write8(machine::kDataSegment, uint16_t(kNameOffset + i), uint8_t(name[i]));
        }
        memory.Write8(machine::kDataSegment, uint16_t(kNameOffset + name.size()), 0);
    }

    // The fake driver: records every INT 66h and answers as the real one would.
    bool Driver(uint8_t vector, Registers& r) {
        // Any other interrupt is reported as not handled here.
        if (vector != machine::kSoundInterrupt) return false;
        DriverCall call;
        call.ah = uint8_t(r.ax >> 8);
        call.al = uint8_t(r.ax);
        call.ds = r.ds;
        call.dx = r.dx;
        // Carry is cleared first, so every function succeeds unless the AH=02h branch sets it
        // again.
        r.flags &= uint16_t(~Registers::kCarry);
        switch (call.ah) {
            case 0x00:
                r.ax = machine::kSoundDriverVersion;
                break;
            case 0x02:
                // Reads up to the NUL, capped at 300 characters. Because off is 16-bit, the read
                // wraps from DS:FFFF to DS:0000.
                for (uint16_t off = r.dx; memory.Read8(r.ds, off) != 0 && call.name.size() < 300;
                     ++off) {
                    call.name += char(memory.Read8(r.ds, off));
                }
                // A nonzero load_error makes the load fail, with that code in AX and carry set.
                if (load_error != 0) {
                    r.ax = load_error;
                    r.flags |= Registers::kCarry;
                }
                break;
            case 0x06:
                // AL returns the old volume and AH is kept; then the asked AL is stored. For
                // example, with volume 64 and AL 40, the caller gets 64 back and volume becomes
                // 40.
                r.ax = uint16_t((r.ax & 0xFF00) | volume);
                volume = call.al;
                break;
            default:
                break;
        }
        // Every INT 66h is recorded, including functions the switch does not answer.
        calls.push_back(call);
        return true;
    }

    // Calls entry k the way the show does, and checks what every entry owes its caller.
    Registers Call(int k, Registers in = {}) {
        // DS, SS, SP and BP are forced to the show's values, whatever the caller passed in.
        in.ds = machine::kDataSegment;
        in.ss = machine::kStackSegment;
        in.sp = machine::kStackBytes;
        in.bp = kCallerBp;
        // below is SP - 256; the loop paints SP-256 up to SP-1 with the marker.
        const uint16_t below = uint16_t(in.sp - kStackCheckBytes);
        for (uint16_t off = below; off != in.sp; ++off) memory.Write8(in.ss, off, 0xA5);

        Registers regs = in;
        // Runs from kBlock:entries[k], with Driver as the interrupt handler, for at most
        // kStepBudget steps.
        const machine::CallResult result = machine::FarCall(
            memory, regs, kBlock, entries[k],
            [this](uint8_t v, Registers& r) { return Driver(v, r); }, kStepBudget);
        EXPECT_TRUE(result.ok()) << "entry " << k << ": " << result.fault;
        // An entry must return with the caller's stack, data segment and frame pointer intact.
        EXPECT_EQ(regs.ss, in.ss) << "entry " << k;
        EXPECT_EQ(regs.sp, in.sp) << "entry " << k;
        EXPECT_EQ(regs.ds, in.ds) << "entry " << k;
        EXPECT_EQ(regs.bp, in.bp) << "entry " << k;
        // Scans from SP-256 up to SP-65. The first changed byte gives the depth: a change at
        // SP-100 reports "SP-100".
        for (uint16_t off = below; off != uint16_t(in.sp - kMaxStackUse); ++off) {
            if (memory.Read8(in.ss, off) != 0xA5) {
                ADD_FAILURE() << "entry " << k << " used the stack down to SP-" << (in.sp - off);
                break;
            }
        }
        // Steps add up over all calls in a test and are checked against the show's budget.
        steps += result.steps;
        return regs;
    }

    Registers LoadName() {
        Registers in;
        in.dx = kNameOffset;
        // Entry 2 expects DS:DX to point at the NUL-terminated name.
        return Call(2, in);
    }

    // The AH of each recorded driver call, in call order.
    std::vector<uint8_t> Functions() const {
        std::vector<uint8_t> ah;
        for (const DriverCall& c : calls) ah.push_back(c.ah);
        return ah;
    }

    machine::Memory memory;
    std::array<uint16_t, 7> entries{};
    std::vector<DriverCall> calls;
    // 0 lets loads succeed; any other value is returned by the driver as the load's error.
    uint16_t load_error = 0;
    // The volume the driver reports back as the previous one.
    uint8_t volume = 64;
    uint64_t steps = 0;
};

TEST_F(PlayerCodeTest, EveryEntryMakesItsDriverCallInOrder) {
    // Entries 0 to 6 are called in the order the show uses them.
    const Registers after_setup = Call(0);
    EXPECT_EQ(after_setup.ax, machine::kSoundDriverVersion);
    Call(1);
    const Registers after_load = LoadName();
    EXPECT_FALSE(after_load.carry());
    Call(3);
    Call(4);
    Call(5);
    Registers vol;
    vol.ax = 40;
    const Registers after_volume = Call(6, vol);

    // Each entry k is expected to make exactly one driver call, with AH = k.
    EXPECT_EQ(Functions(), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[2].ds, machine::kDataSegment);
    EXPECT_EQ(calls[2].dx, kNameOffset);
    EXPECT_EQ(calls[2].name, "GRIMVAUL.004");
    EXPECT_EQ(calls[6].al, 40);
    // 64 is the fake driver's starting volume.
    EXPECT_EQ(after_volume.ax & 0xFF, 64) << "the previous volume";
    // The total for all seven calls, summed in Call.
    EXPECT_LT(steps, 1000u) << "the whole show's worth of calls";
}

// Which driver calls a sequence of entries makes: the player's own bookkeeping keeps the
// driver from being asked for what makes no sense (start with nothing loaded, and so on).
struct SequenceCase {
    const char* name;
    std::vector<int> entries;
    bool load_fails;
    std::vector<uint8_t> driver_functions;
};

class PlayerSequenceTest : public PlayerCodeTest,
                           public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(PlayerSequenceTest, DriverCalls) {
    const SequenceCase& c = GetParam();
    // With code 2, the driver's AH=02h fails with carry set, so the player must treat nothing as
    // loaded.
    if (c.load_fails) load_error = 2;
    for (int k : c.entries) {
        // Entry 2 needs DX pointing at the name, which LoadName sets.
        if (k == 2) {
            LoadName();
        } else {
            Call(k);
        }
    }
    EXPECT_EQ(Functions(), c.driver_functions);
}

// driver_functions lists only the calls that reach the driver. In new_load_stops_playing, for
// example, the later entry 4 makes no call, so the second load left the player stopped.
INSTANTIATE_TEST_SUITE_P(
    Player, PlayerSequenceTest,
    ::testing::Values(
        SequenceCase{"start_without_module", {0, 1, 3}, false, {0, 1}},
        SequenceCase{"stop_without_start", {0, 1, 2, 4}, false, {0, 1, 2}},
        SequenceCase{"stop_twice", {0, 1, 2, 3, 4, 4}, false, {0, 1, 2, 3, 4}},
        SequenceCase{"close_without_open", {0, 5}, false, {0}},
        SequenceCase{"load_without_open", {0, 2, 3}, false, {0}},
        SequenceCase{"failed_load_leaves_nothing_to_start", {0, 1, 2, 3, 4}, true, {0, 1, 2}},
        SequenceCase{"close_forgets_the_module", {0, 1, 2, 5, 3, 4}, false, {0, 1, 2, 5}},
        SequenceCase{"setup_forgets_everything", {0, 1, 2, 3, 0, 4, 5}, false, {0, 1, 2, 3, 0}},
        SequenceCase{"new_load_stops_playing", {0, 1, 2, 3, 2, 4, 3}, false, {0, 1, 2, 3, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

class PlayerLoadErrorTest : public PlayerCodeTest,
                            public ::testing::WithParamInterface<uint16_t> {};

// The driver's error code is expected to come back unchanged in AX, with carry set.
TEST_P(PlayerLoadErrorTest, DriversErrorComesBackInAx) {
    load_error = GetParam();
    Call(0);
    Call(1);
    const Registers r = LoadName();
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, GetParam());
    EXPECT_EQ(Functions(), (std::vector<uint8_t>{0, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Player, PlayerLoadErrorTest,
                         ::testing::Values(2, 3, 5, machine::kSoundErrorNotAModule, 100));

// Without entry 1 first, entry 2 fails in the player itself with AX 0x15 and carry, and no AH=02h
// reaches the driver.
TEST_F(PlayerCodeTest, LoadBeforeOpenFailsWithNotReady) {
    Call(0);
    const Registers r = LoadName();
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 0x15);
    EXPECT_EQ(Functions(), (std::vector<uint8_t>{0}));
}

// Names by length: the NUL must come within the first 255 bytes, after at least one character.
struct NameCase {
    size_t length;  // characters before the NUL
    bool accepted;
};

class PlayerNameTest : public PlayerCodeTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(PlayerNameTest, NameCheckedBeforeTheDriverSeesIt) {
    const NameCase& c = GetParam();
    // The name is c.length copies of 'M' followed by a NUL.
    SetName(std::string(c.length, 'M'));
    Call(0);
    Call(1);
    const Registers r = LoadName();
    if (c.accepted) {
        EXPECT_FALSE(r.carry());
        ASSERT_EQ(Functions(), (std::vector<uint8_t>{0, 1, 2}));
        // An accepted name reaches the driver whole.
        EXPECT_EQ(calls[2].name.size(), c.length);
    } else {
        EXPECT_TRUE(r.carry());
        // A rejected name fails with AX 3 and carry before any AH=02h call.
        EXPECT_EQ(r.ax, 3) << "path not found";
        EXPECT_EQ(Functions(), (std::vector<uint8_t>{0, 1}));
    }
}

// 0 characters and 255 or more are refused; 1 to 254 pass. With 255 characters, the NUL would be
// the 256th byte.
INSTANTIATE_TEST_SUITE_P(Player, PlayerNameTest,
                         ::testing::Values(NameCase{0, false}, NameCase{1, true},
                                           NameCase{12, true}, NameCase{254, true},
                                           NameCase{255, false}, NameCase{300, false}));

TEST_F(PlayerCodeTest, NameAtTheEndOfTheSegmentWrapsLikeTheChip) {
    // A name ending past DS:FFFF continues at DS:0000; no fault, and the driver gets DS:DX.
    Call(0);
    Call(1);
    // From 0xFFFC, "AB.M" fills FFFC to FFFF, and "OD" plus the NUL land at 0000 to 0002.
    const uint16_t start = 0xFFFC;
    const std::string name = "AB.MOD";
    for (size_t i = 0; i < name.size(); ++i) {
        memory.Write8(machine::kDataSegment, uint16_t(start + i), uint8_t(name[i]));
    }
    // uint16_t(0xFFFC + 6) wraps to 0x0002.
    memory.Write8(machine::kDataSegment, uint16_t(start + name.size()), 0);
    Registers in;
    in.dx = start;
    const Registers r = Call(2, in);
    EXPECT_FALSE(r.carry());
    ASSERT_EQ(calls.size(), 3u);
    // The driver must get the caller's DX, not an adjusted pointer.
    EXPECT_EQ(calls[2].dx, start);
}

struct VolumeCase {
    // asked is the AL given to entry 6; driver_sees is the AL the driver receives.
    uint8_t asked, driver_sees;
};

class PlayerVolumeTest : public PlayerCodeTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(PlayerVolumeTest, ClampedToFullAndPreviousReturned) {
    // A previous volume of 17 keeps the returned value apart from any asked value.
    volume = 17;
    Registers in;
    in.ax = GetParam().asked;
    const Registers r = Call(6, in);
    // Entry 6 works without setup and calls only driver function 6.
    ASSERT_EQ(Functions(), (std::vector<uint8_t>{6}));
    EXPECT_EQ(calls[0].al, GetParam().driver_sees);
    EXPECT_EQ(r.ax & 0xFF, 17);
}

// Values up to 64 pass through; anything above, up to 255, reaches the driver as 64.
INSTANTIATE_TEST_SUITE_P(Player, PlayerVolumeTest,
                         ::testing::Values(VolumeCase{0, 0}, VolumeCase{33, 33}, VolumeCase{64, 64},
                                           VolumeCase{65, 64}, VolumeCase{200, 64},
                                           VolumeCase{255, 64}));

}  // namespace
