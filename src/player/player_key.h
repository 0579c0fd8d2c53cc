// The player code file's scrambling: each 16-bit word w of the code image at word index k
// (of n whole words) is stored as rol(w ^ (n - k) ^ kScrambleKey, kScrambleRotation), and
// the loader undoes it with ror(stored, kScrambleRotation) ^ (n - k) ^ kScrambleKey.
// The loader and the tool that makes the file share these two constants.
#pragma once

#include <cstdint>

constexpr unsigned kScrambleRotation = 5;  // 1 to 15
constexpr uint16_t kScrambleKey = 0x6D3B;
