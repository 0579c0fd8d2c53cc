#include "machine/sound_driver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

namespace machine {

namespace {

// libopenmpt's MOD loader pans the Amiga's L-R-R-L voices only to 25 %/75 %, and its separation
// control scales that spread: 200 % puts every voice hard on its side, as Paula did.
constexpr int kStereoSeparationPercent = 200;

// Levels are matched to libopenmpt's own default render of the same modules (real ProTracker
// modules, and IT, S3M and XM modules, from Debian's game packages): with hard panning two
// voices share each side, which comes out about 1.5 dB louder than libopenmpt's 100 %
// separation at -3.5 dB; -2 dB brings it level. Other modules keep libopenmpt's own mix.
constexpr int kAmigaMasterGainMillibel = -200;
constexpr int kMasterGainMillibel = 0;

// The rare peak beyond this share of full scale is bent smoothly towards full scale instead of
// being cut off: two full-scale Amiga voices on one side reach about 1.09 at the gain above,
// and a dense IT module about 1.14 in libopenmpt's own mix. Below it the sound is untouched.
constexpr float kLimiterKnee = 0.9f;

// The audio thread renders in slices of this many frames into a buffer owned by the module, so
// a long request never allocates.
constexpr size_t kSliceFrames = 1024;

constexpr uint8_t kFullVolume = 64;

// The output rates libopenmpt's mixer accepts; it aborts on others instead of throwing, so they
// must never reach it.
constexpr int kLowestRateHz = 8000;
constexpr int kHighestRateHz = 192000;

// libopenmpt keeps writing to the log stream it was given for as long as the decoder lives, so
// every decoder owns its own stream. The loader's complaints about broken files are of no use to
// the show: they go nowhere.
class DiscardBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

struct Decoder {
    DiscardBuffer discard;
    std::ostream log{&discard};
    std::unique_ptr<openmpt::module> player;  // declared last: it goes before its log does
};

// Decodes `bytes` with the driver's settings, or returns nullptr with the reason in `refusal`.
// libopenmpt reports refusals by throwing; nothing it throws may escape into the machine.
std::unique_ptr<Decoder> OpenModule(const std::vector<uint8_t>& bytes, std::string& refusal) {
    const std::map<std::string, std::string> load_settings = {{"dither", "0"}};
    try {
        auto decoder = std::make_unique<Decoder>();
        decoder->player = std::make_unique<openmpt::module>(bytes, decoder->log, load_settings);
        openmpt::module& player = *decoder->player;
        // A file with no song in it loads, but would play nothing at all.
        if (player.get_num_orders() == 0 || player.get_num_patterns() == 0 ||
            player.get_duration_seconds() <= 0) {
            refusal = "the module has no song to play";
            return nullptr;
        }
        player.set_repeat_count(-1);
        // The Amiga's own modules, ProTracker's and its kin with four voices, get Paula's sound:
        // her resampler and hard left and right. Every other module plays as libopenmpt plays
        // it by default.
        const bool amiga = player.get_metadata("type") == "mod" && player.get_num_channels() == 4;
        if (amiga) {
            player.ctl_set_boolean("render.resampler.emulate_amiga", true);
            player.set_render_param(openmpt::module::RENDER_STEREOSEPARATION_PERCENT,
                                    kStereoSeparationPercent);
        }
        player.set_render_param(openmpt::module::RENDER_MASTERGAIN_MILLIBEL,
                                amiga ? kAmigaMasterGainMillibel : kMasterGainMillibel);
        return decoder;
    } catch (...) {
        refusal = bytes.empty() ? "the file is empty" : "not a module libopenmpt can read";
        return nullptr;
    }
}

float Limited(float sample) {
    const float size = std::fabs(sample);
    if (size <= kLimiterKnee) return sample;
    const float room = 1.0f - kLimiterKnee;
    return std::copysign(kLimiterKnee + room * std::tanh((size - kLimiterKnee) / room), sample);
}

int16_t ToPcm(float sample, float scale) {
    const float scaled = Limited(sample) * scale;
    return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

struct SoundDriver::Module {
    // The file is kept so that Start can decode it afresh: a new decoder is the only way to be
    // sure that tempo, speed and every voice are back as the song begins.
    std::shared_ptr<const std::vector<uint8_t>> file;
    std::unique_ptr<Decoder> decoder;
    std::array<float, 2 * kSliceFrames> slice{};
};

SoundDriver::SoundDriver(int sample_rate_hz) : sample_rate_hz_(sample_rate_hz) {}

SoundDriver::~SoundDriver() = default;

void SoundDriver::Reset() {
    std::unique_ptr<Module> forgotten;
    {
        std::lock_guard lock(mutex_);
        forgotten = std::move(module_);
        playing_ = false;
        output_open_ = false;
        volume_ = kFullVolume;
    }
}

void SoundDriver::OpenOutput() {
    std::lock_guard lock(mutex_);
    output_open_ = true;
}

uint16_t SoundDriver::LoadModule(const std::vector<uint8_t>& file_bytes) {
    // Decoding happens outside the lock so that the audio thread is never kept waiting on it.
    std::string refusal;
    auto decoder = OpenModule(file_bytes, refusal);
    {
        std::lock_guard lock(mutex_);
        refusal_ = refusal;
    }
    if (!decoder) return kSoundErrorNotAModule;
    auto loaded = std::make_unique<Module>();
    loaded->file = std::make_shared<const std::vector<uint8_t>>(file_bytes);
    loaded->decoder = std::move(decoder);
    {
        std::lock_guard lock(mutex_);
        std::swap(module_, loaded);
        playing_ = false;
    }
    return 0;
}

void SoundDriver::Start() {
    std::shared_ptr<const std::vector<uint8_t>> file;
    {
        std::lock_guard lock(mutex_);
        if (!module_) return;
        file = module_->file;
    }
    std::string refusal;
    auto fresh = OpenModule(*file, refusal);
    {
        std::lock_guard lock(mutex_);
        // Only the module that was asked to start may start: it could have been replaced or
        // forgotten while the copy was decoded.
        if (!fresh || !module_ || module_->file != file) return;
        std::swap(module_->decoder, fresh);
        playing_ = true;
    }
}

void SoundDriver::Stop() {
    std::lock_guard lock(mutex_);
    playing_ = false;
}

void SoundDriver::CloseOutput() {
    std::unique_ptr<Module> released;
    {
        std::lock_guard lock(mutex_);
        released = std::move(module_);
        playing_ = false;
        output_open_ = false;
    }
}

uint8_t SoundDriver::SetVolume(uint8_t volume_0_64) {
    std::lock_guard lock(mutex_);
    const uint8_t previous = volume_;
    volume_ = std::min(volume_0_64, kFullVolume);
    return previous;
}

bool SoundDriver::Playing() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

std::string SoundDriver::Refusal() const {
    std::lock_guard lock(mutex_);
    return refusal_;
}

bool SoundDriver::ModuleLoaded() const {
    std::lock_guard lock(mutex_);
    return module_ != nullptr;
}

void SoundDriver::Render(int16_t* interleaved, size_t frames) {
    std::lock_guard lock(mutex_);
    size_t done = 0;
    const bool usable_rate = sample_rate_hz_ >= kLowestRateHz && sample_rate_hz_ <= kHighestRateHz;
    if (playing_ && module_ && usable_rate) {
        const float scale = 32767.0f * static_cast<float>(volume_) / kFullVolume;
        try {
            while (done < frames) {
                const size_t wanted = std::min(frames - done, kSliceFrames);
                const size_t got = module_->decoder->player->read_interleaved_stereo(
                    sample_rate_hz_, wanted, module_->slice.data());
                for (size_t i = 0; i < 2 * got; ++i) {
                    interleaved[2 * done + i] = ToPcm(module_->slice[i], scale);
                }
                done += got;
                // A looping song never ends, so a short read means the decoder gave up.
                if (got < wanted) {
                    playing_ = false;
                    break;
                }
            }
        } catch (...) {
            // A decoder fault: fall silent rather than take the audio thread down.
            playing_ = false;
        }
    }
    std::fill(interleaved + 2 * done, interleaved + 2 * frames, int16_t{0});
}

}  // namespace machine
