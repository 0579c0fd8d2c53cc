// Every frame the VGA presented: DIR/frames/NNNNN.png (what the DAC shows, 320 x 200) or
// NNNNN.raw (the 64000 framebuffer bytes, then the DAC's 256 x 3 six-bit components). A frame
// is written when the framebuffer or the DAC differs from the frame before; text mode writes
// none.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "host/record/sink.h"
#include "host/screen/png_file.h"
#include "host/screen/render.h"
#include "host/screen/watcher.h"

namespace host {

namespace {

// Writes one numbered file per graphics frame that differs from the one before, skipping console
// flushes and text mode.
class FramesSink : public RecordSink {
  public:
    FramesSink(const std::string& dir, bool png) : dir_(dir), png_(png) {}

    void OnScreen(const machine::Machine& pc, When when) override {
        // A console flush is not a presented frame.
        if (when == When::kConsoleFlush) return;
        const machine::Vga& vga = pc.GetVga();
        if (!vga.InGraphicsMode()) {
            // In text mode nothing is written and the watcher forgets what it last saw.
            watcher_.Forget();
            return;
        }
        if (!watcher_.GraphicsChanged(vga)) return;
        char name[32];
        // Names the files from written_, which counts only successful writes, so the names stay
        // consecutive (00000, 00001, …) and a failed frame's number is used by the next frame.
        std::snprintf(name, sizeof name, "/%05llu.%s", (unsigned long long)written_,
                      png_ ? "png" : "raw");
        std::string path = dir_ + name;
        if (png_) {
            // On failure error_ keeps the message and the count does not advance; later frames are
            // still tried.
            if (!WritePng(path, RenderGraphics(vga), error_)) return;
        } else {
            // Each raw file holds kVisibleBytes framebuffer bytes, then r, g, b for each DAC entry
            // in order.
            std::vector<uint8_t> state(vga.Framebuffer(),
                                       vga.Framebuffer() + machine::kVisibleBytes);
            for (const machine::DacColor& c : vga.Dac()) state.insert(state.end(), {c.r, c.g, c.b});
            std::ofstream raw(path, std::ios::binary);
            raw.write(reinterpret_cast<const char*>(state.data()), std::streamsize(state.size()));
            // The stream is closed before it is tested, so a failure while flushing also counts.
            raw.close();
            if (!raw) {
                error_ = path + ": can't write (" + std::strerror(errno) + ")";
                return;
            }
        }
        ++written_;
    }

    bool Failed() const override { return !error_.empty(); }
    // Hands back the most recent write error; true only if every write succeeded.
    bool Finish(const machine::Machine&, std::string& error) override {
        error = error_;
        return error_.empty();
    }
    void Report(RecordResult& result) const override { result.frames_written = written_; }
    uint64_t FramesWritten() const override { return written_; }

  private:
    std::string dir_;
    bool png_;
    ScreenWatcher watcher_;
    uint64_t written_ = 0;
    std::string error_;
};

}  // namespace

std::unique_ptr<RecordSink> MakeFramesSink(const RecordOptions& options, const machine::Machine&,
                                           std::string& error) {
    // With no frames asked for there is no sink, and error is left untouched.
    if (options.frames == RecordOptions::Frames::kNone) return nullptr;
    std::string dir = options.out_dir + "/frames";
    // An existing directory is accepted; files of the same name inside it are overwritten.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        error = dir + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<FramesSink>(dir, options.frames == RecordOptions::Frames::kPng);
}

}  // namespace host
