// The timeline: DIR/trace.jsonl, one JSON object a line with the machine time in milliseconds,
// the event's name and its fields.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/record_sink.h"

namespace host {

namespace {

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(char(c));
                }
        }
    }
    return out + "\"";
}

// Renders microseconds as milliseconds, dropping the fraction when it is zero: 1500000 gives
// "1500" and 1500250 gives "1500.250".
std::string TimeMs(uint64_t t_us) {
    char buf[32];
    if (t_us % 1000 == 0) {
        std::snprintf(buf, sizeof buf, "%llu", (unsigned long long)(t_us / 1000));
    } else {
        std::snprintf(buf, sizeof buf, "%.3f", double(t_us) / 1000.0);
    }
    return buf;
}

class TraceSink : public RecordSink {
  public:
    // The stream is opened in the initialiser, and the result is checked afterwards through
    // Opened.
    explicit TraceSink(const std::string& path) : path_(path), out_(path, std::ios::trunc) {}
    bool Opened() const { return bool(out_); }

    void OnLine(uint64_t t, int row, const std::string& text) override {
        // Rows are written counted from 1, so the machine's row 0 appears as "row":1.
        Event(t, "line", ",\"row\":" + std::to_string(row + 1) + ",\"text\":" + JsonString(text));
    }
    // Key and break carry no fields of their own, so the line holds only the time and the event
    // name.
    void OnKey(uint64_t t) override { Event(t, "key", ""); }
    void OnBreak(uint64_t t) override { Event(t, "break", ""); }
    void OnExit(uint64_t t, int code) override {
        Event(t, "exit", ",\"code\":" + std::to_string(code));
    }
    void OnMode(uint64_t t, int mode) override {
        Event(t, "mode", ",\"mode\":" + std::to_string(mode));
    }
    void OnDac(uint64_t t, int index, machine::DacColor c) override {
        Event(t, "dac",
              ",\"index\":" + std::to_string(index) + ",\"r\":" + std::to_string(c.r) +
                  ",\"g\":" + std::to_string(c.g) + ",\"b\":" + std::to_string(c.b));
    }
    void OnPaletteRun(uint64_t t, int first, int count) override {
        Event(t, "palette",
              ",\"first\":" + std::to_string(first) + ",\"count\":" + std::to_string(count));
    }
    void OnFrame(uint64_t t, uint64_t n) override {
        Event(t, "frame", ",\"n\":" + std::to_string(n));
    }
    // The "error" field is added only when `entry` is 2; for every other entry it is left out of
    // the line.
    void OnPlayer(uint64_t t, int entry, bool called, int error) override {
        std::string fields =
            ",\"entry\":" + std::to_string(entry) + ",\"called\":" + (called ? "true" : "false");
        if (entry == 2) fields += ",\"error\":" + std::to_string(error);
        Event(t, "player", fields);
    }
    void OnPlayerFault(uint64_t t, int entry, const std::string& what) override {
        Event(t, "player_fault",
              ",\"entry\":" + std::to_string(entry) + ",\"what\":" + JsonString(what));
    }

    bool Finish(const machine::Machine&, std::string& error) override {
        // Lines are buffered by the stream, so the flush is where a write failure finally shows.
        // It is reported once, naming the file.
        if (!out_.flush()) {
            error = path_ + ": can't write the recording";
            return false;
        }
        return true;
    }

  private:
    // Each `fields` string either is empty or begins with a comma, so it can follow the event name
    // directly and the object stays valid JSON.
    void Event(uint64_t t_us, const char* name, const std::string& fields) {
        out_ << "{\"t_ms\":" << TimeMs(t_us) << ",\"event\":\"" << name << "\"" << fields << "}\n";
    }

    std::string path_;
    std::ofstream out_;
};

}  // namespace

// A trace is always made, with no option turning it off. A stream that fails to open makes the
// factory return null with the path in `error`.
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
