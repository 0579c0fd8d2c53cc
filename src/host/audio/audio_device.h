// The sound card of the real-time hosts: an SDL audio device whose thread pulls samples from
// the machine's sound driver. With no device (no sound server, no card, a headless box) the
// driver plays silently and the host says so once, after the show has left the screen.
//
// The host's own controls act on the device, not on the machine: the output level scales the
// samples on their way out (the driver's own volume is the show's), and a pause stops the
// device from pulling, so the driver resumes at the sample it had reached.
#pragma once

#include <atomic>
#include <string>

#include "host/common/pause.h"
#include "machine/sound_driver.h"

namespace host {

class AudioDevice : public PausableSound {
  public:
    // Opens the default output device for `driver`; never fails, see Available().
    explicit AudioDevice(machine::SoundDriver& driver);
    ~AudioDevice() override;
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    bool Available() const { return device_ != 0; }
    // Why there is no sound, when there is none.
    const std::string& Problem() const { return problem_; }

    // The output level, out of 256 (256 leaves the samples as they are).
    void SetGain256(int gain);
    int Gain256() const { return gain_.load(); }
    // A paused device takes no samples from the driver and plays silence.
    void SetPaused(bool paused) override;

  private:
    static void Callback(void* self, unsigned char* stream, int length);
    machine::SoundDriver& driver_;
    unsigned device_ = 0;
    bool subsystem_ = false;
    std::string problem_;
    std::atomic<int> gain_{256};
};

}  // namespace host
