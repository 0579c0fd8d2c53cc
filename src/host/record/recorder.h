// The headless recorder: runs the show on a machine with a virtual clock and scripted input,
// as fast as the CPU allows, and writes what a viewer would have seen and heard.
//
//   DIR/screen.txt     the text screen at the end: 25 lines, trailing blanks trimmed
//   DIR/trace.jsonl    one JSON object a line: t_ms, event, and the event's fields
//   DIR/frames/        every presented frame (PNG of what the DAC shows, or raw bytes)
//   DIR/audio.wav      the music, rendered against the virtual clock
//   and a GIF, a video and PNG snapshots of the 4:3 canvas where asked.
// Each output is a sink of its own (host/record/sink.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/memory.h"

namespace machine {
class Machine;
}

namespace host {

struct RecordOptions {
    std::string data_dir = ".";  // where the show's data files are
    std::string out_dir = "record";
    uint64_t key_at_ms = 8000;  // a key arrives then, so that every run ends
    bool key_first = false;     // a key is waiting before the show starts, and no other comes
    std::optional<uint64_t> break_at_ms;
    std::optional<uint64_t> interrupt_at_ms;  // the operating system's interrupt
    uint32_t heap_bytes = machine::kMaxHeapBytes;
    enum class Frames { kNone, kPng, kRaw } frames = Frames::kNone;
    bool audio = false;
    bool pass_stdout = true;  // the program's standard output goes to ours

    // Sharing: an animated GIF and a video, on a 4:3 canvas of 320*scale x 240*scale.
    std::string gif_path;
    std::string video_path;  // .mp4 or .webm, made by the ffmpeg program
    int scale = 2;
    int video_fps = 70;
    int gif_fps = 0;  // at most this many GIF frames a second; 0: as many as browsers show (50)
    uint64_t from_ms = 0;
    std::optional<uint64_t> to_ms;
    std::string ffmpeg = "ffmpeg";
    // Looks at the video ffmpeg made, where it is installed: it must hold a video stream.
    std::string ffprobe = "ffprobe";
    // A child program (ffmpeg) that goes this long without taking its input or, at the end,
    // without its output growing has failed and is ended.
    uint64_t stall_ms = 30000;
    // PNGs of the 4:3 canvas: the screen as it is when the show reaches each time (or ends).
    std::vector<std::pair<uint64_t, std::string>> snapshots;
    bool progress = false;  // progress lines on standard error
};

struct RecordResult {
    int exit_code = 0;
    uint64_t end_ms = 0;
    uint64_t frames_written = 0;
    uint64_t gif_frames = 0;
    uint64_t video_frames = 0;
    std::string module_problem;  // why the music could not be loaded, if it could not
};

// Returns false with a message when the output can't be written: when it would not fit in the
// free space (said before the show starts, with the figures), when a write fails (the
// recording stops at once), and when the recording was stopped.
bool Record(const RecordOptions& options, RecordResult& result, std::string& error);

// Stops the recording under way: the show ends as by the operating system's interrupt, every
// output is completed or removed, and a child program is ended. Async-signal-safe: for the
// handlers of SIGINT, SIGTERM and SIGHUP.
void StopRecording();
// Whether StopRecording was called since Record began; what a child program waits on.
const std::atomic<bool>& RecordingStopped();

}  // namespace host
