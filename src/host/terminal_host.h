// The terminal host: the machine shown on the terminal the program was started from.
//
// Text mode is the terminal itself: the text screen is drawn on the controlling terminal (not
// on standard output, which stays free for the run-time error report) as lines are written,
// and it stays there after the program ends, the cursor below it. Graphics mode goes to the
// terminal's alternate screen, drawn with half-block cells in 24-bit colour (256 colours
// where the terminal lacks it), scaled with the picture's 4:3 aspect kept, redrawn at most
// once a refresh and only where cells changed.
//
// Keys: the terminal is put in non-canonical mode without echo and its input queue is the
// keyboard buffer: a poll looks at the queue without reading it, so the key that ends the
// plasma is left for the shell. Ctrl-C marks a break; SIGTERM, SIGHUP and SIGQUIT are the
// operating system's interrupt. Every way out restores the terminal as it was.
#pragma once

#include <termios.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace host {

class SignalScope;

class TerminalHost : public machine::Host, public machine::KeySource {
public:
    // Opens the controlling terminal; nullptr with a message when there is none or it is
    // too small.
    static std::unique_ptr<TerminalHost> Open(std::string& error);
    ~TerminalHost() override;

    // Runs the show on `pc` (already given its directory); returns the exit code.
    int Run(machine::Machine& pc);

    // Host
    void OnRefresh(machine::Machine& m) override;
    void OnConsoleFlush(machine::Machine& m) override;
    void OnStdout(std::string_view bytes) override;
    // KeySource
    bool Waiting() override;
    void DiscardAll() override;

    static constexpr int kMinColumns = 60;
    static constexpr int kMinRows = 12;

private:
    explicit TerminalHost(int fd);
    void EnterRawMode();
    void Restore();
    void TakeSignals(machine::Machine& m);
    void Draw(machine::Machine& m);
    void DrawText(const machine::TextScreen& screen);
    void DrawGraphics(const machine::Vga& vga);
    void UpdateSize();
    void Flush();

    int fd_;
    SignalScope* signals_ = nullptr;  // while the show runs
    termios saved_{};
    bool raw_ = false;
    bool truecolor_ = true;
    int columns_ = 80, rows_ = 24;

    bool graphics_shown_ = false;   // the alternate screen is up
    bool text_valid_ = false;       // shown_ matches the terminal
    std::vector<machine::TextCell> shown_;
    std::vector<uint32_t> shown_pixels_;  // per cell: top and bottom colour
    int layout_w_ = 0, layout_h_ = 0;
    uint64_t text_generation_ = ~0ull;
    std::string out_;
    std::string stdout_held_pending_;  // what the program wrote to standard output
    std::string stdout_held_;  // printed after the terminal is restored
    bool stdout_is_terminal_ = false;
};

}  // namespace host
