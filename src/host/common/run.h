// Running the show on a machine: one call from power-on to the exit code.
#pragma once

#include "machine/machine.h"

namespace host {

// Loads the program image fresh and runs it; returns the exit code it ended with.
int RunShowOn(machine::Machine& pc);

}  // namespace host
