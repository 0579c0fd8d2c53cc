// The window host's drawing: the machine's screen into pixels in the look, and those onto the
// window through SDL's renderer. (The CPU scaler draws for itself; see Present.)
#include <SDL.h>

#include <algorithm>

#include "host/common/monitor_layout.h"
#include "host/screen/render.h"
#include "host/window/cpu_scaler.h"
#include "host/window/host.h"

namespace host {

namespace {

// An image as 0x00RRGGBB words: the renderers' own format, and the CPU scaler's, so that
// scaling is a matter of words with no conversion on the way.
void ToPixels(const RgbImage& image, std::vector<uint32_t>& pixels) {
    pixels.resize(size_t(image.width) * image.height);
    const uint8_t* rgb = image.rgb.data();
    for (uint32_t& p : pixels) {
        p = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
        rgb += 3;
    }
}

}  // namespace

bool WindowHost::Upload(const machine::Machine& m) {
    const bool graphics = m.GetVga().InGraphicsMode();
    const bool switched = graphics != graphics_shown_;
    graphics_shown_ = graphics;
    const bool cursor_on = !graphics && CursorOn(m);
    if (!watcher_.Changed(m, cursor_on)) return switched;
    if (graphics) {
        ToPixels(RenderGraphics(m.GetVga()), graphics_picture_);
    } else {
        ToPixels(RenderText(m.GetText(), cursor_on), text_picture_);
    }
    Shade(graphics);
    (graphics ? graphics_valid_ : text_valid_) = true;
    return true;
}

void WindowHost::Shade(bool graphics) {
    const std::vector<uint32_t>& picture = graphics ? graphics_picture_ : text_picture_;
    std::vector<uint32_t>& pixels = graphics ? graphics_pixels_ : text_pixels_;
    if (look_ == Look::kCrt) {
        AddGlow(picture, PictureWidth(graphics), PictureHeight(graphics), pixels);
    } else {
        pixels = picture;
    }
    if (renderer_ != nullptr) UpdateTexture(graphics ? graphics_texture_ : text_texture_, pixels);
}

void WindowHost::SetLook(Look look) {
    look_ = look;
    if (scaler_ != nullptr) scaler_->SetLook(look);
    if (graphics_valid_) Shade(true);
    if (text_valid_) Shade(false);
    unpresented_ = redraw_ = true;
}

void WindowHost::UpdateTexture(SDL_Texture* texture, const std::vector<uint32_t>& pixels) {
    int w = 0;
    SDL_QueryTexture(texture, nullptr, nullptr, &w, nullptr);
    SDL_UpdateTexture(texture, nullptr, pixels.data(), w * 4);
}

SDL_Rect WindowHost::BlankWindow() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return SDL_Rect{0, 0, 0, 0};
    SDL_FillRect(surface, nullptr, 0);
    return SDL_Rect{0, 0, surface->w, surface->h};
}

void WindowHost::DrawScanlines(const SDL_Rect& area, int source_h) {
    // One texel a window row, each the row's brightness, multiplied into what is there.
    if (scanlines_ == nullptr || scanlines_h_ != area.h || scanlines_source_h_ != source_h) {
        if (scanlines_ != nullptr) SDL_DestroyTexture(scanlines_);
        scanlines_h_ = scanlines_source_h_ = 0;
        scanlines_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                       SDL_TEXTUREACCESS_STATIC, 1, area.h);
        if (scanlines_ == nullptr) return;
        std::vector<uint32_t> texels;
        for (uint16_t gain : ScanlineGains(area.h, source_h)) {
            uint32_t level = std::min<uint32_t>(gain, 255);
            texels.push_back(0xFF000000 | level << 16 | level << 8 | level);
        }
        SDL_UpdateTexture(scanlines_, nullptr, texels.data(), 4);
        SDL_SetTextureBlendMode(scanlines_, SDL_BLENDMODE_MOD);
        SDL_SetTextureScaleMode(scanlines_, SDL_ScaleModeNearest);
        scanlines_h_ = area.h;
        scanlines_source_h_ = source_h;
    }
    SDL_RenderCopy(renderer_, scanlines_, nullptr, &area);
}

void WindowHost::Compose() {
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (!(graphics_shown_ ? graphics_valid_ : text_valid_)) return;
    SDL_Texture* source = graphics_shown_ ? graphics_texture_ : text_texture_;
    const int source_w = PictureWidth(graphics_shown_);
    const int source_h = PictureHeight(graphics_shown_);
    int out_w = 0, out_h = 0;
    if (SDL_GetRendererOutputSize(renderer_, &out_w, &out_h) != 0 || out_w <= 0 || out_h <= 0) {
        return;
    }
    const Rect fit = LookArea(look_, out_w, out_h);
    const SDL_Rect rect{fit.x, fit.y, fit.w, fit.h};
    if (!targets_) {
        SDL_RenderCopy(renderer_, source, nullptr, &rect);
        if (look_ == Look::kCrt) DrawScanlines(rect, source_h);
        return;
    }
    // Step one: whole pixels, each axis to the largest multiple that fits the rectangle
    // (320 x 200 in a 1280 x 960 rectangle becomes 1280 x 800, 720 x 400 becomes 720 x 800).
    // Step two: the last stretch to 4:3, linear, so no row or column is doubled unevenly.
    const WholeScale k =
        WholeMultiple(rect.w, rect.h, source_w, source_h, max_texture_w_, max_texture_h_);
    const int kx = k.x, ky = k.y;
    if (scaled_ == nullptr || scaled_w_ != kx * source_w || scaled_h_ != ky * source_h) {
        if (scaled_ != nullptr) SDL_DestroyTexture(scaled_);
        scaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                    kx * source_w, ky * source_h);
        if (scaled_ == nullptr) {
            scaled_w_ = scaled_h_ = 0;
            SDL_RenderCopy(renderer_, source, nullptr, &rect);
            if (look_ == Look::kCrt) DrawScanlines(rect, source_h);
            return;
        }
        SDL_SetTextureScaleMode(scaled_, SDL_ScaleModeLinear);
        scaled_w_ = kx * source_w;
        scaled_h_ = ky * source_h;
    }
    SDL_SetRenderTarget(renderer_, scaled_);
    SDL_RenderCopy(renderer_, source, nullptr, nullptr);
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_RenderCopy(renderer_, scaled_, nullptr, &rect);
    if (look_ == Look::kCrt) DrawScanlines(rect, source_h);
}

}  // namespace host
