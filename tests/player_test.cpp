// The player loader and player control: the file's layout and descrambling, the guards, the
// module error word, and players that misbehave.
#include "player/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "assets/assets.h"
#include "machine/machine.h"
#include "player/player_key.h"
#include "runtime/runtime.h"
#include "show/show.h"
#include "support/show_run.h"

namespace {

using testing_support::Event;
using testing_support::ShowRun;

// Builds the 14-byte file header from the seven entry offsets, each as a little-endian word, so
// 0x1234 becomes 0x34 then 0x12. Loader tests append the code bytes after it.
std::vector<uint8_t> Header(const std::array<uint16_t, 7>& entries) {
    std::vector<uint8_t> bytes;
    for (uint16_t e : entries) bytes.push_back(uint8_t(e)), bytes.push_back(uint8_t(e >> 8));
    return bytes;
}

// Loads the player code file from `directory` into a machine switched on afresh; returns the
// exit code if the load ended the program, -1 if it came back.
int LoadOnFreshMachine(machine::Machine& pc, machine::Directory& directory) {
    // Called before every start-up because PlayerLoaded would otherwise stay set from an earlier
    // case, and LoadPlayer would then read nothing, as SecondLoadReadsNothing shows.
    LoadProgramImage();
    pc.GetFiles().SetDirectory(&directory);
    try {
        StartUp(pc);
        LoadPlayer("GRIMVAUL.003");
        return -1;
    } catch (const machine::ProgramExit& e) {
        return e.code;
    }
}

class LoaderTest : public ::testing::Test {
  protected:
    LoaderTest() : pc(clock) {
        pc.GetFiles().SetDirectory(&directory);
        LoadProgramImage();
    }
    int Load() { return LoadOnFreshMachine(pc, directory); }
    // Reads n bytes of the loaded block from offset 0. Offsets are 16-bit, so an n past 65536
    // would wrap to the start.
    std::vector<uint8_t> Block(size_t n) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i)
            out.push_back(pc.GetMemory().Read8(PlayerBlock, uint16_t(i)));
        return out;
    }
    // Members are built in declaration order, so the clock must stay above pc, whose constructor
    // takes it.
    machine::VirtualClock clock;
    machine::MemoryDirectory directory;
    machine::Machine pc;
};

// The packed show player must load back byte for byte as assembled, into the heap segment. Each of
// the seven entries must be a far pointer made of that segment and the header's offset.
TEST_F(LoaderTest, PackedPlayerComesBackAsAssembledWithItsEntries) {
    directory.Put("GRIMVAUL.003", testing_support::PlayerFile());
    EXPECT_EQ(Load(), -1);
    ASSERT_TRUE(PlayerLoaded);
    const auto& image = assets::PlayerCodeImage();
    EXPECT_EQ(PlayerCodeSize, image.size());
    EXPECT_EQ(Block(image.size()), image);
    EXPECT_EQ(PlayerBlock, machine::kHeapSegment);
    auto entries = assets::PlayerEntries();
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(PlayerEntries[k].segment, PlayerBlock);
        EXPECT_EQ(PlayerEntries[k].offset, entries[k]);
    }
}

TEST_F(LoaderTest, FiveByteImageDescramblesTwoWordsCountingDownAndKeepsTheLastByte) {
    // Stored words of 0 descramble to (n - k) ^ key: word 0 with 2, word 1 with 1.
    auto file = Header({1, 2, 3, 4, 5, 6, 7});
    // Four zero bytes make two stored words, and 0xA5 is an odd last byte. With n = 2, word 0
    // becomes 2 ^ kScrambleKey and word 1 becomes 1 ^ kScrambleKey, while 0xA5 is copied
    // unchanged.
    for (uint8_t b : {0, 0, 0, 0, 0xA5}) file.push_back(b);
    directory.Put("GRIMVAUL.003", file);
    EXPECT_EQ(Load(), -1);
    EXPECT_EQ(PlayerCodeSize, 5);
    EXPECT_EQ(pc.GetMemory().Read16(PlayerBlock, 0), uint16_t(2 ^ kScrambleKey));
    EXPECT_EQ(pc.GetMemory().Read16(PlayerBlock, 2), uint16_t(1 ^ kScrambleKey));
    EXPECT_EQ(pc.GetMemory().Read8(PlayerBlock, 4), 0xA5);
    // The header's seventh word, 7, is the last entry's offset.
    EXPECT_EQ(PlayerEntries[6].offset, 7);
}

TEST_F(LoaderTest, EvenAndOddImagesRoundTripThroughThePacker) {
    std::mt19937 random(7);
    // The sizes cover even and odd counts and the 40000-byte limit. The fixed seed keeps the bytes
    // the same on every run.
    for (size_t size : {2u, 3u, 100u, 101u, 40000u}) {
        SCOPED_TRACE(size);
        // Each size loads into its own new machine, so no bytes left from the previous size can
        // pass for a correct load.
        machine::Machine fresh(clock);
        std::vector<uint8_t> image(size);
        for (uint8_t& b : image) b = uint8_t(random());
        directory.Put("GRIMVAUL.003", assets::PackPlayer({0, 0, 0, 0, 0, 0, 0}, image));
        ASSERT_EQ(LoadOnFreshMachine(fresh, directory), -1);
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(fresh.GetMemory().Read8(PlayerBlock, uint16_t(i)), image[i]) << i;
    }
}

TEST_F(LoaderTest, EmptyAndOneByteImagesAreLeftAsRead) {
    for (size_t size : {0u, 1u}) {
        SCOPED_TRACE(size);
        auto file = Header({0, 0, 0, 0, 0, 0, 0});
        if (size == 1) file.push_back(0x5A);
        directory.Put("GRIMVAUL.003", file);
        machine::Machine fresh(clock);
        // Writing 0x1234 puts 0x34 at offset 0 and 0x12 at offset 1, so the reads below show the
        // loader wrote only what it read. Size 0 keeps both bytes; size 1 replaces just offset 0
        // with 0x5A.
        fresh.GetMemory().Write16(machine::kHeapSegment, 0, 0x1234);
        ASSERT_EQ(LoadOnFreshMachine(fresh, directory), -1);
        EXPECT_EQ(PlayerCodeSize, size);
        EXPECT_EQ(fresh.GetMemory().Read8(PlayerBlock, 0), size == 1 ? 0x5A : 0x34);
        EXPECT_EQ(fresh.GetMemory().Read8(PlayerBlock, 1), 0x12);
    }
}

TEST_F(LoaderTest, MoreThan40000CodeBytesLoadsExactly40000) {
    auto file = Header({0, 0, 0, 0, 0, 0, 0});
    // Pads the file to 50000 code bytes of 0x77 after the 14-byte header; only the first 40000 are
    // taken.
    file.resize(14 + 50000, 0x77);
    directory.Put("GRIMVAUL.003", file);
    EXPECT_EQ(Load(), -1);
    EXPECT_EQ(PlayerCodeSize, 40000);
}

TEST_F(LoaderTest, SecondLoadReadsNothing) {
    directory.Put("GRIMVAUL.003", testing_support::PlayerFile());
    EXPECT_EQ(Load(), -1);
    int reads = directory.ReadCount("GRIMVAUL.003");
    // Without the file a second open would fail, so an unchanged read count and a set PlayerLoaded
    // show that LoadPlayer returned without opening anything.
    directory.Remove("GRIMVAUL.003");  // a second open would fail
    LoadPlayer("GRIMVAUL.003");
    EXPECT_EQ(directory.ReadCount("GRIMVAUL.003"), reads);
    EXPECT_TRUE(PlayerLoaded);
}

TEST_F(LoaderTest, FileFailuresAreFatal) {
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        bool present;
        int code;
    } cases[] = {
        {"missing", {}, false, 2},
        {"header of 13 bytes", std::vector<uint8_t>(13, 1), true, 100},
        {"empty", {}, true, 100},
    };
    // Each case has its own directory, so the missing case finds no file at all. A missing file
    // ends with 2 and a short or empty header with 100, and in no case is the player marked
    // loaded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        machine::Machine fresh(clock);
        machine::MemoryDirectory dir;
        if (c.present) dir.Put("GRIMVAUL.003", c.file);
        EXPECT_EQ(LoadOnFreshMachine(fresh, dir), c.code);
        EXPECT_FALSE(PlayerLoaded);
    }
}

TEST_F(LoaderTest, ReadErrorInTheCodeSurfacesAtTheClose) {
    auto file = Header({0, 0, 0, 0, 0, 0, 0});
    file.resize(1000, 0);
    directory.Put("GRIMVAUL.003", file);
    // The read fails 500 bytes into the file, past the 14-byte header, so the header reads cleanly
    // and the failure falls in the code read.
    directory["GRIMVAUL.003"].fail_at = 500;
    directory["GRIMVAUL.003"].fail_error = machine::kCriticalErrorBase + 0x0B;
    EXPECT_EQ(Load(), 161);
}

// --- control ---------------------------------------------------------------------------------

// A hand-made player: every entry returns at once, except entry 2, which sets the carry flag
// and AX as given (mov ax, imm16; stc or clc; retf).
std::vector<uint8_t> TinyPlayer(bool carry, uint16_t ax) {
    // Offset 0 is a lone retf. Offset 1 holds B8 with AX's low and high bytes, then F9 (stc) or F8
    // (clc), then retf. The header sends entry 2 to offset 1 and every other entry to 0.
    std::vector<uint8_t> image = {0xCB,  // 0: retf
                                  0xB8, uint8_t(ax), uint8_t(ax >> 8), uint8_t(carry ? 0xF9 : 0xF8),
                                  0xCB};  // 1: mov ax, imm; stc/clc; retf
    return assets::PackPlayer({0, 0, 1, 0, 0, 0, 0}, image);
}

// Keeps only the events where the player was entered, dropping guard events that called nothing.
std::vector<int> CalledEntries(const ShowRun& run) {
    std::vector<int> called;
    for (const Event& e : run.Of("player"))
        if (e.called) called.push_back(e.entry);
    return called;
}

TEST(PlayerControl, ModuleErrorDecidesTheRestOfTheShow) {
    const struct {
        const char* what;
        bool carry;
        uint16_t ax;
        bool message;
    } cases[] = {
        {"carry clear", false, 0x1234, false},
        {"carry with AX 0 is a success", true, 0, false},
        {"carry with an error", true, 2, true},
    };
    // Only carry set with a nonzero AX counts as a module error. In that case row 9 shows the
    // missing-music line, nothing after entry 2 runs, and the third event carries AX as its error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShowRun run;
        run.AddDataFiles();
        run.directory.Put("GRIMVAUL.003", TinyPlayer(c.carry, c.ax));
        run.key_first = true;
        EXPECT_EQ(run.Run(), 0);
        if (c.message) {
            EXPECT_EQ(run.ScreenRows()[9], "Music is Missing! What dick left it out?");
            EXPECT_EQ(CalledEntries(run), (std::vector<int>{0, 1, 2}));
            EXPECT_EQ(run.Of("player")[2].error, c.ax);
        } else {
            EXPECT_EQ(CalledEntries(run), (std::vector<int>{0, 1, 2, 3, 4, 5}));
            EXPECT_EQ(run.Of("player")[2].error, 0);
        }
    }
}

TEST(PlayerControl, GuardsCallNothingWithoutAPlayerOrAfterAModuleError) {
    machine::VirtualClock clock;
    machine::Machine pc(clock);
    machine::MemoryDirectory directory;
    pc.GetFiles().SetDirectory(&directory);
    ShowRun observer;  // only for its event list
    pc.SetObserver(&observer);
    LoadProgramImage();
    StartUp(pc);
    ModuleError = 7;
    PlayerLoadModule("GRIMVaul.004");  // not loaded: resets the word, calls nothing
    EXPECT_EQ(ModuleError, 0);
    PlayerCall0();
    PlayerCall3();
    EXPECT_TRUE(CalledEntries(observer).empty());
    EXPECT_EQ(observer.Of("player").size(), 3u);  // each guard that failed is in the trace

    // Once the tiny player is loaded, entry 2 sets carry with AX 5, which becomes ModuleError.
    // Calls 3 to 5 are then held back by that error, so entry 2 is the only one entered.
    directory.Put("GRIMVAUL.003", TinyPlayer(true, 5));
    LoadPlayer("GRIMVAUL.003");
    PlayerLoadModule("GRIMVaul.004");
    EXPECT_EQ(ModuleError, 5);
    PlayerCall3();
    PlayerCall4();
    PlayerCall5();
    EXPECT_EQ(CalledEntries(observer), (std::vector<int>{2}));
    // The name went to DS:DX as a length byte, the name and a NUL.
    const uint16_t ds = machine::kDataSegment;
    // GRIMVaul.004 has 12 characters, so the length byte 13 counts them plus the NUL at offset 13.
    EXPECT_EQ(pc.GetMemory().Read8(ds, kModuleNameBufferOffset), 13);
    EXPECT_EQ(pc.GetMemory().Read8(ds, kModuleNameBufferOffset + 1), 'G');
    EXPECT_EQ(pc.GetMemory().Read8(ds, kModuleNameBufferOffset + 13), 0);
}

TEST(PlayerControl, HostilePlayerCodeNeverCrashesOrHangsTheShow) {
    std::mt19937 random(1234);
    auto random_image = [&](size_t n) {
        std::vector<uint8_t> image(n);
        for (uint8_t& b : image) b = uint8_t(random());
        return image;
    };
    // EB FE jumps to itself, and EA 00 00 00 F0 is a far jump to F000:0000. Entries at 39000 point
    // far past a one-byte image.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> players = {
        {"loops forever", assets::PackPlayer({0, 0, 0, 0, 0, 0, 0}, {0xEB, 0xFE})},
        {"jumps outside its block",
         assets::PackPlayer({0, 0, 0, 0, 0, 0, 0}, {0xEA, 0x00, 0x00, 0x00, 0xF0})},
        // rep stosw over ES = 0 .. with CX = FFFFh, then far jumps through the segments
        {"writes all over memory",
         assets::PackPlayer({0, 0, 0, 0, 0, 0, 0},
                            {0x31, 0xC0, 0x8E, 0xC0, 0x31, 0xFF, 0xB9, 0xFF, 0xFF, 0xF3,
                             0xAB, 0x8C, 0xC0, 0x05, 0x00, 0x10, 0x8E, 0xC0, 0xEB, 0xF0})},
        {"entries past its end",
         assets::PackPlayer({39000, 39000, 39000, 39000, 39000, 39000, 39000}, {0xCB})},
    };
    for (int i = 0; i < 20; ++i) {
        std::array<uint16_t, 7> entries;
        // Random entries stay below 600, inside the 600-byte random image, so these runs execute
        // arbitrary bytes rather than missing the code.
        for (uint16_t& e : entries) e = uint16_t(random() % 600);
        players.push_back(
            {"random " + std::to_string(i), assets::PackPlayer(entries, random_image(600))});
    }
    for (const auto& [what, file] : players) {
        SCOPED_TRACE(what);
        ShowRun run;
        run.AddDataFiles();
        run.directory.Put("GRIMVAUL.003", file);
        run.key_first = true;
        int code = run.Run();
        EXPECT_EQ(code, 0);  // ends normally, or with the missing-music message
        // An exit event must be in the trace, not just a zero return.
        EXPECT_FALSE(run.Of("exit").empty());
    }
}

TEST(PlayerControl, ModulesUpToTheLargestTheDriverTakesPlayAndALargerOneIsNamedBySize) {
    // The show's own module with its tail padded out: libopenmpt plays it as it is, so only its
    // size stands between it and the music. The step budget is for players that never stop,
    // and must not cut a load the driver takes.
    const struct {
        const char* what;
        size_t bytes;
        bool plays;
    } cases[] = {
        {"12 MiB", size_t(12) << 20, true},
        {"the largest", machine::kLargestModuleBytes, true},
        {"a byte more", machine::kLargestModuleBytes + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShowRun run;
        run.AddDataFiles();
        std::vector<uint8_t> module = testing_support::ModuleFile();
        // resize pads the show's module with zero bytes up to each size.
        module.resize(c.bytes, 0);
        run.directory.Put("GRIMVaul.004", std::move(module));
        run.key_first = true;
        EXPECT_EQ(run.Run(), 0);
        // The streamed message is built only on failure, when the fault list is not empty, so
        // indexing [0] there is in range.
        EXPECT_TRUE(run.Of("fault").empty()) << run.Of("fault")[0].text;
        const std::vector<Event> calls = run.Of("player");
        // A module counts as playing when entry 3 was actually entered.
        const bool started = std::any_of(calls.begin(), calls.end(),
                                         [](const Event& e) { return e.entry == 3 && e.called; });
        EXPECT_EQ(started, c.plays);
        if (c.plays) {
            EXPECT_EQ(run.pc->ModuleProblem(), "");
        } else {
            EXPECT_EQ(run.pc->ModuleProblem(),
                      "GRIMVaul.004: the module is " + std::to_string(c.bytes) +
                          " bytes; the sound driver takes modules of up to 16 MiB (16777216 "
                          "bytes)");
        }
    }
}

}  // namespace
