// The show from start to end, one scene after another. Nothing runs between two scenes and
// nothing here keeps state; each scene is specified on its own.
#include "graphics/graphics.h"
#include "player/player.h"
#include "runtime/runtime.h"
#include "show/show.h"

#include "runtime/show_guard.h"

void LoadProgramImage() {
    ResetRuntimeData();
    ResetPlasmaData();
    ResetPictureData();
    ResetPlayerData();
}

void RunProgram(machine::Machine& pc) {
    StartUp(pc);
    RunShow();
}

void RunShow() {
    ClearTextScreen();
    ShowCredits();
    StartMusic();  // ends the program after the missing-music message when it can't play
    SetGraphicsMode();
    RunPlasma();  // until a key is waiting; the key stays in the buffer
    ShowFirstPicture();
    WaitMs(1000);
    ShowSecondPicture();
    SetTextMode();
    ShowClosingScreen();  // stops the music before its last line
    EndProgram(0);
}
