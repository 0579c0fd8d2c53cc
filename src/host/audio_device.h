// The sound card of the real-time hosts: an SDL audio device whose thread pulls samples from
// the machine's sound driver. With no device (no sound server, no card, a headless box) the
// driver plays silently and the host says so once, after the show has left the screen.
#pragma once

#include <string>

#include "machine/sound_driver.h"

namespace host {

class AudioDevice {
public:
    // Opens the default output device for `driver`; never fails, see Available().
    explicit AudioDevice(machine::SoundDriver& driver);
    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    bool Available() const { return device_ != 0; }
    // Why there is no sound, when there is none.
    const std::string& Problem() const { return problem_; }

private:
    static void Callback(void* self, unsigned char* stream, int length);
    machine::SoundDriver& driver_;
    unsigned device_ = 0;
    bool subsystem_ = false;
    std::string problem_;
};

}  // namespace host
