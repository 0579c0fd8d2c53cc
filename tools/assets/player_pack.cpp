// GRIMVAUL.003, the player's code file: the entry table, then the code image scrambled the way
// the show's loader undoes it (player/player_key.h).
#include <stdexcept>

#include "assets/assets.h"
#include "player/player_key.h"

// The assembled player (tools/player/player.asm), embedded at build time.
extern const unsigned char kPlayerBinary[];
extern const size_t kPlayerBinarySize;

namespace assets {
namespace {

constexpr size_t kEntryCount = 7;

uint16_t Rotl16(uint16_t v, unsigned n) {
    n &= 15;
    return n == 0 ? v : uint16_t(v << n | v >> (16 - n));
}

void PutWord(std::vector<uint8_t>& out, uint16_t w) {
    out.push_back(uint8_t(w));
    out.push_back(uint8_t(w >> 8));
}

}  // namespace

std::vector<uint8_t> PackPlayer(const std::array<uint16_t, 7>& entries,
                                const std::vector<uint8_t>& code_image) {
    std::vector<uint8_t> out;
    out.reserve(kEntryCount * 2 + code_image.size());
    for (uint16_t entry : entries) PutWord(out, entry);

    // Word k of n is keyed with n - k, so the key runs down to 1 at the last whole word. The
    // count is taken as the loader sees it: a 16-bit word count of a block under 64 KiB.
    const size_t n = code_image.size() / 2;
    for (size_t k = 0; k < n; ++k) {
        const uint16_t w = uint16_t(code_image[2 * k] | code_image[2 * k + 1] << 8);
        PutWord(out, Rotl16(uint16_t(w ^ uint16_t(n - k) ^ kScrambleKey), kScrambleRotation));
    }
    if (code_image.size() % 2 != 0) out.push_back(code_image.back());  // an odd byte as is
    return out;
}

const std::vector<uint8_t>& PlayerCodeImage() {
    static const std::vector<uint8_t> image(kPlayerBinary, kPlayerBinary + kPlayerBinarySize);
    return image;
}

std::array<uint16_t, 7> PlayerEntries() {
    const std::vector<uint8_t>& image = PlayerCodeImage();
    if (image.size() < kEntryCount * 2) {
        throw std::logic_error("the player image built in is too short for its entry table");
    }
    std::array<uint16_t, 7> entries{};
    for (size_t i = 0; i < kEntryCount; ++i) {
        entries[i] = uint16_t(image[2 * i] | image[2 * i + 1] << 8);
    }
    return entries;
}

}  // namespace assets
