// The PC that the show runs on. It owns the parts (clock, text screen, VGA, keyboard, DOS
// files, memory, the player's CPU and the sound driver) and offers the program the services a
// DOS program reaches through the BIOS, DOS and I/O ports. It has no I/O of its own: a host
// gives it a clock and a directory, shows it to a person at every vertical refresh, and feeds
// it keys, Ctrl-Break and the operating system's interrupt.
//
// Time: the VGA refreshes at 70 Hz. Waits are made of refreshes (the host presents and
// takes input at each one), and in graphics mode a key poll ends the frame the program has
// drawn: it waits for the next refresh and presents it. A real clock sleeps there, a virtual
// one jumps, so a recorded show takes as long in machine time as a real one.
//
// A live host can fall behind: presenting may cost more than a refresh, or the process may
// stall. The machine's time still follows its clock (the wall clock less the time paused),
// as a slower PC still keeps time and only draws fewer frames: refreshes whose time has gone
// are dropped and the host is handed the latest one; a frame goes out with the next refresh
// still ahead; a wait counts from when the program was due back, not from when a late
// present let it go on, so the steps of a fade keep their times, and a step whose time has
// gone is passed over; a picture passed over that way is shown before the mode switch
// replaces it. A virtual clock never falls behind, so none of this changes a recording.
//
// Ending the program: Exit throws ProgramExit, which the host catches. Nothing calls exit().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/clock.h"
#include "machine/cpu8086.h"
#include "machine/dos_files.h"
#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/sound_driver.h"
#include "machine/text_screen.h"
#include "machine/vga.h"

namespace machine {

// What a player call that faulted leaves in AX (with the carry flag set).
constexpr uint16_t kPlayerFaultError = 0xFFFF;

struct ProgramExit {
    int code;
};

struct MachineSettings {
    uint32_t heap_bytes = kMaxHeapBytes;  // what DOS can give the program's heap
    uint64_t player_step_budget = 5'000'000;
    int sample_rate_hz = 48000;
};

// What happened, for recordings and tests. All times are machine time.
class Observer {
  public:
    virtual ~Observer() = default;
    virtual void OnLine(uint64_t /*t_us*/, int /*row*/, const std::string& /*text*/) {}
    virtual void OnKey(uint64_t /*t_us*/) {}
    virtual void OnBreak(uint64_t /*t_us*/) {}
    virtual void OnExit(uint64_t /*t_us*/, int /*code*/) {}
    virtual void OnMode(uint64_t /*t_us*/, int /*mode*/) {}
    // One palette entry written on its own (index, then its three components).
    virtual void OnDac(uint64_t /*t_us*/, int /*index*/, DacColor /*color*/) {}
    // A run of entries written in one go, relying on the DAC's advance.
    virtual void OnPaletteRun(uint64_t /*t_us*/, int /*first*/, int /*count*/) {}
    virtual void OnFrame(uint64_t /*t_us*/, uint64_t /*n*/) {}
    // A call of a player entry through its guard; error is set for the module load.
    virtual void OnPlayer(uint64_t /*t_us*/, int /*entry*/, bool /*called*/, int /*error*/) {}
    virtual void OnPlayerFault(uint64_t /*t_us*/, int /*entry*/, const std::string& /*what*/) {}
};

class Machine;

// The host's side of the machine.
class Host {
  public:
    virtual ~Host() = default;
    // A vertical refresh: show what changed, hand the machine the input that arrived.
    virtual void OnRefresh(Machine& /*m*/) {}
    // The console wrote a line: a host that shows text as it comes draws it now.
    virtual void OnConsoleFlush(Machine& /*m*/) {}
    // Bytes the program wrote to its standard output.
    virtual void OnStdout(std::string_view /*bytes*/) {}
    // The video mode is about to change and take the screen away: a host that may have left
    // the latest picture unshown (one that skips refreshes while a slow display catches up)
    // shows it now, so the last step of a fade is always seen.
    virtual void OnLeavingMode(Machine& /*m*/) {}
};

class Machine {
  public:
    explicit Machine(Clock& clock, MachineSettings settings = {});
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // --- parts ---
    Clock& GetClock() { return clock_; }
    TextScreen& GetText() { return text_; }
    const TextScreen& GetText() const { return text_; }
    Vga& GetVga() { return vga_; }
    const Vga& GetVga() const { return vga_; }
    Keyboard& GetKeyboard() { return keyboard_; }
    DosFiles& GetFiles() { return files_; }
    Memory& GetMemory() { return memory_; }
    SoundDriver& GetSound() { return sound_; }
    const SoundDriver& GetSound() const { return sound_; }
    const MachineSettings& GetSettings() const { return settings_; }

    void SetHost(Host* host) { host_ = host; }
    void SetObserver(Observer* observer) { observer_ = observer; }

    // --- services for the program ---
    uint64_t NowUs() const { return clock_.NowUs(); }
    void WaitMs(uint16_t ms);
    bool KeyWaiting();
    void SetVideoMode(uint8_t mode);  // INT 10h, AH = 00h
    void PortWrite(uint16_t port, uint8_t value);
    // The console: characters at the cursor in `attr`, with CR and LF as controls.
    void ConsoleWrite(std::string_view text, uint8_t attr);
    // DOS standard output: the BIOS teletype on the screen (text or graphics), and the host.
    void WriteStdout(std::string_view bytes);
    // Takes the Ctrl-Break mark: true once for each break.
    bool TakeBreak();
    // INT 23h/24h and friends: the program's handler for the operating system's interrupt.
    void InstallInterruptHandler(std::function<void()> handler);
    void RestoreInterruptHandler();
    // For tests: whether the program has taken the interrupt.
    bool InterruptHandlerInstalled() const { return static_cast<bool>(interrupt_handler_); }
    // DOS "terminate with return code": throws ProgramExit.
    [[noreturn]] void Exit(int code);

    // The heap: DOS gave the program GetSettings().heap_bytes above its stack.
    bool AllocateHeap(uint32_t bytes, uint16_t& segment);
    bool FreeHeap(uint16_t segment, uint32_t bytes);

    // A far call into the player's code, in the CPU sandbox. INT 66h reaches the sound driver.
    CallResult CallPlayer(int entry, uint16_t cs, uint16_t ip, Registers& regs);
    void NotePlayerCall(int entry, bool called, int error);
    // Why the player's last module load failed, or why its code faulted loading or starting
    // the music; empty when the last load succeeded. For the host's note after the show.
    const std::string& ModuleProblem() const { return module_problem_; }

    // Anything pending (an interrupt from the operating system) is acted on here.
    void CheckInterrupt();

    // --- the host's side ---
    void PressKey(Keystroke key);
    void PressCtrlBreak();
    // The operating system's interrupt (SIGTERM, a closed window). Async-signal-safe.
    void SignalInterrupt() { interrupt_pending_.store(true); }
    bool InterruptPending() const { return interrupt_pending_.load(); }
    uint64_t RefreshCount() const { return refresh_index_; }
    // Frames the program has handed to the display (the window's present log names them).
    uint64_t FrameCount() const { return frames_; }
    // Colour the BIOS teletype draws with in graphics mode.
    uint8_t TeletypeColor() const;

  private:
    void RunRefreshesUntil(uint64_t t_us);
    // The program goes on after a refresh or wait that was due to end at due_us.
    void Resumed(uint64_t due_us);
    void Refresh();
    void FlushDac();
    void TeletypeGraphics(uint8_t ch);

    Clock& clock_;
    MachineSettings settings_;
    TextScreen text_;
    Vga vga_;
    Keyboard keyboard_;
    DosFiles files_;
    Memory memory_;
    SoundDriver sound_;
    Host* host_ = nullptr;
    Observer* observer_ = nullptr;

    std::atomic<bool> interrupt_pending_{false};
    std::atomic<bool> break_pending_{false};
    std::function<void()> interrupt_handler_;

    uint64_t refresh_index_ = 0;  // the last refresh that has been run (or dropped)
    uint64_t owed_us_ = 0;        // how late the host handed the machine back to the program
    bool unshown_ = false;        // a wait passed over its refreshes since the last one ran
    uint64_t frames_ = 0;
    std::string module_problem_;

    // Console line being written, for the trace.
    int line_row_ = -1;
    std::string line_text_;

    // DAC writes not yet reported: `count` entries from `first`.
    int dac_first_ = 0;
    int dac_count_ = 0;

    struct HeapBlock {
        uint32_t offset, bytes;
    };
    std::vector<HeapBlock> heap_blocks_;
};

}  // namespace machine
