/*
 * Notes the machine's time and mutes sound on construction; destruction makes the clock forget the
 * held span and unmutes.
 */
#include "host/common/pause.h"

#include "machine/machine.h"

namespace host {

ShowPause::ShowPause(machine::Machine& pc, PausableSound* sound)
    : pc_(pc), sound_(sound), paused_at_us_(pc.NowUs()) {
    if (sound_ != nullptr) sound_->SetPaused(true);
}

ShowPause::~ShowPause() {
    pc_.GetClock().ForgetUs(HeldUs());
    if (sound_ != nullptr) sound_->SetPaused(false);
}

uint64_t ShowPause::HeldUs() const {
    const uint64_t now = pc_.NowUs();
    // Clamped to zero so an earlier reading cannot wrap around.
    return now > paused_at_us_ ? now - paused_at_us_ : 0;
}

}  // namespace host
