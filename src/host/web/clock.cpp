#include "host/web/clock.h"

#include <emscripten.h>

namespace host::web {

namespace {
// Longest the machine keeps the thread without a wait: well under the 50 ms that makes a
// page feel stuck.
constexpr double kMaxBusyMs = 25;
}  // namespace

WebClock::WebClock() : start_ms_(emscripten_get_now()), woke_ms_(start_ms_) {}

uint64_t WebClock::RealUs() const {
    double ms = emscripten_get_now() - start_ms_;
    return ms <= 0 ? 0 : uint64_t(ms * 1000.0);
}

uint64_t WebClock::NowUs() const {
    const uint64_t real = RealUs();
    return real > forgotten_us_ ? real - forgotten_us_ : 0;
}

void WebClock::WaitUntilUs(uint64_t t_us) {
    uint64_t now = NowUs();
    if (now < t_us) {
        CountWork();
        while ((now = NowUs()) < t_us) {
            // Timers fire late, never early, so round up: the machine wakes at or after t_us.
            Sleep(unsigned((t_us - now + 999) / 1000));
        }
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
