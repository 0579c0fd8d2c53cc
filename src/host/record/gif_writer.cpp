#include "host/record/gif_writer.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {

GifWriter::~GifWriter() {
    if (gif_ != nullptr) {
        int error = 0;
        EGifCloseFile(gif_, &error);
    }
}

bool GifWriter::Open(const std::string& path, int width, int height, std::string& error,
                     uint64_t min_delay_us) {
    min_delay_us_ = std::max(min_delay_us, kMinimumDelayUs);
    // Opened here rather than by giflib, which would make the file readable by its owner only.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    int code = 0;
    gif_ = EGifOpenFileHandle(fd, &code);
    if (gif_ == nullptr) {
        ::close(fd);
        error = path + ": " + GifErrorString(code);
        return false;
    }
    width_ = width;
    height_ = height;
    EGifSetGifVersion(gif_, true);
    if (EGifPutScreenDesc(gif_, width, height, 8, 0, nullptr) == GIF_ERROR) {
        error = path + ": " + GifErrorString(gif_->Error);
        return false;
    }
    // Loop for ever (the NETSCAPE2.0 application extension).
    const unsigned char app[] = "NETSCAPE2.0";
    const unsigned char loop[] = {1, 0, 0};
    EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif_, 11, app);
    EGifPutExtensionBlock(gif_, 3, loop);
    EGifPutExtensionTrailer(gif_);
    return true;
}

bool GifWriter::Emit(const IndexedFrame& frame, uint64_t delay_cs) {
    // The rectangle whose colours differ from what is shown. Colours, not indices: a fade
    // changes one palette entry, and only the pixels of that entry need drawing again (the
    // frame's own colour table applies to its rectangle alone; the rest keeps its colours).
    int left = 0, top = 0, right = width_ - 1, bottom = height_ - 1;
    if (have_shown_) {
        left = width_, top = height_, right = -1, bottom = -1;
        for (int y = 0; y < height_; ++y) {
            const uint8_t* a = &frame.pixels[size_t(y) * width_];
            const uint8_t* b = &shown_.pixels[size_t(y) * width_];
            for (int x = 0; x < width_; ++x) {
                if (frame.palette[a[x]] != shown_.palette[b[x]]) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
            }
        }
        if (right < 0) left = top = right = bottom = 0;  // nothing changed: one pixel
    }
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.DelayTime = int(std::min<uint64_t>(delay_cs, 65535));
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    size_t length = EGifGCBToExtension(&control, extension);
    EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, int(length), extension);

    GifColorType colors[256];
    for (int i = 0; i < 256; ++i) {
        colors[i].Red = GifByteType(frame.palette[i] >> 16);
        colors[i].Green = GifByteType(frame.palette[i] >> 8);
        colors[i].Blue = GifByteType(frame.palette[i]);
    }
    ColorMapObject* map = GifMakeMapObject(256, colors);
    int w = right - left + 1, h = bottom - top + 1;
    bool ok = EGifPutImageDesc(gif_, left, top, w, h, false, map) != GIF_ERROR;
    GifFreeMapObject(map);
    std::vector<GifPixelType> line(static_cast<size_t>(w), 0);
    for (int y = top; ok && y <= bottom; ++y) {
        std::copy_n(&frame.pixels[size_t(y) * width_ + left], w, line.begin());
        ok = EGifPutLine(gif_, line.data(), w) != GIF_ERROR;
    }
    shown_ = frame;
    have_shown_ = true;
    ++frames_written_;
    return ok;
}

void GifWriter::EmitPending(uint64_t until_us) {
    if (!have_pending_) return;
    // Delays add up to the time that has passed, rounded once: the error does not pile up.
    uint64_t total_cs = (until_us - first_start_us_ + 5000) / 10000;
    uint64_t delay = total_cs > emitted_cs_ ? total_cs - emitted_cs_ : 0;
    if (!Emit(pending_, delay)) failed_ = true;
    emitted_cs_ += delay;
    have_pending_ = false;
}

void GifWriter::Frame(const IndexedFrame& frame, uint64_t t_us) {
    if (gif_ == nullptr) return;
    if (have_pending_) {
        if (frame == pending_) {  // nothing new: the pending frame just lasts longer
            have_latest_ = false;
            return;
        }
        // Too soon for a frame of its own: it is dropped, and whatever the screen holds at the
        // next call after the minimum delay becomes the next frame.
        if (t_us - pending_start_us_ < min_delay_us_) {
            latest_ = frame;
            have_latest_ = true;
            return;
        }
        EmitPending(t_us);
    } else if (frames_written_ == 0) {
        first_start_us_ = t_us;
    } else if (have_shown_ && frame == shown_) {
        return;
    }
    pending_ = frame;
    pending_start_us_ = t_us;
    have_pending_ = true;
    have_latest_ = false;
}

bool GifWriter::Finish(uint64_t t_us, uint64_t hold_us, std::string& error) {
    if (gif_ == nullptr) return true;
    // The screen as it was left is the one that stays, even if it came too soon after the
    // frame before.
    if (have_latest_) pending_ = latest_;
    EmitPending(std::max(t_us, pending_start_us_) + hold_us);
    int code = 0;
    bool ok = EGifCloseFile(gif_, &code) != GIF_ERROR && !failed_;
    gif_ = nullptr;
    if (!ok) error = std::string("writing the GIF failed: ") + GifErrorString(code);
    return ok;
}

}  // namespace host
