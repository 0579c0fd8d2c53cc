// The trace writer: one format for the recorder's trace.jsonl and the web page's trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/trace/trace_writer.h"

namespace {

// Feeds the writer one event of each kind, times in microseconds, and collects each line its sink
// receives, in order.
std::vector<std::string> Lines(host::TraceWriter::Options options) {
    std::vector<std::string> lines;
    host::TraceWriter writer([&](const std::string& line) { lines.push_back(line); }, options);
    // Row 0 is written as row 1; the quote, backslash, escape byte and byte 0xB3 come out
    // JSON-escaped.
    writer.OnLine(2000, 0, "Grim \"vault\"\\\x1b[2J\xB3");
    // 2014286 µs becomes t_ms 2014.286, while whole milliseconds such as 2000 print as plain 2.
    writer.OnFrame(2014286, 1);
    writer.OnDac(2500500, 249, {63, 10, 0});
    writer.OnPlayer(3000, 2, true, 1);
    // An entry that was not called gets no error field.
    writer.OnPlayer(3000, 3, false, 0);
    writer.OnExit(4000, 255);
    return lines;
}

TEST(TraceWriter, EachEventIsOneJsonLineWithTheMachineTime) {
    const std::vector<std::string> lines = Lines({});
    const std::vector<std::string> expected = {
        "{\"t_ms\":2,\"event\":\"line\",\"row\":1,\"text\":\"Grim \\\"vault\\\"\\\\\\u001b[2J"
        "\\u00b3\"}\n",
        "{\"t_ms\":2014.286,\"event\":\"frame\",\"n\":1}\n",
        "{\"t_ms\":2500.500,\"event\":\"dac\",\"index\":249,\"r\":63,\"g\":10,\"b\":0}\n",
        "{\"t_ms\":3,\"event\":\"player\",\"entry\":2,\"called\":true,\"error\":1}\n",
        "{\"t_ms\":3,\"event\":\"player\",\"entry\":3,\"called\":false}\n",
        "{\"t_ms\":4,\"event\":\"exit\",\"code\":255}\n",
    };
    EXPECT_EQ(lines, expected);
}

TEST(TraceWriter, ThePagesTraceAddsItsClockAndLeavesOutTheRefreshes) {
    host::TraceWriter::Options options;
    // Without frame lines the dac event moves up to lines[1].
    options.frames = false;
    // The fixed clock of 12345678 µs shows as wall_ms 12345.678, placed right after t_ms.
    options.wall_us = [] { return uint64_t(12345678); };
    const std::vector<std::string> lines = Lines(options);
    ASSERT_EQ(lines.size(), 5u) << "no frame line";
    EXPECT_EQ(lines[1],
              "{\"t_ms\":2500.500,\"wall_ms\":12345.678,\"event\":\"dac\",\"index\":249,\"r\":63,"
              "\"g\":10,\"b\":0}\n");
}

}  // namespace
