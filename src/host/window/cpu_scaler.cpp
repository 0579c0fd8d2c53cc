/*
 * Scales a w x h picture of 0x00RRGGBB words into the window's surface in two separable passes:
 * each changed source row is stretched across into across_ through taps_x_, then each window row
 * blends two of those rows through taps_y_, dimmed by row_gains_ for the crt look. Layout rebuilds
 * the taps, buffers and staging surface whenever the surface, its size, the picture size or the
 * look changes; SetLook forces that by clearing surface_. shown_ keeps the source as last drawn,
 * so Draw finds the changed rectangle and redraws only the window pixels it reaches.
 */
#include "host/window/cpu_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/common/monitor_layout.h"

namespace host {

CpuScaler::~CpuScaler() {
    if (staging_ != nullptr) SDL_FreeSurface(staging_);
}

SDL_Rect CpuScaler::Draw(SDL_Window* window, const std::vector<uint32_t>& source, int w, int h,
                         bool full) {
    SDL_Rect changed{0, 0, 0, 0};
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == nullptr || surface->w <= 0 || surface->h <= 0) return changed;
    // shown_, across_ and the taps are sized for the old surface and picture, so any change lays
    // out afresh and draws everything.
    if (surface != surface_ || surface->w != surface_w_ || surface->h != surface_h_ ||
        w != shown_w_ || h != shown_h_) {
        Layout(surface, w, h);
        full = true;
    }
    // The source rectangle that changed: [x0, x1) x [y0, y1).
    int x0 = 0, y0 = 0, x1 = w, y1 = h;
    if (!full) {
        // Inverted bounds grow through the min/max below; if no row differs they stay empty and
        // the check after the loop returns.
        x0 = w, y0 = h, x1 = 0, y1 = 0;
        for (int y = 0; y < h; ++y) {
            const uint32_t* now = &source[size_t(y) * w];
            const uint32_t* was = &shown_[size_t(y) * w];
            if (std::memcmp(now, was, size_t(w) * 4) == 0) continue;
            // memcmp saw a difference in this row, so both scans stop inside it. Example: w = 320
            // with only pixels 10 to 12 changed gives first 10, last 12, so columns [10, 13).
            int first = 0, last = w - 1;
            while (now[first] == was[first]) ++first;
            while (now[last] == was[last]) --last;
            x0 = std::min(x0, first), x1 = std::max(x1, last + 1);
            y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
        }
        if (x0 >= x1) return changed;
    }
    std::copy(source.begin(), source.end(), shown_.begin());

    // The window columns and rows that blend any changed source pixel.
    auto first_reaching = [](const std::vector<Tap>& taps, int from) {
        // Taps are ordered by source position, so a binary search finds the first window column
        // whose b reaches the changed span, and the first whose a lies past it, bounding every
        // column that blends a changed pixel.
        return int(std::partition_point(taps.begin(), taps.end(),
                                        [&](const Tap& t) { return t.b < from; }) -
                   taps.begin());
    };
    auto end_reaching = [](const std::vector<Tap>& taps, int to) {
        return int(
            std::partition_point(taps.begin(), taps.end(), [&](const Tap& t) { return t.a < to; }) -
            taps.begin());
    };
    const int X0 = first_reaching(taps_x_, x0), X1 = end_reaching(taps_x_, x1);
    const int Y0 = first_reaching(taps_y_, y0), Y1 = end_reaching(taps_y_, y1);
    const int rw = rect_.w;

    // Across first: each changed source row, stretched to the window's width.
    for (int y = y0; y < y1; ++y) {
        const uint32_t* in = &source[size_t(y) * w];
        // On a partial draw, rows outside [y0, y1) keep their earlier stretch, which still holds
        // because the layout is unchanged.
        uint32_t* out = &across_[size_t(y) * rw];
        for (int X = X0; X < X1; ++X) {
            const Tap& t = taps_x_[X];
            out[X] = Blend(in[t.a], in[t.b], t.weight);
        }
    }
    // Then down, into the window's buffer.
    SDL_Surface* target = staging_ != nullptr ? staging_ : surface;
    if (target->format->BytesPerPixel != 4) return changed;  // no buffer to draw in
    if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return changed;
    // A full draw blacks out the whole target first, so the borders around rect_ are cleared.
    if (full) SDL_FillRect(target, nullptr, 0);
    for (int Y = Y0; Y < Y1; ++Y) {
        const Tap& t = taps_y_[Y];
        const uint32_t* upper = &across_[size_t(t.a) * rw];
        const uint32_t* lower = &across_[size_t(t.b) * rw];
        auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target->pixels) +
                                                size_t(rect_.y + Y) * target->pitch) +
                    rect_.x;
        if (row_gains_.empty()) {
            for (int X = X0; X < X1; ++X) out[X] = Blend(upper[X], lower[X], t.weight);
        } else {
            const uint32_t gain = row_gains_[size_t(Y)];
            for (int X = X0; X < X1; ++X) out[X] = Dim(Blend(upper[X], lower[X], t.weight), gain);
        }
    }
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
    changed = full ? SDL_Rect{0, 0, surface->w, surface->h}
                   : SDL_Rect{rect_.x + X0, rect_.y + Y0, X1 - X0, Y1 - Y0};
    if (staging_ != nullptr) {
        SDL_Rect area = changed;
        // SDL_BlitSurface writes the clipped rectangle back into its destination rect, hence the
        // copy that keeps `changed` as returned.
        SDL_BlitSurface(staging_, &area, surface, &area);
    }
    return changed;
}

std::vector<CpuScaler::Tap> CpuScaler::Taps(int out, int source, int k) {
    std::vector<Tap> taps(size_t(std::max(out, 0)));
    const int enlarged = source * k;
    for (int i = 0; i < out; ++i) {
        // u is the centre of window pixel i in the enlarged picture. Example: 320 source pixels, k
        // = 2, out = 960: i = 2 gives u = 1.1667, left 1, weight 43; a = 1 / 2 = 0, b = 2 / 2 = 1.
        double u = (i + 0.5) * enlarged / out - 0.5;
        int left = int(std::floor(u));
        int weight = int(std::lround((u - left) * 256));
        // Clamping pins the edge columns to the edge pixel; when both enlarged neighbours come
        // from one source pixel the weight drops to 0 and the pixel is copied unblended.
        int a = std::clamp(left, 0, enlarged - 1) / k;
        int b = std::clamp(left + 1, 0, enlarged - 1) / k;
        taps[size_t(i)] = {uint16_t(a), uint16_t(b), uint16_t(a == b ? 0 : weight)};
    }
    return taps;
}

void CpuScaler::SetLook(Look look) {
    if (look == look_) return;
    look_ = look;
    surface_ = nullptr;  // lay out afresh
}

uint32_t CpuScaler::Dim(uint32_t p, uint32_t gain) {
    if (gain >= 256) return p;
    // Red and blue are scaled together, 16 bits apart, and green alone; gain 256 or more returns
    // the pixel as it is.
    return ((p & 0xFF00FF) * gain >> 8 & 0xFF00FF) | ((p & 0x00FF00) * gain >> 8 & 0x00FF00);
}

uint32_t CpuScaler::Blend(uint32_t a, uint32_t b, uint32_t weight) {
    if (weight == 0) return a;
    uint32_t keep = 256 - weight;
    // The two channels sit 16 bits apart, so 0xFF times 256 never spills between them. Example:
    // black and white at weight 128 give 0x7F7F7F.
    uint32_t red_blue = ((a & 0xFF00FF) * keep + (b & 0xFF00FF) * weight) >> 8 & 0xFF00FF;
    uint32_t green = ((a & 0x00FF00) * keep + (b & 0x00FF00) * weight) >> 8 & 0x00FF00;
    return red_blue | green;
}

void CpuScaler::Layout(SDL_Surface* surface, int w, int h) {
    surface_ = surface;
    surface_w_ = surface->w;
    surface_h_ = surface->h;
    shown_w_ = w;
    shown_h_ = h;
    shown_.assign(size_t(w) * h, 0);
    const Rect fit = LookArea(look_, surface->w, surface->h);
    rect_ = SDL_Rect{fit.x, fit.y, fit.w, fit.h};
    if (look_ == Look::kCrt) {
        row_gains_ = ScanlineGains(rect_.h, h);
    } else {
        row_gains_.clear();
    }
    // The whole multiples per axis that Taps enlarges by before sampling down to rect_.
    const WholeScale k = WholeMultiple(rect_.w, rect_.h, w, h);
    taps_x_ = Taps(rect_.w, w, k.x);
    taps_y_ = Taps(rect_.h, h, k.y);
    across_.assign(size_t(h) * rect_.w, 0);
    // The window's buffer is normally 0x00RRGGBB words already; if not, draw beside it
    // and let SDL convert.
    const SDL_PixelFormat* f = surface->format;
    // Direct only when the surface words are already 0x00RRGGBB; otherwise a same-size XRGB8888
    // staging surface is made afresh with each layout.
    bool direct = f->BytesPerPixel == 4 && f->Rmask == 0xFF0000 && f->Gmask == 0x00FF00 &&
                  f->Bmask == 0x0000FF;
    if (staging_ != nullptr) SDL_FreeSurface(staging_);
    staging_ = direct ? nullptr
                      : SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32,
                                                       SDL_PIXELFORMAT_XRGB8888);
}

}  // namespace host
