#include "host/window_looks.h"

#include <algorithm>
#include <cmath>

namespace host {

namespace {

constexpr const char* kNames[] = {"sharp", "integer", "crt"};

// How dark the gap between two sweeps gets (a fraction of the light), and the glow's
// strength out of 256.
constexpr double kScanlineDepth = 0.4;
constexpr uint32_t kGlow256 = 64;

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
    // green in another: at most 4 * 255 each, so nothing spills between lanes.
    std::vector<uint32_t> rb(size_t(w) * h), g(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = &in[size_t(y) * w];
        for (int x = 0; x < w; ++x) {
            uint32_t l = row[std::max(x - 1, 0)], c = row[x], r = row[std::min(x + 1, w - 1)];
            rb[size_t(y) * w + x] = (l & 0xFF00FF) + 2 * (c & 0xFF00FF) + (r & 0xFF00FF);
            g[size_t(y) * w + x] = (l & 0xFF00) + 2 * (c & 0xFF00) + (r & 0xFF00);
        }
    }
    // Then down, [1 2 1] again (16 * 255 at most a lane), and screened over the picture:
    // light added where there is room for it, so nothing saturates.
    for (int y = 0; y < h; ++y) {
        const size_t up = size_t(std::max(y - 1, 0)) * w, mid = size_t(y) * w,
                     down = size_t(std::min(y + 1, h - 1)) * w;
        for (int x = 0; x < w; ++x) {
            uint32_t sum_rb = rb[up + x] + 2 * rb[mid + x] + rb[down + x];
            uint32_t sum_g = g[up + x] + 2 * g[mid + x] + g[down + x];
            uint32_t blur[3] = {sum_rb >> 20 & 0xFF, sum_g >> 12 & 0xFF, sum_rb >> 4 & 0xFF};
            uint32_t p = in[mid + x];
            uint32_t c[3] = {p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF};
            for (int k = 0; k < 3; ++k) c[k] += (blur[k] * kGlow256 * (255 - c[k])) / (256 * 255);
            out[mid + x] = c[0] << 16 | c[1] << 8 | c[2];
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
