// dentro: the show, on the terminal it was started from. Reads no arguments; the data files
// are taken from the current directory.
#include <cstdio>
#include <exception>
#include <string>

#include "host/posix_directory.h"
#include "host/real_clock.h"
#include "host/terminal_host.h"
#include "machine/machine.h"

int main() {
    host::RealClock clock;
    machine::Machine pc(clock);
    host::PosixDirectory directory(".");
    pc.Files().SetDirectory(&directory);

    std::string error;
    auto terminal = host::TerminalHost::Open(error);
    if (!terminal) {
        std::fprintf(stderr, "dentro: %s\n", error.c_str());
        return 2;
    }
    try {
        return terminal->Run(pc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dentro: %s\n", e.what());
        return 2;
    }
}
