/*
 * Turns each machine event into one line of JSON and passes it to the output callback. Each On
 * method builds its fields as a string that starts with a comma, and Event puts them after the
 * machine time, the optional wall time and the event name, then closes the object and adds the
 * newline. JsonString escapes text values and TraceTimeMs formats both times, while names and
 * numbers go in as they are.
 */
#include "host/trace/trace_writer.h"

#include <cstdio>
#include <utility>

namespace host {

std::string JsonString(std::string_view s) {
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

std::string TraceTimeMs(uint64_t t_us) {
    char buf[32];
    // For example, 1234000 gives "1234", 1234567 gives "1234.567" and 1234500 gives "1234.500".
    if (t_us % 1000 == 0) {
        std::snprintf(buf, sizeof buf, "%llu", (unsigned long long)(t_us / 1000));
    } else {
        std::snprintf(buf, sizeof buf, "%.3f", double(t_us) / 1000.0);
    }
    return buf;
}

TraceWriter::TraceWriter(std::function<void(const std::string& line)> out, Options options)
    : out_(std::move(out)), options_(std::move(options)) {}

void TraceWriter::Event(uint64_t t_us, const char* name, const std::string& fields) {
    std::string line = "{\"t_ms\":" + TraceTimeMs(t_us);
    // The wall time is read when the line is written, not taken from the event.
    if (options_.wall_us) line += ",\"wall_ms\":" + TraceTimeMs(options_.wall_us());
    line += ",\"event\":\"";
    line += name;
    // Because fields are appended right after the name, they must be empty or start with a comma.
    line += "\"" + fields + "}\n";
    out_(line);
}

void TraceWriter::OnLine(uint64_t t, int row, const std::string& text) {
    // Rows are written one-based, so row 0 appears as "row":1.
    Event(t, "line", ",\"row\":" + std::to_string(row + 1) + ",\"text\":" + JsonString(text));
}
void TraceWriter::OnKey(uint64_t t) {
    Event(t, "key", "");
}
void TraceWriter::OnBreak(uint64_t t) {
    Event(t, "break", "");
}
void TraceWriter::OnExit(uint64_t t, int code) {
    Event(t, "exit", ",\"code\":" + std::to_string(code));
}
void TraceWriter::OnMode(uint64_t t, int mode) {
    Event(t, "mode", ",\"mode\":" + std::to_string(mode));
}
void TraceWriter::OnDac(uint64_t t, int index, machine::DacColor c) {
    Event(t, "dac",
          ",\"index\":" + std::to_string(index) + ",\"r\":" + std::to_string(c.r) +
              ",\"g\":" + std::to_string(c.g) + ",\"b\":" + std::to_string(c.b));
}
void TraceWriter::OnPaletteRun(uint64_t t, int first, int count) {
    Event(t, "palette",
          ",\"first\":" + std::to_string(first) + ",\"count\":" + std::to_string(count));
}
void TraceWriter::OnFrame(uint64_t t, uint64_t n) {
    // With Options::frames false, no frame line is written at all.
    if (options_.frames) Event(t, "frame", ",\"n\":" + std::to_string(n));
}
void TraceWriter::OnPlayer(uint64_t t, int entry, bool called, int error) {
    std::string fields =
        ",\"entry\":" + std::to_string(entry) + ",\"called\":" + (called ? "true" : "false");
    // Only entry 2 gets an error field.
    if (entry == 2) fields += ",\"error\":" + std::to_string(error);
    Event(t, "player", fields);
}
void TraceWriter::OnPlayerFault(uint64_t t, int entry, const std::string& what) {
    Event(t, "player_fault",
          ",\"entry\":" + std::to_string(entry) + ",\"what\":" + JsonString(what));
}

}  // namespace host
