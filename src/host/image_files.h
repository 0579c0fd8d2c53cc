// Writing what the machine shows: PNG images and WAV audio.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace host {

// An 8-bit RGB image, rows top to bottom.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3
};

// Failures here and below return false with what went wrong, naming the file, in `error`.
bool WritePng(const std::string& path, const RgbImage& image, std::string& error);

// A 16-bit stereo WAV written as it goes; the header is completed on Close.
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
