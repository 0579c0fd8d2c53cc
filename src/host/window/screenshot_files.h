// Where the window's screenshots go, and writing one without ever replacing a file.
//
// The folder is the user's pictures folder as xdg-user-dir names it (XDG_PICTURES_DIR in the
// environment, else in $XDG_CONFIG_HOME/user-dirs.dirs or ~/.config/user-dirs.dirs), or the
// home folder when there is no such folder; a "dentro" folder is made inside it. So nothing is
// ever written among the show's data files. The files are named by the local time they were
// taken, with a count: dentro-20261212-190512-1.png, -2 for the next in the same second.
#pragma once

#include <ctime>
#include <string>

#include "host/screen/png_file.h"

namespace host {

// The folder screenshots go to (not made yet); empty with a reason when there is none.
std::string ScreenshotFolder(std::string& error);

// Writes `image` as a new PNG in `folder` (made if missing), taken at `when`. Returns the
// file's path, or empty with the reason it couldn't be written.
std::string SaveScreenshot(const RgbImage& image, const std::string& folder, std::time_t when,
                           std::string& error);

}  // namespace host
