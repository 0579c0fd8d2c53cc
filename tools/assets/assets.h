// dentro-assets: the data files that the show reads, made from code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace assets {

// The four data files, under the names the show opens them by.
constexpr const char* kFirstPictureFile = "grimvaul.001";
constexpr const char* kSecondPictureFile = "grimvaul.002";
constexpr const char* kPlayerFile = "GRIMVAUL.003";
constexpr const char* kModuleFile = "GRIMVaul.004";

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

// A user's own picture (PNG, JPEG, GIF, WebP or BMP) as one of the show's pictures.
//
// The picture is mapped onto the palette as it stands while it is on screen: the plasma's ramp
// less both fade entries (7 and 249, and `fade_index` if another is asked for), which only the
// pixels meant to fade may use. Which pixels fade is said by a mask (white = fades), by a colour
// with a tolerance, or both (a pixel fades when the mask marks it and its colour matches).
//
// The show is seen 4:3, so each of its 320 x 200 pixels looks 1.2 times as tall as wide. A
// picture that is scaled (--fit, --crop) is scaled so that it looks on that screen as it looks
// on the user's, in square pixels; one taken as it is keeps its pixels and looks taller.
enum class Placement {
    kAsIs,    // 320 pixels wide, one pixel a screen pixel; a taller picture shows its top rows
    kTop,     // scaled to the screen's width, in the screen's shape; its top rows
    kMiddle,  // ... its middle rows
    kBottom,  // ... its bottom rows
    kRow,     // ... from its own row `first_row` on
    kFit,     // any size, scaled in the screen's shape to fit the rows the scene shows, on black
};

struct PictureOptions {
    size_t bytes = kFirstPictureBytes;  // 64000 for grimvaul.001, 34000 for grimvaul.002
    uint8_t fade_index = kFirstFadeIndex;
    std::string fade_mask;       // a picture of the picture's size; empty: none
    bool fade_by_colour = true;  // pixels near `fade_colour` fade
    std::array<uint8_t, 3> fade_colour = {255, 255, 255};
    int fade_tolerance = 0;  // largest difference in any of R, G, B (0..255) that still fades
    Placement placement = Placement::kAsIs;
    size_t first_row = 0;  // for Placement::kRow, in the picture's own rows
};

struct ConvertedPicture {
    std::vector<uint8_t> bytes;         // the picture file, options.bytes long
    size_t fade_pixels = 0;             // bytes that are options.fade_index
    int width = 0, height = 0;          // of the picture read
    size_t rows_shown = 0;              // screen rows the scene shows (the last may be partial)
    double colour_error = 0;            // how far the mapped colours are from the picture's
    std::vector<std::string> notes;     // what the user should know: rows left out, scaling
    std::vector<std::string> warnings;  // what is probably not what the user wanted
};

// False, with what is wrong (naming the file) in `error`, on bad input.
bool ConvertPicture(const std::string& path, const PictureOptions& options,
                    ConvertedPicture& picture, std::string& error);

// A warning when `fade_index` or `bytes` are not those of the picture file that `out_path`
// names (grimvaul.001 or grimvaul.002, in any case); empty when they fit or the name is another.
std::string PictureNameAdvice(const std::string& out_path, const PictureOptions& options);

// A PNG of the picture file as it will look on the 4:3 screen, twice side by side: with its
// fade entry black (as it comes and goes) and at the top of its fade, the fading pixels
// outlined. False with what went wrong, naming the file, in `error`.
bool WritePicturePreview(const std::string& png_path, const std::vector<uint8_t>& bytes,
                         uint8_t fade_index, std::string& error);

// The screen rows a picture file of `bytes` bytes reaches: byte k shows at offset k + 1.
size_t PictureRowsShown(size_t bytes);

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
