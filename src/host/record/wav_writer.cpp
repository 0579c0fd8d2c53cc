/*
 * Writes 16-bit stereo PCM as a WAV while the show runs. Open writes a header claiming zero
 * frames. Write appends little-endian samples and counts frames. Finish seeks back and rewrites
 * the header with the real count. A failed write or an overlong recording sets a flag that turns
 * later writes into no-ops, and Finish reports it. Close and the destructor run Finish and drop
 * its message.
 */
#include "host/record/wav_writer.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace host {

namespace {
void Put32(std::FILE* f, uint32_t v) {
    // The bytes go out least-significant first, as WAV requires whatever the host byte order is;
    // 0x12345678 is written as 78 56 34 12.
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}
void Put16(std::FILE* f, uint16_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
}
void WriteHeader(std::FILE* f, int rate, uint64_t frames) {
    // Each frame is two 16-bit channels, so 4 bytes: 48000 frames give 192000 data bytes and a
    // RIFF size of 192036.
    const uint32_t data_bytes = uint32_t(frames * 4);
    std::fwrite("RIFF", 1, 4, f);
    Put32(f, 36 + data_bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    Put32(f, 16);
    Put16(f, 1);  // PCM
    Put16(f, 2);  // stereo
    Put32(f, uint32_t(rate));
    // The byte rate and the block align of 4 follow from the same 2 channels x 2 bytes per frame.
    Put32(f, uint32_t(rate) * 4);
    Put16(f, 4);
    Put16(f, 16);
    std::fwrite("data", 1, 4, f);
    Put32(f, data_bytes);
}
}  // namespace

bool WavWriter::Open(const std::string& path, int sample_rate_hz, std::string& error) {
    // Reopening first finishes any file this writer already holds, so its header is completed.
    Close();
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    rate_ = sample_rate_hz;
    frames_ = 0;
    error_ = 0;
    too_long_ = false;
    // The header is a placeholder until Finish rewrites it with the real frame count.
    WriteHeader(file_, rate_, 0);
    return true;
}

void WavWriter::Write(const int16_t* interleaved, size_t frames) {
    if (file_ == nullptr || Failed()) return;
    // The check runs before anything is written, so the file holds only whole chunks that fit.
    // Once too_long_ is set, Failed() makes every later call return at the top.
    if ((frames_ + frames) * 4 > kMostDataBytes) {
        too_long_ = true;
        return;
    }
    std::vector<uint8_t> bytes(frames * 4);
    for (size_t i = 0; i < frames * 2; ++i) {
        // Each sample is cast to uint16_t so its two's-complement bits split cleanly into bytes;
        // -2 becomes FE FF.
        bytes[2 * i] = uint8_t(uint16_t(interleaved[i]));
        bytes[2 * i + 1] = uint8_t(uint16_t(interleaved[i]) >> 8);
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        // EIO stands in when fwrite failed without setting errno, so error_ is never left 0 after
        // a failure.
        error_ = errno != 0 ? errno : EIO;
        return;
    }
    frames_ += frames;
}

bool WavWriter::Finish(std::string& error) {
    if (file_ == nullptr) return true;
    // An overlong file is closed without rewriting its header.
    if (too_long_) {
        std::fclose(file_);
        file_ = nullptr;
        error = path_ + ": more sound than a WAV file can hold (4 GiB)";
        return false;
    }
    std::fseek(file_, 0, SEEK_SET);
    WriteHeader(file_, rate_, frames_);
    // The file's error flag and the remembered write errno are read before fclose, which would
    // destroy the stream.
    const bool written = std::ferror(file_) == 0 && error_ == 0;
    const int saved_errno = error_ != 0 ? error_ : errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (written && closed) return true;
    // If the writes succeeded and only fclose failed, errno comes from fclose. Otherwise it is the
    // first write's errno.
    error = path_ + ": " + std::strerror(written ? errno : saved_errno);
    return false;
}

void WavWriter::Close() {
    std::string ignored;
    Finish(ignored);
}

}  // namespace host
