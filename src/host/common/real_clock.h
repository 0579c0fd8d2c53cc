// Wall-clock time for the real-time hosts: monotonic, sleeping rather than spinning.
#pragma once

#include <chrono>
#include <thread>

#include "machine/clock.h"

namespace host {

class RealClock : public machine::Clock {
  public:
    RealClock() : start_(std::chrono::steady_clock::now()) {}
    uint64_t NowUs() const override {
        return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start_)
                            .count());
    }
    void WaitUntilUs(uint64_t t_us) override {
        std::this_thread::sleep_until(start_ + std::chrono::microseconds(t_us));
    }
    void ForgetUs(uint64_t us) override { start_ += std::chrono::microseconds(us); }

  private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace host
