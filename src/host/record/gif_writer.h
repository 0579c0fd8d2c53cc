// An animated GIF of the show, written as it plays. Each frame is palette indices on a fixed
// canvas with its own 256-colour table (the DAC as it stood), so mode 13h frames are stored
// without loss. Only the rectangle whose colours changed is stored.
//
// Timing comes from the machine's clock. GIF counts delays in hundredths of a second; the
// rounding error is carried from frame to frame so that the total time is exact. A change
// that comes less than two hundredths after the frame before waits for the next frame,
// because browsers stretch shorter delays to a tenth of a second and the animation would
// crawl (the plasma's 70 frames a second become 50).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/screen/picture.h"

struct GifFileType;

namespace host {

class GifWriter {
  public:
    GifWriter() = default;
    ~GifWriter();
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    // min_delay_us: the shortest a frame may last; a change that comes sooner waits for the
    // next frame (kMinimumDelayUs at least).
    bool Open(const std::string& path, int width, int height, std::string& error,
              uint64_t min_delay_us = kMinimumDelayUs);
    // The picture from t_us on (machine time). A frame equal to the last one is merged into it.
    void Frame(const IndexedFrame& frame, uint64_t t_us);
    // Ends the last frame at t_us, shown hold_us longer, and closes the file.
    bool Finish(uint64_t t_us, uint64_t hold_us, std::string& error);
    uint64_t FramesWritten() const { return frames_written_; }
    // A frame could not be written (a full disk): the file will not be whole.
    bool Failed() const { return failed_; }

    static constexpr uint64_t kMinimumDelayUs = 20000;

  private:
    bool Emit(const IndexedFrame& frame, uint64_t delay_cs);
    void EmitPending(uint64_t until_us);

    GifFileType* gif_ = nullptr;
    int width_ = 0, height_ = 0;
    uint64_t min_delay_us_ = kMinimumDelayUs;
    bool have_pending_ = false;
    IndexedFrame pending_;
    uint64_t pending_start_us_ = 0;
    uint64_t first_start_us_ = 0;
    uint64_t emitted_cs_ = 0;  // sum of the delays written so far
    IndexedFrame latest_;      // a change that came too soon, not yet written
    bool have_latest_ = false;
    IndexedFrame shown_;  // what a viewer sees after the frames written so far
    bool have_shown_ = false;
    uint64_t frames_written_ = 0;
    bool failed_ = false;
};

}  // namespace host
