// Text that came from a file, made safe to print on a terminal.
//
// A data file can hold any bytes, and a module's name or title, a player's error or a note
// built from them reaches the user's terminal. Control bytes (an escape sequence that switches
// screens or hides the cursor, a carriage return that overwrites what went before, a bell),
// the C1 controls some terminals obey, the marks that reverse the direction of text, and bytes
// that are not UTF-8 are each shown as '?'; everything else stays as it was.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::string PrintableText(std::string_view bytes);

}  // namespace host
