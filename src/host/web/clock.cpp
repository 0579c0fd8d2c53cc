#include "host/web/clock.h"

#include <emscripten.h>

#include <algorithm>

namespace host::web {

namespace {
// Longest the machine keeps the thread without a wait: a few display frames.
constexpr double kMaxBusyMs = 50;
// How late a timer may fire and the machine still wake on time: one refresh.
constexpr uint64_t kMaxAbsorbedUs = 1000000 / machine::kRefreshHz;
}  // namespace

WebClock::WebClock() : start_ms_(emscripten_get_now()), woke_ms_(start_ms_) {}

uint64_t WebClock::RealUs() const {
    double ms = emscripten_get_now() - start_ms_;
    return ms <= 0 ? 0 : uint64_t(ms * 1000.0);
}

uint64_t WebClock::NowUs() const {
    const uint64_t real = RealUs();
    const uint64_t behind = lag_us_ + forgotten_us_;
    return real > behind ? real - behind : 0;
}

void WebClock::WaitUntilUs(uint64_t t_us) {
    uint64_t now = NowUs();
    if (now < t_us) {
        CountWork();
        // Make up for lateness taken in earlier waits by ending this one early, by at most
        // half of it.
        lag_us_ -= std::min(lag_us_, (t_us - now) / 2);
        while ((now = NowUs()) < t_us) {
            // Timers fire late, never early, so round up: the machine wakes at or after t_us.
            Sleep(unsigned((t_us - now + 999) / 1000));
        }
        // A browser's timers fire a millisecond or more late, more on a busy machine; added
        // up over the show's waits (WaitMs measures from when it is called) that would
        // stretch every fade. Lateness up to a refresh is taken out of the machine's time
        // instead, so it wakes at t_us as a PC would, and made up for in the next waits.
        // A longer stall (a hidden tab) is the machine's to see, as on the desktop.
        lag_us_ += std::min(now - t_us, kMaxAbsorbedUs);
    }
    YieldIfBusy();
}

void WebClock::YieldIfBusy() {
    if (emscripten_get_now() - woke_ms_ >= kMaxBusyMs) {
        CountWork();
        Sleep(0);
    }
}

void WebClock::CountWork() {
    if (stats_ == nullptr) return;
    double busy = emscripten_get_now() - woke_ms_;
    stats_->busy_ms += busy;
    if (busy > stats_->max_busy_ms) stats_->max_busy_ms = busy;
}

void WebClock::Sleep(unsigned ms) {
    emscripten_sleep(ms);
    woke_ms_ = emscripten_get_now();
}

}  // namespace host::web
