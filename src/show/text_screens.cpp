// The credits and the closing advertisement: plain console lines, no waits, no keys.
#include <string>

#include "player/player.h"
#include "runtime/runtime.h"
#include "show/show.h"

#include "runtime/show_guard.h"

// Fictional: the 555 exchange.
const char* const kBoardNumber = "(555)555.0193";

void ShowCredits() {
    WriteTextLine("");
    WriteTextLine("Dentro for Grimvault BBS");
    WriteTextLine("");
    WriteTextLine("Code & Music By Kael V.");
    WriteTextLine("MOD Player by Tinmoth of The Loomcrafters (Jorn Halvaker)");
    WriteTextLine("Postcard on the Way!");
    WriteTextLine("");
}

void ShowClosingScreen() {
    WriteTextLine("Grimvault That is . . .");
    WriteTextLine("");
    WriteTextLine(std::string("Grimvault BBS ") + kBoardNumber);
    WriteTextLine("");
    WriteTextLine("DEMOS/MUSIC/GIFS/GUITAR TAB/UNDGFUN");
    StopMusic();
    WriteTextLine("");
}
