// Putting a photo onto a palette that is little more than one blue ramp and a few sea greens:
// error diffusion in OKLab, where distances follow what the eye sees.
//
// The palette cannot show most colours at all (no greys, no reds, no whites), so what must
// survive is lightness, and hue only as far as the sea greens and blues allow. Plain RGB error
// diffusion tries to make up the missing red or white with far-apart entries side by side, which
// is the coarse checker it leaves on smooth areas; here the lightness error is carried in full
// while the colour error, which no neighbour can repay, is carried only in small part. (Tried
// beside libimagequant's remapping onto a fixed palette, which leaves smooth gradients as
// dotted fields on this palette.)
#include "assets/picture_remap.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace assets {
namespace {

float Linear(uint8_t v) {
    float c = v / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

Lab ToOklab(float r, float g, float b) {
    float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
    float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
    float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
    return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
            1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
            0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

// The palette's lightest entry is only as light as a mid grey. A picture lighter than that has
// its lightness scaled into the palette's range, so that its light areas keep their shading
// instead of all becoming the one lightest entry; one within the range is left as it is, so a
// picture drawn in the palette's own colours comes back exactly. The lightness that counts is
// that of the lightest pixels but a few, so that a stray white dot does not darken the rest.
float LightnessScale(const RemapInput& in, const std::vector<float>& lightness) {
    float lightest = 0;
    for (int i = 0; i < 256; ++i)
        if (in.usable[i]) {
            const auto& c = in.palette[i];
            lightest = std::max(lightest, ToOklab(Linear(c[0]), Linear(c[1]), Linear(c[2])).l);
        }
    if (lightness.empty()) return 1;
    std::vector<float> sorted = lightness;
    auto nearly_top = sorted.begin() + long(sorted.size() * 995 / 1000);
    std::nth_element(sorted.begin(), nearly_top, sorted.end());
    return *nearly_top > lightest ? lightest / *nearly_top : 1.0f;
}

// How much of a pixel's colour (not lightness) error its neighbours are asked to repay, and the
// most any pixel may carry: enough to mix a sea green into a blue, too little to invent a hue.
constexpr float kChromaCarried = 0.15f;
// A colour error as small as the step between neighbouring entries is repaid in full, so that a
// flat colour between two of them averages out right.
constexpr float kChromaRepaid = 0.012f;
constexpr float kLightnessLimit = 0.25f;
constexpr float kChromaLimit = 0.04f;
// Colour counts less than lightness when choosing an entry: a dark blue for a dark red is a
// better likeness than a bright one of the right hue.
constexpr float kChromaWeight = 0.5f;

std::vector<uint8_t> RemapOklab(const RemapInput& in) {
    const RgbImage& image = *in.image;
    std::array<float, 256> linear{};
    for (int v = 0; v < 256; ++v) linear[v] = Linear(uint8_t(v));
    auto lab_of = [&](const uint8_t* rgb) {
        return ToOklab(linear[rgb[0]], linear[rgb[1]], linear[rgb[2]]);
    };
    // Entries that look alike are tried once; the first usable index of each colour stands.
    std::vector<std::pair<Lab, uint8_t>> entries;
    std::map<std::array<uint8_t, 3>, bool> seen;
    for (int i = 0; i < 256; ++i)
        if (in.usable[i] && seen.emplace(in.palette[i], true).second)
            entries.push_back({lab_of(in.palette[i].data()), uint8_t(i)});
    if (entries.empty()) throw std::logic_error("no usable palette entry");

    std::vector<float> lightness;
    lightness.reserve(size_t(image.width) * image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (!(*in.fading)[size_t(y) * image.width + x])
                lightness.push_back(lab_of(image.At(x, y)).l);
    const float scale = LightnessScale(in, lightness);
    const int w = image.width;
    std::vector<uint8_t> out(size_t(w) * image.height, 0);
    std::vector<Lab> err_row(w + 2), err_next(w + 2);
    for (int y = 0; y < image.height; ++y) {
        std::fill(err_next.begin(), err_next.end(), Lab{0, 0, 0});
        // Serpentine: every other row runs right to left, so errors do not drift one way.
        const bool leftward = y % 2 == 1;
        for (int step = 0; step < w; ++step) {
            const int x = leftward ? w - 1 - step : step;
            const size_t at = size_t(y) * w + x;
            if ((*in.fading)[at]) {
                out[at] = in.fade_index;
                continue;
            }
            Lab want = lab_of(image.At(x, y));
            want.l *= scale;
            const Lab& carried = err_row[x + 1];
            want.l += std::clamp(carried.l, -kLightnessLimit, kLightnessLimit);
            want.a += std::clamp(carried.a, -kChromaLimit, kChromaLimit);
            want.b += std::clamp(carried.b, -kChromaLimit, kChromaLimit);
            const std::pair<Lab, uint8_t>* best = nullptr;
            float best_d = 0;
            for (const auto& entry : entries) {
                float dl = want.l - entry.first.l, da = want.a - entry.first.a,
                      db = want.b - entry.first.b;
                float d = dl * dl + kChromaWeight * (da * da + db * db);
                if (!best || d < best_d) best = &entry, best_d = d;
            }
            out[at] = best->second;
            auto chroma = [](float e) {
                return std::clamp(e, -kChromaRepaid, kChromaRepaid) +
                       (e - std::clamp(e, -kChromaRepaid, kChromaRepaid)) * kChromaCarried;
            };
            Lab e{want.l - best->first.l, chroma(want.a - best->first.a),
                  chroma(want.b - best->first.b)};
            const int ahead = leftward ? -1 : 1;
            auto spread = [](Lab& to, const Lab& e, float part) {
                to.l += e.l * part, to.a += e.a * part, to.b += e.b * part;
            };
            spread(err_row[x + 1 + ahead], e, 7 / 16.0f);
            spread(err_next[x + 1 - ahead], e, 3 / 16.0f);
            spread(err_next[x + 1], e, 5 / 16.0f);
            spread(err_next[x + 1 + ahead], e, 1 / 16.0f);
        }
        std::swap(err_row, err_next);
    }
    return out;
}

}  // namespace

float LinearOf(uint8_t v) {
    return Linear(v);
}

Lab OklabOfLinear(float r, float g, float b) {
    return ToOklab(r, g, b);
}

std::vector<uint8_t> Remap(const RemapInput& input) {
    return RemapOklab(input);
}

}  // namespace assets
