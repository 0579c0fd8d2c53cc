// The live hosts' pause: the machine's clock forgets the time held, the sound stands still.
#include <gtest/gtest.h>

#include <vector>

#include "host/common/pause.h"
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

}  // namespace
