// PNGs of the 4:3 canvas: the screen as it is when the show reaches each --snapshot time, or
// as it is left at the end for a time the show never reached.
#include <vector>

#include "host/record/sink.h"
#include "host/screen/canvas.h"
#include "host/screen/png_file.h"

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
            // The window's screenshots are drawn the same way.
            if (!WritePng(path, SnapshotImage(pc, options_.scale), error_)) return;
        }
    }

    bool Failed() const override { return !error_.empty(); }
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
