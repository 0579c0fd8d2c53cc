// The operating system's signals, as the real-time hosts hear them.
//
// SIGINT (Ctrl-C where the program was started) stands for Ctrl-Break: the host marks a break
// at its next refresh. SIGTERM, SIGHUP and SIGQUIT are the operating system's interrupt: the
// handler tells the running machine at once, so that even a player call in the CPU sandbox
// hears it, and the show ends with 255. A host adds signals of its own (the terminal: resize,
// suspend, continue) with a handler that runs in signal context.
//
// One scope at a time: it takes the signals for as long as it lives, then gives the previous
// handlers back.
#pragma once

#include <csignal>
#include <initializer_list>
#include <vector>

#include "machine/machine.h"

namespace host {

class SignalScope {
  public:
    // Runs in signal context: only async-signal-safe calls.
    using ExtraHandler = void (*)(int signal_number);

    explicit SignalScope(machine::Machine& machine, std::initializer_list<int> extra = {},
                         ExtraHandler handler = nullptr);
    ~SignalScope();
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;

    // True once for each SIGINT that arrived since the last call.
    bool TakeBreak();
    // A terminating signal arrived (and the machine was told).
    bool Terminated() const;

    // Gives `signal_number` back to the scope's handler, from signal context too (after a
    // handler set it to its default to let it take its course, as suspending does).
    static void Reinstall(int signal_number);

  private:
    struct Previous {
        int signal_number;
        struct sigaction action;
    };
    std::vector<Previous> previous_;
};

}  // namespace host
