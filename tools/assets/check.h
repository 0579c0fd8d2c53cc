// dentro-assets check DIR: the show's four data files, read the way the show reads them.
#pragma once

#include <string>

namespace assets {

// Prints a verdict for each file and for the whole show; returns the exit code: 0 when the show
// runs to its end with both pictures and its music, 2 when something goes wrong, 1 when `dir`
// is not a folder.
int CheckDataFolder(const std::string& dir);

}  // namespace assets
