/*
 * Loads the program image fresh, runs it, and returns the code ProgramExit carries.
 */
#include "host/common/run.h"

#include "show/show.h"

namespace host {

int RunShowOn(machine::Machine& pc) {
    LoadProgramImage();
    try {
        RunProgram(pc);
    } catch (const machine::ProgramExit& e) {
        return e.code;
    }
}

}  // namespace host
