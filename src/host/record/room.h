// Whether a recording fits where it goes, told before the show starts.
//
// The outputs' sizes are estimated from the options: how long the show will run (the plasma
// until the key, then the pictures and the closing screen, 21.2 s), and what each output
// takes a second or a frame, as measured on the show's own data files (a plasma frame is the
// costliest of each kind). The estimate is meant to be near, not exact: it stops a recording
// that would fill a disk (a day of raw frames is hundreds of gigabytes) before it starts, and
// a write that fails all the same stops the recording at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/record/recorder.h"

namespace host {

struct OutputEstimate {
    std::string what;    // "frames", "audio.wav"...
    std::string folder;  // where it is written
    uint64_t bytes = 0;
};

// How long the show runs with these options, in machine milliseconds (without the hold at the
// end that the GIF and the video add).
uint64_t EstimatedShowMs(const RecordOptions& options);

std::vector<OutputEstimate> EstimateOutputs(const RecordOptions& options, int sample_rate_hz);

// The bytes that may still be written in `folder`'s file system, and an identity for that file
// system; false when they can't be told.
using FreeSpace =
    std::function<bool(const std::string& folder, uint64_t& free_bytes, uint64_t& file_system)>;
bool FreeBytes(const std::string& folder, uint64_t& free_bytes, uint64_t& file_system);

// False with the figures in `error` when the outputs will not fit in the free space of their
// file systems, or when the sound is longer than a WAV file can hold.
bool CheckRoom(const RecordOptions& options, int sample_rate_hz, std::string& error,
               const FreeSpace& free_space = FreeBytes);

// "370.1 GB", "5.6 MB": a size as a person reads it.
std::string Size(uint64_t bytes);

}  // namespace host
