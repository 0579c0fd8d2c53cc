// The live hosts' pause: the machine's clock forgets the time held, the sound stands still.
// A suspension (Ctrl-Z) is forgotten by the wall clock as it happens.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host/common/pause.h"
#include "host/common/real_clock.h"
#include "machine/machine.h"

namespace {

// A clock that the test moves, and that keeps what it was told to forget.
class StepClock : public machine::Clock {
  public:
    uint64_t NowUs() const override { return now_us - forgotten_us; }
    void WaitUntilUs(uint64_t t_us) override {
        if (t_us > NowUs()) now_us += t_us - NowUs();
    }
    void ForgetUs(uint64_t us) override { forgotten_us += us; }
    uint64_t now_us = 0;
    uint64_t forgotten_us = 0;
};

class Sound : public host::PausableSound {
  public:
    void SetPaused(bool paused) override { calls.push_back(paused); }
    std::vector<bool> calls;
};

TEST(ShowPause, TheTimeHeldNeverHappensToTheMachineAndTheSoundStandsStill) {
    StepClock clock;
    machine::Machine pc(clock);
    clock.now_us = 5000000;
    Sound sound;
    {
        host::ShowPause pause(pc, &sound);
        EXPECT_EQ(sound.calls, std::vector<bool>{true});
        clock.now_us += 2500000;  // the viewer looks away for 2.5 s
        EXPECT_EQ(pause.HeldUs(), 2500000u);
    }
    EXPECT_EQ(sound.calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(pc.NowUs(), 5000000u) << "the show goes on where it stopped";

    // Without a sound device the pause holds the clock all the same.
    {
        host::ShowPause pause(pc, nullptr);
        clock.now_us += 1000000;
    }
    EXPECT_EQ(pc.NowUs(), 5000000u);
}

TEST(RealClock, TimeForgottenWhileTheMachineWaitsMovesItsWakeUpLater) {
    // The terminal's SIGCONT handler forgets the time the process was stopped while the
    // machine sleeps in a wait: the wait ends as late as the time forgotten, and the machine
    // wakes to the time it expected, not to a wait long over.
    host::RealClock clock;
    const uint64_t until_us = clock.NowUs() + 100000;
    const auto started = std::chrono::steady_clock::now();
    std::thread stopped([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        clock.ForgetUs(300000);
    });
    clock.WaitUntilUs(until_us);
    const auto waited = std::chrono::steady_clock::now() - started;
    stopped.join();
    EXPECT_GE(waited, std::chrono::milliseconds(400));
    EXPECT_GE(clock.NowUs(), until_us);
    EXPECT_LT(clock.NowUs(), until_us + 200000);
}

}  // namespace
