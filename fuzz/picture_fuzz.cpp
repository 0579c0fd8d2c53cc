// The picture reader over fuzzed files: whatever the bytes, DecodeImage gives a picture of the
// size it says or a reason, and never reads or writes out of bounds (ASan, UBSan). The inputs
// that matter start with a format's signature; seed the corpus with small files of each.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    assets::RgbImage image;
    std::string what;
    if (assets::DecodeImage(bytes, image, what)) {
        if (image.rgb.size() != size_t(image.width) * size_t(image.height) * 3) __builtin_trap();
    } else if (what.empty()) {
        __builtin_trap();  // a refusal always says why
    }
    return 0;
}
