// PNGs of the 4:3 canvas: the screen as it is when the show reaches each --snapshot time, or
// as it is left at the end for a time the show never reached.
#include <vector>

#include "host/image_files.h"
#include "host/record_sink.h"

namespace host {

namespace {

class SnapshotSink : public RecordSink {
  public:
    explicit SnapshotSink(const RecordOptions& options)
        : options_(options), taken_(options.snapshots.size(), false) {}

    void OnScreen(const machine::Machine& pc, When when) override {
        for (size_t i = 0; i < options_.snapshots.size(); ++i) {
            const auto& [ms, path] = options_.snapshots[i];
            if (taken_[i] || (when != When::kEnd && pc.NowUs() < ms * 1000)) continue;
            taken_[i] = true;
            IndexedFrame canvas = ComposeCanvas(pc, options_.scale);
            RgbImage image;
            image.width = canvas.width;
            image.height = canvas.height;
            image.rgb.reserve(canvas.pixels.size() * 3);
            for (uint8_t index : canvas.pixels) {
                uint32_t c = canvas.palette[index];
                image.rgb.insert(image.rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
            }
            if (!WritePng(path, image, &error_)) return;
        }
    }

    bool Finish(const machine::Machine&, std::string& error) override {
        error = error_;
        return error_.empty();
    }

  private:
    const RecordOptions& options_;
    std::vector<bool> taken_;
    std::string error_;
};

}  // namespace

std::unique_ptr<RecordSink> MakeSnapshotSink(const RecordOptions& options, const machine::Machine&,
                                             std::string&) {
    if (options.snapshots.empty()) return nullptr;
    return std::make_unique<SnapshotSink>(options);
}

}  // namespace host
