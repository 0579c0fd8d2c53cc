// dentro: the show, in a window when there is a display, otherwise on the terminal it was
// started from. Reads no arguments; the data files are taken from the current directory.
//
// Exit codes: the show's own (0, 255 after a break, a run-time error number such as 2), or 1
// when the program could not show it at all (no terminal and no display, a terminal too small,
// no memory), so that a script can tell the two apart.
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "host/audio/audio_device.h"
#include "host/common/posix_directory.h"
#include "host/common/printable_text.h"
#include "host/common/real_clock.h"
#include "host/terminal/host.h"
#include "host/window/host.h"
#include "machine/machine.h"

namespace {
constexpr int kCantStart = 1;
}  // namespace

int main() try {
    // The screen first: the machine is switched on once there is something to show it on.
    std::string error;
    std::unique_ptr<host::WindowHost> window = host::WindowHost::Open(error);
    std::unique_ptr<host::TerminalHost> terminal;
    if (!window) {
        terminal = host::TerminalHost::Open(error);
        if (!terminal) {
            std::fprintf(stderr, "dentro: %s\n", error.c_str());
            return kCantStart;
        }
    }

    host::RealClock clock;
    machine::Machine pc(clock);
    host::PosixDirectory directory(".");
    pc.GetFiles().SetDirectory(&directory);

    host::AudioDevice audio(pc.GetSound());
    if (window) window->SetAudio(&audio);
    // The terminal's pause (Ctrl-P) holds the music where it is, as the window's does.
    if (terminal) terminal->SetSound(&audio);
    int code;
    try {
        code = window ? window->Run(pc) : terminal->Run(pc);
    } catch (const std::bad_alloc&) {
        throw;  // said once, below, after the hosts have put the screen back
    } catch (const std::exception& e) {
        window.reset();
        terminal.reset();
        std::fprintf(stderr, "dentro: %s\n", e.what());
        return kCantStart;
    }
    // The note comes after the show has left the screen.
    window.reset();
    terminal.reset();
    // The reason names the module and what the player made of it: bytes from the data files,
    // which must not reach the terminal as its own controls.
    if (!pc.ModuleProblem().empty()) {
        std::fprintf(stderr, "dentro: no music: %s\n",
                     host::PrintableText(pc.ModuleProblem()).c_str());
    }
    if (!audio.Problem().empty()) {
        std::fprintf(stderr, "dentro: played without sound (%s)\n", audio.Problem().c_str());
    }
    return code;
} catch (const std::bad_alloc&) {
    std::fputs("dentro: out of memory\n", stderr);
    return kCantStart;
}
