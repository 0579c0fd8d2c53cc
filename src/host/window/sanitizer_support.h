// Workarounds that the sanitizer builds need around the window's libraries.
#pragma once

namespace host {

// Keeps the GL driver that SDL loaded in memory to the end, so that LeakSanitizer can name
// its one-time allocations; does nothing outside the sanitizer builds.
void KeepGlDriversLoaded();

}  // namespace host
