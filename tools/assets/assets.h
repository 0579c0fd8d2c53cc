// dentro-assets: the data files that the show reads, made from code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace assets {

constexpr size_t kFirstPictureBytes = 64000;
constexpr size_t kSecondPictureBytes = 34000;
constexpr uint8_t kFirstFadeIndex = 7;
constexpr uint8_t kSecondFadeIndex = 249;

// The palette the pictures are shown in: the plasma's ramp as the DAC shows it, 6-bit values.
struct Rgb6 {
    uint8_t r, g, b;
};
std::array<Rgb6, 256> ShowPalette();

// grimvaul.001 and grimvaul.002: raw palette-index bytes. Byte k (from 0) lands at screen
// offset k + 1, so a picture is authored one pixel to the left of where it shows.
std::vector<uint8_t> MakeFirstPicture();
std::vector<uint8_t> MakeSecondPicture();

// A user's own 320-wide PNG mapped onto ShowPalette() with dithering; pixels of `fade_rgb`
// (8-bit components) become `fade_index`. Throws std::runtime_error with a message on bad input.
std::vector<uint8_t> ConvertPicture(const std::string& png_path, size_t bytes, uint8_t fade_index,
                                    const std::array<uint8_t, 3>& fade_rgb);

// GRIMVaul.004: the show's music, a 4-channel "M.K." module.
std::vector<uint8_t> ComposeModule();

// GRIMVAUL.003: seven entry offsets (little-endian words), then the code image scrambled with
// the loader's key.
std::vector<uint8_t> PackPlayer(const std::array<uint16_t, 7>& entries,
                                const std::vector<uint8_t>& code_image);

// The player's code image as assembled at build time, and its entry offsets.
const std::vector<uint8_t>& PlayerCodeImage();
std::array<uint16_t, 7> PlayerEntries();

}  // namespace assets
