// The music player interface: loading the external player's code (scrambled in its file)
// into one heap block, and calling its entry points under guards.
#pragma once

#include <cstdint>
#include <string>

struct FarAddress {
    uint16_t segment;
    uint16_t offset;
};

// --- the loader ---
extern bool PlayerLoaded;
extern uint16_t PlayerBlock;  // segment of the 40000-byte block; the code starts at offset 0
extern uint16_t PlayerCodeSize;
extern FarAddress PlayerEntries[7];

constexpr uint32_t kPlayerBlockBytes = 40000;

void ResetPlayerData();
void LoadPlayer(const std::string& path);
void UnloadPlayer();
// Undoes the scrambling of the first `code_size` bytes at segment:0.
void DescramblePlayerCode(uint16_t segment, uint16_t code_size);

// --- control ---
extern uint16_t ModuleError;
// Offset of ModuleNameBuffer in the show's data segment: a length byte, then the name and NUL.
constexpr uint16_t kModuleNameBufferOffset = 0x0100;

void PlayerCall0();
void PlayerCall1();
void PlayerLoadModule(const std::string& name);
void PlayerCall3();
void PlayerCall4();
void PlayerCall5();
void StartMusic();
void StopMusic();
