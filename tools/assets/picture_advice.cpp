// Advice on a converted picture. The colour check compares the picture with its mapped palette
// colours over 8 x 8 blocks (the eye averages the dither, so single pixels say little), by
// colour alone: the lightness is scaled into the palette's range on purpose.
#include "assets/picture_advice.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "assets/assets.h"
#include "assets/picture_remap.h"

namespace assets {
namespace {

// Row stride of the screen: a pixel at (x, y) is at offset y * 320 + x in the index and fade
// buffers.
constexpr int kWidth = 320;
constexpr int kBlock = 8;
// One full 320 x 200 screen; offsets at or past this lie outside the buffers.
constexpr size_t kScreenPixels = 64000;

// Blocks darker than this (OKLab lightness; sRGB 20 of 255 is about 0.15) have no colour the
// eye reads, so they neither help nor hurt: a logo on black is judged by its colours alone.
constexpr float kDarkest = 0.15f;

// Colour families by OKLab hue angle (degrees), with the greys (too little colour to have a
// hue) apart.
constexpr float kGreyChroma = 0.03f;
// A hue family whose bin covers angles from the previous entry's bound up to, but not including,
// `up_to`.
struct Hue {
    const char* name;
    float up_to;  // degrees
};
// Reds appear twice because their range wraps round 0 degrees; the last bound sits above 360 so
// every angle from atan2 lands in some entry.
constexpr Hue kHues[] = {{"reds", 45},     {"oranges", 80}, {"yellows", 120},
                         {"greens", 170},  {"cyans", 230},  {"blues", 290},
                         {"purples", 330}, {"pinks", 350},  {"reds", 360.1f}};
// Nine hue bins; index kHueBins itself is the greys' slot, so per-hue tallies need kHueBins + 1
// entries.
constexpr size_t kHueBins = std::size(kHues);

// Walks the bounds until the angle is below one. For example, 100 degrees passes 45 and 80, stops
// at 120, and gives the yellows (2). 340 gives the pinks (7). 355 runs to the last entry and is
// folded back to bin 0.
size_t HueBin(const Lab& lab) {
    if (std::hypot(lab.a, lab.b) < kGreyChroma) return kHueBins;  // the greys
    float angle = std::atan2(lab.b, lab.a) * 180.0f / float(M_PI);
    if (angle < 0) angle += 360;
    size_t bin = 0;
    while (bin + 1 < kHueBins && angle >= kHues[bin].up_to) ++bin;
    return bin == kHueBins - 1 ? 0 : bin;  // the reds on both sides of 0
}

std::string Percent(double share) {
    return std::to_string(int(std::lround(share * 100))) + " %";
}

}  // namespace

// Walks 8 x 8 blocks from the area's top-left corner, clipping the last row and column of blocks
// to the area. It averages the picture and its mapped colours over the pixels that count, and sums
// each block's colour difference overall and per hue family.
ColourVerdict CheckColours(const ColourCheck& check) {
    const RgbImage& screen = *check.screen;
    double total = 0;
    size_t blocks = 0;
    std::vector<double> by_hue(kHueBins + 1, 0.0);
    const ScreenArea& area = check.area;
    for (int by = area.y; by < area.y + area.height; by += kBlock)
        for (int bx = area.x; bx < area.x + area.width; bx += kBlock) {
            float want[3] = {0, 0, 0}, got[3] = {0, 0, 0};
            int counted = 0, pixels = 0;
            for (int y = by; y < std::min(by + kBlock, area.y + area.height); ++y)
                for (int x = bx; x < std::min(bx + kBlock, area.x + area.width); ++x) {
                    ++pixels;
                    const size_t at = size_t(y) * kWidth + x;
                    // Skips offset 0, offsets past the file's length (a file covers offsets
                    // 1..bytes), offsets off the screen, and pixels that fade.
                    if (at == 0 || at > check.bytes || at >= kScreenPixels || (*check.fading)[at])
                        continue;
                    const uint8_t* px = screen.At(x, y);
                    const auto& shown = (*check.palette)[(*check.indices)[at]];
                    for (int ch = 0; ch < 3; ++ch) {
                        want[ch] += LinearOf(px[ch]);
                        got[ch] += LinearOf(shown[ch]);
                    }
                    ++counted;
                }
            // A block with fewer than half its pixels counted is dropped: in a full block of 64,
            // 31 counted gives 62 < 64.
            if (counted == 0 || counted * 2 < pixels) continue;
            // Averaging in linear light before converting mirrors how the eye blends dithered
            // pixels.
            const Lab a = OklabOfLinear(want[0] / counted, want[1] / counted, want[2] / counted);
            const Lab b = OklabOfLinear(got[0] / counted, got[1] / counted, got[2] / counted);
            if (a.l < kDarkest) continue;  // near black: no hue to keep, nothing to say
            // Only a and b enter the error; the lightness difference is ignored.
            const double error = std::hypot(a.a - b.a, a.b - b.b);
            total += error;
            // Blocks are binned by the picture's own colour, not the mapped one.
            by_hue[HueBin(a)] += error;
            ++blocks;
        }
    ColourVerdict verdict;
    // With no block judged, both the error and the advice stay empty.
    if (blocks == 0) return verdict;
    verdict.mean_error = total / double(blocks);
    if (verdict.mean_error <= kColourErrorWarned) return verdict;

    // The hue families that lose the most, largest first, while each holds a tenth or more.
    std::vector<std::pair<double, std::string>> losers;
    for (size_t bin = 0; bin <= kHueBins; ++bin)
        if (by_hue[bin] > 0)
            losers.push_back(
                {by_hue[bin] / total, bin == kHueBins ? "greys and whites" : kHues[bin].name});
    // Reverse iterators sort by share, descending.
    std::sort(losers.rbegin(), losers.rend());
    std::vector<std::string> named;
    // Because the list is sorted, the first share under a tenth ends the list. No more than three
    // families are named.
    for (size_t i = 0; i < losers.size() && named.size() < 3 && losers[i].first >= 0.1; ++i)
        named.push_back(losers[i].second + " (" + Percent(losers[i].first) +
                        (i == 0 ? " of the difference)" : ")"));
    std::string worst;
    for (size_t i = 0; i < named.size(); ++i)
        worst += (i == 0 ? "" : i + 1 == named.size() ? " and " : ", ") + named[i];
    char numbers[80];
    std::snprintf(numbers, sizeof numbers, "%.3f on average (OKLab; above %.2f shows)",
                  verdict.mean_error, kColourErrorWarned);
    verdict.advice = std::string("the show's palette can't hold this picture's colours well: ") +
                     "after mapping they are off by " + numbers +
                     ". The palette is the plasma's blues and sea greens, so its " + worst +
                     " suffer most";
    return verdict;
}

// The share is rounded to a whole percent: 40000 of 64000 gives "63 %".
std::string FadeShareAdvice(const std::string& path, size_t fading, size_t bytes) {
    return path + ": " + std::to_string(fading) + " of its " + std::to_string(bytes) + " pixels (" +
           Percent(double(fading) / double(bytes)) +
           ") fade: more than half of the picture is black before and after its fade "
           "(a smaller --fade-tolerance or a --fade-mask picks out fewer)";
}

// Matches the output file's lowercased name against the two scenes. It returns advice on a wrong
// fade index and on a byte count that differs from what the show reads, or an empty string.
std::string PictureNameAdvice(const std::string& out_path, const PictureOptions& options) {
    std::string name = std::filesystem::path(out_path).filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    struct Scene {
        const char* file;
        const char* which;
        size_t bytes;
        uint8_t fade_index;
        const char* glow;
    };
    for (const Scene& s :
         {Scene{kFirstPictureFile, "first", kFirstPictureBytes, kFirstFadeIndex, "grey"},
          Scene{kSecondPictureFile, "second", kSecondPictureBytes, kSecondFadeIndex, "red"}}) {
        if (name != s.file) continue;
        // The message quotes the name with its original case.
        const std::string file = std::filesystem::path(out_path).filename().string();
        std::string advice;
        if (options.fade_index != s.fade_index)
            advice = file + " is the " + s.which + " picture, which fades palette entry " +
                     std::to_string(s.fade_index) + " (in " + s.glow + "), not " +
                     std::to_string(options.fade_index) +
                     ": its pixels meant to fade will not (use --fade-index " +
                     std::to_string(s.fade_index) + ")";
        // Too few bytes is a fatal error at show time; too many are only ignored, so the two cases
        // word their advice differently.
        if (options.bytes < s.bytes)
            advice += std::string(advice.empty() ? "" : "; ") + "the show reads " +
                      std::to_string(s.bytes) + " bytes of " + file + ": one of " +
                      std::to_string(options.bytes) +
                      " ends the show with run-time error 100 (use --bytes " +
                      std::to_string(s.bytes) + ")";
        else if (options.bytes > s.bytes)
            advice += std::string(advice.empty() ? "" : "; ") + "the show reads only the first " +
                      std::to_string(s.bytes) + " bytes of " + file + " (use --bytes " +
                      std::to_string(s.bytes) + ")";
        return advice;
    }
    // A name that matches neither scene gets no advice.
    return "";
}

}  // namespace assets
