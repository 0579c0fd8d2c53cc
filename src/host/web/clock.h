// The machine's clock in a browser tab. The page's main thread is the machine's only thread,
// so a wait can't block: it hands control back to the browser (Asyncify unwinds the show's
// stack into the heap, the tab draws, plays and takes keys, and a timer winds it back) until
// the time has come. The show's blocking procedures stay as they are.
//
// The machine's time is the page's clock (performance.now()) less the time paused. Browser
// timers fire late, a millisecond or more and far more on a slow device; the machine keeps to
// the wall clock all the same (machine.h: late refreshes are dropped, waits count from when
// the program was due back).
//
// It also measures the machine's own work: the time from each wake-up to the next wait,
// which is what one refresh costs the page's main thread in the machine.
#pragma once

#include <cstdint>

#include "machine/clock.h"

namespace host::web {

struct WorkStats {
    uint64_t refreshes = 0;  // counted by the host
    double busy_ms = 0;      // the machine's time on the thread, wake-up to wait
    double max_busy_ms = 0;  // the longest stretch without a wait
};

class WebClock : public machine::Clock {
  public:
    WebClock();
    uint64_t NowUs() const override;
    void WaitUntilUs(uint64_t t_us) override;
    // A pause: the time it lasted never happened to the machine.
    void ForgetUs(uint64_t us) override { forgotten_us_ += us; }
    // Time since the machine was switched on as the page's own clock counts it; NowUs() is
    // behind it by the pauses.
    uint64_t RealUs() const;
    // When the machine was switched on, by the page's clock (performance.now()).
    double StartMs() const { return start_ms_; }

    // Busy time is counted into `stats` while it is set (the host sets it in graphics mode).
    void CountWorkInto(WorkStats* stats) { stats_ = stats; }
    // Gives the browser the thread now if the machine has held it for long: keys, drawing
    // and the music's queue are never starved.
    void YieldIfBusy();

  private:
    void CountWork();
    void Sleep(unsigned ms);
    double start_ms_;
    uint64_t forgotten_us_ = 0;
    double woke_ms_;
    WorkStats* stats_ = nullptr;
};

}  // namespace host::web
