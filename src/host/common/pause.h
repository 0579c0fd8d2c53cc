// A pause, the same on every live host: the machine stops inside its refresh (nothing of the
// show runs while the host waits), its clock forgets the time that passed, and the sound
// stands where it was, so the show and its music go on exactly where they were.
#pragma once

#include <cstdint>

namespace machine {
class Machine;
}

namespace host {

// What the pause holds besides the machine: the host's sound output.
class PausableSound {
  public:
    virtual ~PausableSound() = default;
    // A paused output takes no samples from the sound driver and plays silence.
    virtual void SetPaused(bool paused) = 0;
};

// Holds the show from construction to destruction; the host waits in between.
class ShowPause {
  public:
    // `sound` may be null (no sound device).
    ShowPause(machine::Machine& pc, PausableSound* sound);
    ~ShowPause();
    ShowPause(const ShowPause&) = delete;
    ShowPause& operator=(const ShowPause&) = delete;

    // How long the show has been held, on the machine's clock.
    uint64_t HeldUs() const;

  private:
    machine::Machine& pc_;
    PausableSound* sound_;
    uint64_t paused_at_us_;
};

}  // namespace host
