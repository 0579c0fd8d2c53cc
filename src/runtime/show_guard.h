// Included last by every source file of the show. The show reaches the world only through the
// machine; these names would reach it some other way, so using one after this point does not
// compile.
#pragma once

#pragma GCC poison printf fprintf puts fputs putchar fopen freopen fwrite fread fclose
#pragma GCC poison getenv setenv exit _Exit quick_exit abort system popen
#pragma GCC poison cout cerr clog cin signal raise sleep usleep nanosleep thread

// SDL's main header skips itself when this is defined, so no SDL_ function is declared.
#define SDL_h_
