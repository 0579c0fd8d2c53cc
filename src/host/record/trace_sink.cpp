// The timeline: DIR/trace.jsonl, written by the trace writer (host/trace/trace_writer.h).
#include <cerrno>
#include <cstring>
#include <fstream>

#include "host/record/sink.h"
#include "host/trace/trace_writer.h"

namespace host {

namespace {

class TraceSink : public RecordSink {
  public:
    // out_ is declared before writer_, so it is opened before the writer whose callback writes
    // into it.
    explicit TraceSink(const std::string& path)
        : path_(path),
          out_(path, std::ios::trunc),
          writer_([this](const std::string& line) { out_ << line; }, TraceWriter::Options{}) {}
    bool Opened() const { return bool(out_); }

    machine::Observer& Events() override { return writer_; }

    // A stream that fails once stays failed, so the recording stops at the first failed write.
    bool Failed() const override { return !out_; }
    // The flush brings out write errors still held in the stream's buffer.
    bool Finish(const machine::Machine&, std::string& error) override {
        if (!out_.flush()) {
            error = path_ + ": can't write the recording";
            return false;
        }
        return true;
    }

  private:
    std::string path_;
    std::ofstream out_;
    TraceWriter writer_;
};

}  // namespace

// No option is checked: the timeline is always made, and nullptr comes only with `error` set.
std::unique_ptr<RecordSink> MakeTraceSink(const RecordOptions& options, const machine::Machine&,
                                          std::string& error) {
    std::string path = options.out_dir + "/trace.jsonl";
    auto sink = std::make_unique<TraceSink>(path);
    if (!sink->Opened()) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    return sink;
}

}  // namespace host
