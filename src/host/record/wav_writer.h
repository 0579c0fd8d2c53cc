// The recorder's sound as a WAV file: 16-bit stereo, written as it goes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

// A 16-bit stereo WAV written as it goes; the header is completed on Close. Failures return
// false with what went wrong, naming the file, in `error`.
class WavWriter {
  public:
    WavWriter() = default;
    ~WavWriter() { Close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    bool Open(const std::string& path, int sample_rate_hz, std::string& error);
    void Write(const int16_t* interleaved, size_t frames);
    // Completes the header and closes the file; false when any write failed (a full disk).
    bool Finish(std::string& error);
    void Close();  // the same, for when no one is there to hear of a failure

  private:
    std::string path_;
    std::FILE* file_ = nullptr;
    uint32_t frames_ = 0;
    int rate_ = 48000;
};

}  // namespace host
