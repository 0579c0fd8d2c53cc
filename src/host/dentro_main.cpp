// dentro: the show, on the terminal it was started from. Reads no arguments; the data files
// are taken from the current directory.
#include <cstdio>
#include <exception>
#include <string>

#include "host/audio_device.h"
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
    host::AudioDevice audio(pc.Sound());
    int code;
    try {
        code = terminal->Run(pc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dentro: %s\n", e.what());
        return 2;
    }
    if (!audio.Problem().empty()) {
        std::fprintf(stderr, "dentro: played without sound (%s)\n", audio.Problem().c_str());
    }
    return code;
}
