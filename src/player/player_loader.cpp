// The player loader. The player's code lives in "GRIMVAUL.003": seven little-endian entry
// offsets, then the code image, scrambled word by word. LoadPlayer takes the whole heap as one
// 40000-byte block (so the block starts at offset 0 of its segment, which the entry addresses
// and the descrambling rely on), reads the file into it and undoes the scrambling in place.
//
// The header and code reads carry no check of their own: a short or failed read stays
// pending in the run-time and surfaces at the checked close.
#include <cstdint>
#include <string>

#include "player/player.h"
#include "player/player_key.h"
#include "runtime/runtime.h"

#include "runtime/show_guard.h"

bool PlayerLoaded = false;
uint16_t PlayerBlock = 0;
uint16_t PlayerCodeSize = 0;
FarAddress PlayerEntries[7] = {};

namespace {
constexpr uint16_t kPlayerModule = 0x0002;

uint16_t RotateRight(uint16_t w, unsigned bits) {
    return uint16_t((w >> bits) | (w << (16 - bits)));
}
}  // namespace

void ResetPlayerData() {
    PlayerLoaded = false;
    PlayerBlock = 0;
    PlayerCodeSize = 0;
    for (FarAddress& entry : PlayerEntries) entry = {0, 0};
    ModuleError = 0;
}

void DescramblePlayerCode(uint16_t segment, uint16_t code_size) {
    const uint16_t n = code_size / 2;  // an odd last byte stays as read
    for (uint16_t k = 0; k < n; ++k) {
        uint16_t offset = uint16_t(2 * k);
        uint16_t w = PeekWord(segment, offset);
        PokeWord(segment, offset,
                 uint16_t(RotateRight(w, kScrambleRotation) ^ uint16_t(n - k) ^ kScrambleKey));
    }
}

void LoadPlayer(const std::string& path) {
    const std::string name = path.substr(0, 255);
    if (PlayerLoaded) return;
    PlayerBlock = AllocateBlock(kPlayerBlockBytes, {kPlayerModule, 0x0001});
    FileRecord file;
    OpenForReading(file, name, 1);
    FatalIoCheck({kPlayerModule, 0x0002});
    for (FarAddress& entry : PlayerEntries) {
        uint8_t word[2] = {0, 0};
        ReadBlock(file, word, 2, nullptr);
        entry = {PlayerBlock, uint16_t(word[0] | word[1] << 8)};
    }
    ReadBlockFar(file, PlayerBlock, 0, uint16_t(kPlayerBlockBytes), &PlayerCodeSize);
    DescramblePlayerCode(PlayerBlock, PlayerCodeSize);
    CloseFile(file);
    FatalIoCheck({kPlayerModule, 0x0003});
    PlayerLoaded = true;
}

void UnloadPlayer() {
    FreeBlock(PlayerBlock, kPlayerBlockBytes, {kPlayerModule, 0x0004});
    PlayerLoaded = false;
}
