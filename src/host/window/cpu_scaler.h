// Sharp scaling on the CPU, for displays without a GPU.
//
// Both scaling steps (see monitor_layout.h) folded into one pass, where SDL's renderers (or a
// GPU emulated on the CPU) would spend several times as long. A window pixel is the linear
// blend, at its centre, of the picture enlarged by whole pixels, so a blend of at most two
// source pixels each way; the taps say which and how much. Only the part of the picture that
// changed is drawn again, and only that part is sent to the window. The look (looks.h)
// says where the picture goes, and for the crt look each window row's scanline brightness,
// which the pass multiplies in on the way down.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "host/window/looks.h"

namespace host {

class CpuScaler {
  public:
    CpuScaler() = default;
    ~CpuScaler();
    CpuScaler(const CpuScaler&) = delete;
    CpuScaler& operator=(const CpuScaler&) = delete;

    // Draws `source` (w x h pixels, 0x00RRGGBB) into the window's buffer and returns the
    // part of the window that changed (empty when nothing did). `full` draws all of it.
    SDL_Rect Draw(SDL_Window* window, const std::vector<uint32_t>& source, int w, int h, bool full);
    // The next Draw lays the picture out for `look` (and draws all of it).
    void SetLook(Look look);

  private:
    struct Tap {
        uint16_t a, b;    // source pixels
        uint16_t weight;  // of b, out of 256
    };

    // Window pixel i of `out` samples the picture enlarged k times at its centre.
    static std::vector<Tap> Taps(int out, int source, int k);
    static uint32_t Blend(uint32_t a, uint32_t b, uint32_t weight);
    static uint32_t Dim(uint32_t p, uint32_t gain);
    void Layout(SDL_Surface* surface, int w, int h);

    Look look_ = Look::kSharp;
    std::vector<uint16_t> row_gains_;  // crt: each row's brightness out of 256, else empty
    SDL_Surface* surface_ = nullptr;
    int surface_w_ = 0, surface_h_ = 0;
    std::vector<uint32_t> shown_;  // the source as last drawn
    int shown_w_ = 0, shown_h_ = 0;
    SDL_Rect rect_{};
    std::vector<Tap> taps_x_, taps_y_;
    std::vector<uint32_t> across_;  // each source row stretched across: h x rect_.w
    SDL_Surface* staging_ = nullptr;
};

}  // namespace host
