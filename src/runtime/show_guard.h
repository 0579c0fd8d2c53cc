// Included last by every source file of the show. The show reaches the world only through the
// machine; these names would reach it some other way, so using one after this point does not
// compile. Each line says what the show uses instead.
#pragma once

// Text output: the console service (WriteTextLine) and the run-time error report.
#pragma GCC poison printf fprintf puts fputs putchar cout cerr clog
// Input: the key poll (KeyWaiting); the show reads no other input.
#pragma GCC poison cin
// Files: the run-time's checked file services on the machine's DOS files.
#pragma GCC poison fopen freopen fwrite fread fclose ifstream ofstream fstream filebuf
#pragma GCC poison read write
// Configuration: none; every name, text and timing is built in.
#pragma GCC poison getenv setenv
// Ending: EndProgram, which the host catches; no exit of the process from show code.
#pragma GCC poison exit _Exit quick_exit abort system popen
// Signals: Ctrl-Break arrives through the machine's break mark.
#pragma GCC poison signal raise
// Time: WaitMs and the machine's clock, which a recording runs virtually.
#pragma GCC poison sleep usleep nanosleep thread this_thread sleep_for sleep_until
#pragma GCC poison steady_clock system_clock high_resolution_clock time clock

// SDL's main header skips itself when this is defined, so no SDL_ function is declared.
#define SDL_h_
