// Player control: the guarded calls of the player's entry points, the module name handed to
// entry 2 in DS:DX, and the two sequences that start and stop the music.
//
// Every entry is reached by a far call with DS = the show's data segment, on the show's stack.
// Entry 2 answers with the carry flag (set on failure) and an error number in AX. Entries 0
// and 1 need only a loaded player; 3, 4 and 5 also need a module that loaded.
#include <string>

#include "machine/cpu8086.h"
#include "player/player.h"
#include "runtime/runtime.h"

#include "runtime/show_guard.h"

uint16_t ModuleError = 0;

namespace {

constexpr size_t kModuleNameLimit = 254;  // the buffer holds 255 characters with the NUL

// Calls entry k when `guard` holds; returns the registers the entry left.
machine::Registers CallEntry(int k, bool guard, machine::Registers regs = {}) {
    NotePlayerCall(k, guard, 0);
    if (guard) CallFar(k, PlayerEntries[k].segment, PlayerEntries[k].offset, regs);
    return regs;
}

bool ModulePlayable() {
    return PlayerLoaded && ModuleError == 0;
}

}  // namespace

// What each entry does is the player's business; the show relies only on the order below. Our
// player (tools/player/player.asm) does this:
// Entry 0: sets the player up afresh (nothing open, loaded or playing).
void PlayerCall0() {
    CallEntry(0, PlayerLoaded);
}
// Entry 1: opens the sound output.
void PlayerCall1() {
    CallEntry(1, PlayerLoaded);
}
// Entry 3: starts the module playing; it plays on by itself from here.
void PlayerCall3() {
    CallEntry(3, ModulePlayable());
}
// Entry 4: stops the music.
void PlayerCall4() {
    CallEntry(4, ModulePlayable());
}
// Entry 5: closes the sound output.
void PlayerCall5() {
    CallEntry(5, ModulePlayable());
}

// Entry 2: loads the module named at DS:DX; carry and AX say whether it could.
void PlayerLoadModule(const std::string& name) {
    ModuleError = 0;
    if (!PlayerLoaded) {
        NotePlayerCall(2, false, 0);
        return;
    }
    // ModuleNameBuffer: a length byte, then the name and a NUL, so DS:DX can point at a
    // NUL-terminated name from its second byte on.
    std::string text = name.substr(0, kModuleNameLimit);
    text.push_back('\0');
    const uint16_t ds = DataSegment();
    PokeByte(ds, kModuleNameBufferOffset, uint8_t(text.size()));
    for (size_t i = 0; i < text.size(); ++i) {
        PokeByte(ds, uint16_t(kModuleNameBufferOffset + 1 + i), uint8_t(text[i]));
    }
    machine::Registers regs;
    regs.dx = kModuleNameBufferOffset + 1;
    CallFar(2, PlayerEntries[2].segment, PlayerEntries[2].offset, regs);
    if (regs.carry()) ModuleError = regs.ax;
    NotePlayerCall(2, true, ModuleError);
}

void StartMusic() {
    LoadPlayer("GRIMVAUL.003");
    PlayerCall0();
    PlayerCall1();
    PlayerLoadModule("GRIMVaul.004");
    if (ModuleError != 0) {
        WriteTextLine("");
        WriteTextLine("");
        WriteTextLine("Music is Missing! What dick left it out?");
        WriteTextLine("");
        EndProgram(0);
    }
    PlayerCall3();
}

void StopMusic() {
    PlayerCall4();
    PlayerCall5();
    UnloadPlayer();
}
