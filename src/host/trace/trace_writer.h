// The timeline of a run, as JSON lines: one object a line with the machine time in
// milliseconds, the event's name and its fields, in the order the machine reports them.
//
//   {"t_ms":1234.567,"event":"line","row":3,"text":"..."}
//
// The recorder writes it to trace.jsonl; the web page keeps one for its tests, with the
// page's own clock beside the machine's ("wall_ms", after t_ms) and without the refreshes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "machine/machine.h"

namespace host {

// A JSON string literal: quotes, backslashes and the usual controls escaped by name, every
// other byte outside printable ASCII as \u00XX (the show's text is code page 437).
std::string JsonString(std::string_view s);

// Machine time as the trace writes it: whole milliseconds bare, others with three decimals.
std::string TraceTimeMs(uint64_t t_us);

class TraceWriter : public machine::Observer {
  public:
    struct Options {
        bool frames = true;                 // a "frame" event at every refresh
        std::function<uint64_t()> wall_us;  // when set, each line says this time too
    };
    // Every finished line, newline included, goes to `out`.
    TraceWriter(std::function<void(const std::string& line)> out, Options options);

    void OnLine(uint64_t t_us, int row, const std::string& text) override;
    void OnKey(uint64_t t_us) override;
    void OnBreak(uint64_t t_us) override;
    void OnExit(uint64_t t_us, int code) override;
    void OnMode(uint64_t t_us, int mode) override;
    void OnDac(uint64_t t_us, int index, machine::DacColor color) override;
    void OnPaletteRun(uint64_t t_us, int first, int count) override;
    void OnFrame(uint64_t t_us, uint64_t n) override;
    void OnPlayer(uint64_t t_us, int entry, bool called, int error) override;
    void OnPlayerFault(uint64_t t_us, int entry, const std::string& what) override;

  private:
    void Event(uint64_t t_us, const char* name, const std::string& fields);

    std::function<void(const std::string&)> out_;
    Options options_;
};

}  // namespace host
