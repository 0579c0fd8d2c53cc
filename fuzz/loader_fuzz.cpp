// libFuzzer target: the fuzz input is the player code file. The show's own loader reads and
// descrambles it, then the player's entries run in the sandbox as StartMusic and StopMusic
// call them. Whatever the bytes, the show must end normally, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/machine.h"
#include "player/player.h"
#include "runtime/runtime.h"
#include "show/show.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    machine::VirtualClock clock;
    machine::MachineSettings settings;
    settings.player_step_budget = 20000;  // keeps a looping player quick to give up on
    machine::Machine pc(clock, settings);
    machine::MemoryDirectory directory;
    directory.Put("GRIMVAUL.003", std::vector<uint8_t>(data, data + size));
    // A module the driver refuses keeps the run short: the show ends after the credits.
    directory.Put("GRIMVaul.004", {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd'});
    pc.GetFiles().SetDirectory(&directory);
    LoadProgramImage();
    try {
        StartUp(pc);
        StartMusic();
        StopMusic();
        EndProgram(0);
    } catch (const machine::ProgramExit&) {
    }
    return 0;
}
