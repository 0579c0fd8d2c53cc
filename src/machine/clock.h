// The machine's one clock, in microseconds since the machine was switched on. A real-time host
// gives a clock that sleeps; the recorder and the tests give VirtualClock, which jumps.
#pragma once

#include <cstdint>

namespace machine {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual uint64_t NowUs() const = 0;
    // Returns once NowUs() >= t_us. Never busy-waits.
    virtual void WaitUntilUs(uint64_t t_us) = 0;
    // The process was stopped for this long (Ctrl-Z): that time never happened to the
    // machine, so the show goes on where it was instead of racing to catch up.
    virtual void ForgetUs(uint64_t /*us*/) {}
};

class VirtualClock : public Clock {
  public:
    uint64_t NowUs() const override { return now_us_; }
    void WaitUntilUs(uint64_t t_us) override {
        if (t_us > now_us_) now_us_ = t_us;
    }

  private:
    uint64_t now_us_ = 0;
};

// The VGA's vertical refresh: 70 Hz in both modes the show uses. Refresh n starts at
// n * 1e6 / 70 microseconds; kept as a count so that the times never drift.
constexpr uint64_t kRefreshHz = 70;
inline uint64_t RefreshStartUs(uint64_t n) {
    return n * 1000000 / kRefreshHz;
}
inline uint64_t RefreshIndexAt(uint64_t t_us) {
    return t_us * kRefreshHz / 1000000;
}

}  // namespace machine
