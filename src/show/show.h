// The show driver: the fixed order of the show and its two text screens.
#pragma once

namespace machine {
class Machine;
}

// Every module-level variable of the show back at its initial value, as when DOS loads the
// program. A host calls it before each run so that one process can run many shows.
void LoadProgramImage();

// The program: start-up of the run-time services, then RunShow. Ends by throwing
// machine::ProgramExit with the exit code.
[[noreturn]] void RunProgram(machine::Machine& pc);

[[noreturn]] void RunShow();
void ShowCredits();
void ShowClosingScreen();

// The board's dial-in number as the closing screen writes it.
extern const char* const kBoardNumber;
