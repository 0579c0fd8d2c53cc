#include "host/window/looks.h"

#include <algorithm>
#include <cmath>

namespace host {

namespace {

constexpr const char* kNames[] = {"sharp", "integer", "crt"};

// How dark the gap between two sweeps gets (a fraction of the light), and the glow's
// strength: a quarter of the neighbours' light, of the room a colour has left (255 - c),
// as a shift: blur * (255 - c) / 1024.
constexpr double kScanlineDepth = 0.4;
constexpr int kGlowShift = 10;

}  // namespace

const char* LookName(Look look) {
    return kNames[int(look)];
}

std::optional<Look> LookNamed(std::string_view name) {
    for (int i = 0; i < 3; ++i) {
        if (name == kNames[i]) return Look(i);
    }
    return std::nullopt;
}

Look NextLook(Look look) {
    return Look((int(look) + 1) % 3);
}

Rect LookArea(Look look, int width, int height) {
    if (look == Look::kInteger) {
        // A window smaller than one frame (fullscreen on a tiny display) gets the sharp area.
        const Rect frames = FitWholeFrames(width, height);
        if (frames.w <= width && frames.h <= height) return frames;
    }
    return FitFourThree(width, height);
}

void AddGlow(const std::vector<uint32_t>& in, int w, int h, std::vector<uint32_t>& out) {
    out.resize(size_t(w) * h);
    if (w <= 0 || h <= 0) return;
    // Across first, [1 2 1], the two lanes of red and blue side by side in one word and
    // green in another: at most 4 * 255 each, so nothing spills between lanes. Three rows
    // of that at a time are all the pass down needs.
    thread_local std::vector<uint32_t> across;
    across.resize(size_t(w) * 2 * 3);
    auto row_across = [&](int y) {
        uint32_t* rb = &across[size_t(y % 3) * w * 2];
        uint32_t* g = rb + w;
        const uint32_t* row = &in[size_t(y) * w];
        for (int x = 0; x < w; ++x) {
            uint32_t l = row[x > 0 ? x - 1 : 0], c = row[x], r = row[x + 1 < w ? x + 1 : x];
            rb[x] = (l & 0xFF00FF) + 2 * (c & 0xFF00FF) + (r & 0xFF00FF);
            g[x] = (l & 0xFF00) + 2 * (c & 0xFF00) + (r & 0xFF00);
        }
    };
    row_across(0);
    if (h > 1) row_across(1);
    // Then down, [1 2 1] again (16 * 255 at most a lane), and screened over the picture:
    // light added where there is room for it, so nothing saturates.
    for (int y = 0; y < h; ++y) {
        if (y + 1 < h && y >= 1) row_across(y + 1);
        const uint32_t* up_rb = &across[size_t((y > 0 ? y - 1 : 0) % 3) * w * 2];
        const uint32_t* mid_rb = &across[size_t(y % 3) * w * 2];
        const uint32_t* down_rb = &across[size_t((y + 1 < h ? y + 1 : y) % 3) * w * 2];
        const uint32_t* picture = &in[size_t(y) * w];
        uint32_t* shaded = &out[size_t(y) * w];
        for (int x = 0; x < w; ++x) {
            const uint32_t sum_rb = up_rb[x] + 2 * mid_rb[x] + down_rb[x];
            const uint32_t sum_g = up_rb[w + x] + 2 * mid_rb[w + x] + down_rb[w + x];
            const uint32_t p = picture[x];
            if ((sum_rb | sum_g) == 0) {  // dark all around: nothing to add
                shaded[x] = p;
                continue;
            }
            const uint32_t blur_r = sum_rb >> 20 & 0xFF, blur_g = sum_g >> 12 & 0xFF,
                           blur_b = sum_rb >> 4 & 0xFF;
            uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
            r += blur_r * (255 - r) >> kGlowShift;
            g += blur_g * (255 - g) >> kGlowShift;
            b += blur_b * (255 - b) >> kGlowShift;
            shaded[x] = r << 16 | g << 8 | b;
        }
    }
}

std::vector<uint16_t> ScanlineGains(int area_h, int source_h) {
    std::vector<uint16_t> gains(size_t(std::max(area_h, 0)), 256);
    if (area_h <= 0 || source_h <= 0) return gains;
    const double rows_per_line = double(area_h) / source_h;
    const double depth = kScanlineDepth * std::clamp((rows_per_line - 1.5) / 1.5, 0.0, 1.0);
    if (depth <= 0) return gains;
    constexpr int kSamples = 8;  // each window row averages the beam's profile over itself
    constexpr double kPi = 3.14159265358979323846;
    for (int y = 0; y < area_h; ++y) {
        double light = 0;
        for (int s = 0; s < kSamples; ++s) {
            double v = (y + (s + 0.5) / kSamples) / rows_per_line;
            double phase = v - std::floor(v);  // 0 and 1 at the gaps, 0.5 mid-sweep
            double edge = std::cos(kPi * phase);
            light += 1.0 - depth * edge * edge;
        }
        gains[size_t(y)] = uint16_t(std::lround(light / kSamples * 256));
    }
    return gains;
}

}  // namespace host
