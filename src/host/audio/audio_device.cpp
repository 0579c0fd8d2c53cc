#include "host/audio/audio_device.h"

#include <SDL.h>
#ifdef DENTRO_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

#include <algorithm>

namespace host {

namespace {

#ifdef DENTRO_HAVE_ALSA
// SDL reaches the sound card through the ALSA library, which writes every step of a failed
// search for a card to standard error. The one line the host writes when there is no sound
// says all of it, so the library is kept quiet.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif

}  // namespace

AudioDevice::AudioDevice(machine::SoundDriver& driver) : driver_(driver) {
#ifdef DENTRO_HAVE_ALSA
    snd_lib_error_set_handler(&QuietAlsa);
#endif
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        problem_ = SDL_GetError();
        return;
    }
    subsystem_ = true;
    SDL_AudioSpec want{};
    want.freq = driver_.SampleRate();
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;  // about 21 ms a buffer at 48 kHz
    want.callback = &AudioDevice::Callback;
    want.userdata = this;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device_ == 0) {
        problem_ = SDL_GetError();
        return;
    }
    if (std::string(SDL_GetCurrentAudioDriver()) == "dummy") {
        problem_ = "no sound device";
    }
    SDL_PauseAudioDevice(device_, 0);
}

AudioDevice::~AudioDevice() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioDevice::Callback(void* self, unsigned char* stream, int length) {
    auto* device = static_cast<AudioDevice*>(self);
    auto* samples = reinterpret_cast<int16_t*>(stream);
    device->driver_.Render(samples, size_t(length) / 4);
    const int gain = device->gain_.load();
    if (gain >= 256) return;
    for (int i = 0; i < length / 2; ++i) samples[i] = int16_t(samples[i] * gain / 256);
}

void AudioDevice::SetGain256(int gain) {
    gain_.store(std::clamp(gain, 0, 256));
}

void AudioDevice::SetPaused(bool paused) {
    if (device_ != 0) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

}  // namespace host
