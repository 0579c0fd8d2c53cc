// The recorder's sound as a WAV file: 16-bit stereo, written as it goes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

// A 16-bit stereo WAV written as it goes; the header is completed on Close. Failures return
// false with what went wrong, naming the file, in `error`. The header's sizes are 32-bit, so
// a WAV holds at most kMostDataBytes of sound (6 h 12 min at 48000 Hz); a write past that
// fails.
class WavWriter {
  public:
    static constexpr uint64_t kMostDataBytes = 0xFFFFFFFFull - 36;

    WavWriter() = default;
    ~WavWriter() { Close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    bool Open(const std::string& path, int sample_rate_hz, std::string& error);
    void Write(const int16_t* interleaved, size_t frames);
    // A write has failed (a full disk, or more sound than a WAV holds).
    bool Failed() const { return error_ != 0 || too_long_; }
    // Completes the header and closes the file; false when any write failed (a full disk).
    bool Finish(std::string& error);
    void Close();  // the same, for when no one is there to hear of a failure

  private:
    std::string path_;
    std::FILE* file_ = nullptr;
    uint64_t frames_ = 0;
    int rate_ = 48000;
    int error_ = 0;  // errno of the first failed write
    bool too_long_ = false;
};

}  // namespace host
