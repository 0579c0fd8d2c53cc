// Player calls through the machine end in bounded time whatever the code does: the sound
// driver's work counts against the call's budget, and the operating system's interrupt ends
// the program during a call as it does anywhere else.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "machine/machine.h"

namespace machine {
namespace {

constexpr uint16_t kCode = kHeapSegment;
constexpr uint16_t kNameOffset = 0x0100;

using Bytes = std::vector<uint8_t>;

const Bytes kSpin = {0xEB, 0xFE};                            // jmp $
const Bytes kReload = {0xB4, 0x02, 0xCD, 0x66, 0xEB, 0xFA};  // mov ah,2; int 66h; jmp back

// A four-voice module with one empty pattern and no samples.
Bytes SmallModule() {
    Bytes bytes(1084 + 1024, 0);
    std::memcpy(bytes.data(), "small", 5);
    bytes[950] = 1;
    std::memcpy(&bytes[1080], "M.K.", 4);
    return bytes;
}

class Recorded : public Observer {
  public:
    void OnPlayerFault(uint64_t, int, const std::string& what) override { faults.push_back(what); }
    void OnExit(uint64_t, int code) override { exits.push_back(code); }
    std::vector<std::string> faults;
    std::vector<int> exits;
};

struct PlayerCall {
    explicit PlayerCall(uint64_t budget) : pc(clock, Settings(budget)) {
        directory.Put("MUSIC.MOD", SmallModule());
        pc.GetFiles().SetDirectory(&directory);
        pc.SetObserver(&observer);
        const char name[] = "MUSIC.MOD";
        for (size_t i = 0; i < sizeof name; ++i) {
            pc.GetMemory().Write8(kDataSegment, uint16_t(kNameOffset + i), uint8_t(name[i]));
        }
    }
    static MachineSettings Settings(uint64_t budget) {
        MachineSettings settings;
        settings.player_step_budget = budget;
        return settings;
    }
    CallResult Run(const Bytes& code) {
        for (size_t i = 0; i < code.size(); ++i) pc.GetMemory().Write8(kCode, uint16_t(i), code[i]);
        regs = Registers{};
        regs.ds = kDataSegment;
        regs.dx = kNameOffset;
        regs.ss = kStackSegment;
        regs.sp = kStackBytes;
        return pc.CallPlayer(2, kCode, 0, regs);
    }

    VirtualClock clock;
    MemoryDirectory directory;
    Recorded observer;
    Machine pc;
    Registers regs;
};

TEST(PlayerCall, ReloadingTheModuleInALoopUsesUpTheBudgetInAFewLoads) {
    // Each load is one instruction, but reading and decoding the file are charged; without the
    // charge this call would load the module a third of a million times.
    PlayerCall call(1'000'000);
    const CallResult result = call.Run(kReload);
    ASSERT_EQ(result.status, CallResult::Status::kFault);
    EXPECT_NE(result.fault.find("budget"), std::string::npos) << result.fault;
    EXPECT_GE(call.directory.ReadCount("MUSIC.MOD"), 1);
    EXPECT_LE(call.directory.ReadCount("MUSIC.MOD"), 20);
    // It ends as a spinning call does: a player fault, AX = FFFFh with the carry set.
    EXPECT_TRUE(call.regs.carry());
    EXPECT_EQ(call.regs.ax, kPlayerFaultError);
    ASSERT_EQ(call.observer.faults.size(), 1u);

    PlayerCall spin(1'000'000);
    const CallResult spun = spin.Run(kSpin);
    EXPECT_EQ(spun.status, CallResult::Status::kFault);
    EXPECT_EQ(spun.steps, 1'000'000u);
    EXPECT_GE(result.steps, spun.steps);
}

TEST(PlayerCall, ALoadThatFailsInALoopIsChargedAndLooksTheFolderUpOnce) {
    // mov ah,2; int 66h; inc word [0200h]; jmp back: counts its loads in the data segment.
    const Bytes counting_reload = {0xB4, 0x02, 0xCD, 0x66, 0xFF, 0x06, 0x00, 0x02, 0xEB, 0xF6};
    constexpr uint64_t kBudget = 300'000;
    const struct {
        const char* what;
        int other_files;
        bool present_but_refused;  // the name is there, but the open fails
    } cases[] = {
        {"missing, a few files", 4, false},
        {"missing, 300 files", 300, false},
        {"refused at the open, 300 files", 300, true},
        {"missing, 10000 files", 10000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerCall call(kBudget);
        for (int i = 0; i < c.other_files; ++i)
            call.directory.Put("FILE" + std::to_string(i) + ".DAT", {1, 2, 3});
        if (c.present_but_refused) {
            call.directory.Put("NOSUCH.MOD", SmallModule());
            call.directory["NOSUCH.MOD"].open_error = kDosAccessDenied;
        }
        const char name[] = "nosuch.mod";
        for (size_t i = 0; i < sizeof name; ++i)
            call.pc.GetMemory().Write8(kDataSegment, uint16_t(kNameOffset + i), uint8_t(name[i]));
        call.pc.GetMemory().Write8(kDataSegment, 0x200, 0);
        call.pc.GetMemory().Write8(kDataSegment, 0x201, 0);
        const int listed_before = call.directory.ListCount();
        const CallResult result = call.Run(counting_reload);
        ASSERT_EQ(result.status, CallResult::Status::kFault);
        const int loads = call.pc.GetMemory().Read8(kDataSegment, 0x200) |
                          call.pc.GetMemory().Read8(kDataSegment, 0x201) << 8;
        // Each failed request is charged hundreds of steps, as its system calls take as long
        // as hundreds of instructions: the budget allows about a thousand of them (and the
        // counter, a word, can't wrap).
        EXPECT_GE(loads, 100);
        EXPECT_LE(loads, int(kBudget / 250));
        EXPECT_EQ(call.directory.ListCount() - listed_before, 1) << "the folder read once";
    }
}

TEST(PlayerCall, TheOperatingSystemsInterruptEndsTheProgramDuringACall) {
    // A budget that would keep either call going for seconds.
    const struct {
        const char* what;
        Bytes code;
    } cases[] = {{"spinning", kSpin}, {"reloading the module", kReload}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerCall call(200'000'000);
        std::thread signal([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            call.pc.SignalInterrupt();
        });
        int code = -1;
        try {
            call.Run(c.code);
        } catch (const ProgramExit& e) {
            code = e.code;
        }
        signal.join();
        EXPECT_EQ(code, 255);
        EXPECT_EQ(call.observer.exits, std::vector<int>{255});
        EXPECT_TRUE(call.observer.faults.empty()) << "a stopped call is not the player's fault";
        EXPECT_FALSE(call.pc.InterruptPending());
    }
}

}  // namespace
}  // namespace machine
