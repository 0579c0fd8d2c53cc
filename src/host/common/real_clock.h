// Wall-clock time for the real-time hosts: monotonic, sleeping rather than spinning.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "machine/clock.h"

namespace host {

class RealClock : public machine::Clock {
  public:
    RealClock() : start_(std::chrono::steady_clock::now()) {}
    uint64_t NowUs() const override {
        const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - start_)
                               .count() -
                           forgotten_us_.load(std::memory_order_relaxed);
        return us > 0 ? uint64_t(us) : 0;
    }
    void WaitUntilUs(uint64_t t_us) override {
        // Time forgotten while asleep (the process was suspended) moves the wake-up later.
        while (NowUs() < t_us) {
            std::this_thread::sleep_until(
                start_ + std::chrono::microseconds(int64_t(t_us) +
                                                   forgotten_us_.load(std::memory_order_relaxed)));
        }
    }
    // Safe to call from a signal handler: a terminal's SIGCONT forgets the time it was stopped
    // at once, before the machine wakes up and sees how late it is.
    void ForgetUs(uint64_t us) override {
        forgotten_us_.fetch_add(int64_t(us), std::memory_order_relaxed);
    }

  private:
    static_assert(std::atomic<int64_t>::is_always_lock_free);
    const std::chrono::steady_clock::time_point start_;
    std::atomic<int64_t> forgotten_us_{0};
};

}  // namespace host
