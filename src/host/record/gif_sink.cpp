// The show as an animated GIF on the 4:3 canvas, each frame with the DAC's own colours, so
// mode 13h is stored without loss. Only --from to --to goes in.
#include "host/record/gif_writer.h"
#include "host/record/sink.h"
#include "host/screen/canvas.h"
#include "host/screen/watcher.h"

namespace host {

namespace {

class GifSink : public RecordSink {
  public:
    explicit GifSink(const RecordOptions& options) : options_(options) {}
    bool Open(std::string& error) {
        uint64_t min_delay_us = GifWriter::kMinimumDelayUs;
        if (options_.gif_fps > 0) {
            min_delay_us = std::max<uint64_t>(min_delay_us, 1000000 / uint64_t(options_.gif_fps));
        }
        return gif_.Open(options_.gif_path, kFrameWidth * options_.scale,
                         kFrameHeight * options_.scale, error, min_delay_us);
    }

    void OnScreen(const machine::Machine& pc, When) override {
        uint64_t now = pc.NowUs();
        if (now < options_.from_ms * 1000 || (options_.to_ms && now >= *options_.to_ms * 1000)) {
            return;
        }
        // The writer merges a frame equal to the last, but is told of each refresh.
        if (watcher_.Changed(pc)) canvas_ = ComposeCanvas(pc, options_.scale);
        gif_.Frame(canvas_, now);
    }

    bool Finish(const machine::Machine& pc, std::string& error) override {
        uint64_t end = pc.NowUs();
        bool to_the_end = !options_.to_ms || *options_.to_ms * 1000 > end;
        if (!to_the_end) end = *options_.to_ms * 1000;
        return gif_.Finish(end, to_the_end ? kFinalHoldUs : 0, error);
    }
    bool Failed() const override { return gif_.Failed(); }
    void Report(RecordResult& result) const override { result.gif_frames = FramesWritten(); }
    uint64_t FramesWritten() const override { return gif_.FramesWritten(); }

  private:
    const RecordOptions& options_;
    GifWriter gif_;
    ScreenWatcher watcher_;  // the screen as last composed
    IndexedFrame canvas_;
};

}  // namespace

std::unique_ptr<RecordSink> MakeGifSink(const RecordOptions& options, const machine::Machine&,
                                        std::string& error) {
    if (options.gif_path.empty()) return nullptr;
    auto sink = std::make_unique<GifSink>(options);
    if (!sink->Open(error)) return nullptr;
    return sink;
}

}  // namespace host
