// Saving a picture as a PNG file: the recorder's frames and snapshots, the window's screenshots.
#pragma once

#include <string>

#include "host/screen/picture.h"

namespace host {

// Returns false with what went wrong, naming the file, in `error`.
bool WritePng(const std::string& path, const RgbImage& image, std::string& error);

}  // namespace host
