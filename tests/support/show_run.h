// Runs the whole show on a machine with a virtual clock, files held in memory and scripted
// input, and keeps what happened, for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace testing_support {

struct Event {
    uint64_t t_us = 0;
    std::string kind;           // line, key, break, exit, mode, dac, palette, frame, player, fault
    int row = 0;                // line: its row, counted from 1
    std::string text;           // line; fault: what stopped the call
    int mode = 0;               // mode
    int index = 0;              // dac: the entry; palette: the first entry of the run
    machine::DacColor color{};  // dac
    int count = 0;              // palette: entries in the run
    int entry = 0;              // player, fault
    bool called = false;        // player: the guard let the call through
    int error = 0;              // player: the module load's error word
    uint64_t frame = 0;         // frame: its number
    int code = 0;               // exit
};

// The show's four data files as the project makes them (made once, then shared).
const std::vector<uint8_t>& FirstPicture();
const std::vector<uint8_t>& SecondPicture();
const std::vector<uint8_t>& PlayerFile();
const std::vector<uint8_t>& ModuleFile();

// A new folder under the test's temporary directory holding the data files (all four, less
// those switched off); returns its path.
std::string MakeDataDirectory(const std::string& tag, bool with_module = true,
                              bool with_first_picture = true);

class ShowRun : public machine::Host, public machine::Observer {
  public:
    explicit ShowRun(machine::MachineSettings settings = {});
    // Puts the four data files into the directory.
    void AddDataFiles();

    std::optional<uint64_t> key_at_ms = 5000;
    bool key_first = false;
    std::optional<uint64_t> break_at_ms;
    std::optional<uint64_t> interrupt_at_ms;
    // Called at every refresh, after the scripted input.
    std::function<void(machine::Machine&)> on_refresh;
    // Called before the video mode changes.
    std::function<void(machine::Machine&)> on_leaving_mode;

    int Run();  // returns the exit code

    machine::VirtualClock clock;
    machine::MemoryDirectory directory;
    std::unique_ptr<machine::Machine> pc;
    std::vector<Event> events;
    std::string stdout_text;

    std::vector<Event> Of(const std::string& kind) const;
    std::vector<std::string> ScreenRows() const;  // 25 rows, trailing blanks trimmed

    // Host
    void OnRefresh(machine::Machine& m) override;
    void OnStdout(std::string_view bytes) override { stdout_text.append(bytes); }
    void OnLeavingMode(machine::Machine& m) override {
        if (on_leaving_mode) on_leaving_mode(m);
    }
    // Observer
    void OnLine(uint64_t t, int row, const std::string& text) override;
    void OnKey(uint64_t t) override { Add(t, "key"); }
    void OnBreak(uint64_t t) override { Add(t, "break"); }
    void OnExit(uint64_t t, int code) override { Add(t, "exit").code = code; }
    void OnMode(uint64_t t, int mode) override { Add(t, "mode").mode = mode; }
    void OnDac(uint64_t t, int index, machine::DacColor c) override;
    void OnPaletteRun(uint64_t t, int first, int count) override;
    void OnFrame(uint64_t t, uint64_t n) override { Add(t, "frame").frame = n; }
    void OnPlayer(uint64_t t, int entry, bool called, int error) override;
    void OnPlayerFault(uint64_t t, int entry, const std::string& what) override;

  private:
    Event& Add(uint64_t t, const char* kind);
    bool key_sent_ = false, break_sent_ = false, interrupt_sent_ = false;
};

}  // namespace testing_support
