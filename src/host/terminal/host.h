// The terminal host: the machine shown on the terminal the program was started from.
//
// Text mode is the terminal itself: the text screen is drawn on the controlling terminal (not
// on standard output, which stays free for the run-time error report) as lines are written,
// and it stays there after the program ends, the cursor below it. Graphics mode goes to the
// terminal's alternate screen, drawn by libchafa (graphics.h): sixel or kitty images
// where the terminal shows pixels, else block symbols in as many colours as it has; 4:3,
// redrawn at most once a refresh and only where the picture changed.
//
// Time: the machine never waits for the terminal. Output is written without blocking; while
// the terminal has not taken the last picture's bytes, refreshes are passed over and the next
// picture drawn is the latest one, so a big or slow terminal (or a slow line) shows fewer
// frames and the show keeps the wall clock. Before a mode switch takes a screen away it is
// shown whole, so a fade always ends on its last step. Time stopped by Ctrl-Z is forgotten.
//
// Keys: the terminal is put in non-canonical mode without echo and its input queue is the
// keyboard buffer: a poll looks at the queue without reading it, so the key that ends the
// plasma is left for the shell. Ctrl-C marks a break; SIGTERM, SIGHUP and SIGQUIT are the
// operating system's interrupt. Ctrl-P pauses and resumes: machine time stands still, the sound
// stops, the title says so (see OnQuit for how the key avoids the keyboard buffer). Every way
// out restores the terminal as it was.
#pragma once

#include <termios.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/common/pause.h"
#include "host/terminal/graphics.h"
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
    void OnLeavingMode(machine::Machine& m) override;
    // KeySource
    bool Waiting() override;
    void DiscardAll() override;

    // The sound output that a pause holds (none: the show is silent).
    void SetSound(PausableSound* sound) { sound_ = sound; }

    static constexpr int kMinColumns = 60;
    static constexpr int kMinRows = 12;

  private:
    explicit TerminalHost(int fd);
    void EnterRawMode();
    void Restore();
    void TakeSignals(machine::Machine& m);
    void Draw(machine::Machine& m);
    void DrawText(const machine::TextScreen& screen);
    void AskTheTerminal();
    void Pause(machine::Machine& m);
    void ReadCellSize();
    void UpdateSize();
    // Writes what the terminal takes now, without waiting; true once nothing is left unsent.
    bool Send();
    // Writes everything, waiting for the terminal (the end, a pause, a mode switch).
    void FlushAll();

    int fd_;
    SignalScope* signals_ = nullptr;  // while the show runs
    termios saved_{};
    bool raw_ = false;
    PausableSound* sound_ = nullptr;
    TerminalCaps caps_;
    std::unique_ptr<TerminalPicture> picture_;  // once the terminal was asked
    int columns_ = 80, rows_ = 24;

    bool graphics_shown_ = false;  // the alternate screen is up
    bool text_valid_ = false;      // shown_ matches the terminal
    std::vector<machine::TextCell> shown_;
    ScreenWatcher text_watcher_;  // the text screen as last drawn from
    std::string out_;             // drawn, not yet handed to Send
    std::string unsent_;          // handed to Send, not yet taken by the terminal from unsent_from_
    size_t unsent_from_ = 0;
    int file_flags_ = -1;              // the terminal file's flags before the show
    std::string stdout_held_pending_;  // what the program wrote to standard output
    std::string stdout_held_;          // printed after the terminal is restored
    bool stdout_is_terminal_ = false;
};

}  // namespace host
