// A live host that falls behind: presenting costs more than a refresh, or the process stalls.
// The machine keeps its clock's time: the show ends when the recorder's does after the key,
// the fades' steps are shown in order and at their times or passed over, the last step of
// each fade is shown, and the plasma draws fewer frames instead of slowing down.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "support/show_run.h"

namespace {

using testing_support::Event;
using testing_support::ShowRun;

constexpr uint64_t kRefreshUs = 1000000 / machine::kRefreshHz + 1;
constexpr uint64_t kKeyAtMs = 6000;

// One picture the host put on the screen: when it began presenting it, and the fade step it
// showed (how many writes of entries 7 and 249 the program had made by then).
struct Shown {
    uint64_t t_us;
    size_t step;
};

// A host whose present takes `cost_ms` of machine time whenever the picture changed (an
// unchanged screen costs nothing, as on every host), and that stalls once for `stall_ms`
// when it presents fade step `stall_at_step`.
struct SlowHostRun : ShowRun {
    SlowHostRun(uint64_t cost_ms, std::optional<size_t> stall_at_step = {}, uint64_t stall_ms = 0)
        : cost_us(cost_ms * 1000), stall_at(stall_at_step), stall_us(stall_ms * 1000) {
        AddDataFiles();
        key_at_ms = kKeyAtMs;
        on_refresh = [this](machine::Machine& m) { Present(m); };
    }

    void Present(machine::Machine& m) {
        if (!m.GetVga().InGraphicsMode()) return;
        const machine::Vga& vga = m.GetVga();
        const std::array<machine::DacColor, 256> dac = vga.Dac();
        std::vector<uint8_t> fb(vga.Framebuffer(), vga.Framebuffer() + machine::kVisibleBytes);
        if (dac == dac_shown && fb == fb_shown) return;
        dac_shown = dac;
        fb_shown = fb;
        const size_t step = FadeSteps();
        shown.push_back({m.NowUs(), step});
        uint64_t cost = cost_us;
        if (stall_at && step == *stall_at) cost += stall_us, stall_at.reset();
        m.GetClock().WaitUntilUs(m.NowUs() + cost);
    }

    size_t FadeSteps() const {
        return size_t(std::count_if(events.begin(), events.end(), [](const Event& e) {
            return e.kind == "dac" && (e.index == 7 || e.index == 249);
        }));
    }

    uint64_t cost_us;
    std::optional<size_t> stall_at;
    uint64_t stall_us;
    std::array<machine::DacColor, 256> dac_shown{};
    std::vector<uint8_t> fb_shown;
    std::vector<Shown> shown;
};

uint64_t KeyUs(const ShowRun& run) {
    return run.Of("key").at(0).t_us;
}

// The fade steps (writes of entries 7 and 249) as the recorder times them from its key, with
// the time each step's turn ends: the next step, or the switch back to text mode.
struct Schedule {
    std::vector<uint64_t> step_us, step_end_us;
    uint64_t end_us = 0;  // key to exit
};

Schedule RecorderSchedule() {
    ShowRun recorder;
    recorder.AddDataFiles();
    recorder.key_at_ms = kKeyAtMs;
    EXPECT_EQ(recorder.Run(), 0);
    const uint64_t key = KeyUs(recorder);
    Schedule s;
    for (const Event& e : recorder.events) {
        if (e.kind == "dac" && (e.index == 7 || e.index == 249)) s.step_us.push_back(e.t_us - key);
    }
    for (size_t i = 0; i + 1 < s.step_us.size(); ++i) s.step_end_us.push_back(s.step_us[i + 1]);
    s.step_end_us.push_back(recorder.Of("mode").back().t_us - key);
    s.end_us = recorder.Of("exit").at(0).t_us - key;
    return s;
}

// Step numbers (counted from 1, as SlowHostRun counts) of the last step of each fade: entry
// 7 is blacked out, then 64 steps up and 64 down, then entry 249 alike.
const size_t kLastSteps[] = {1 + 64, 1 + 128, 129 + 1 + 64, 129 + 1 + 128};

TEST(LiveTime, AHostThatFallsBehindKeepsTheRecordersTimesAndFadeSteps) {
    const Schedule recorder = RecorderSchedule();
    ASSERT_EQ(recorder.step_us.size(), 2u * (1 + 128));
    const struct {
        const char* what;
        uint64_t cost_ms;
        std::optional<size_t> stall_at_step;
        uint64_t stall_ms;
        bool ends_on_time;  // false: the stall takes the show past its last step's time
    } cases[] = {
        {"30 ms presents", 30, {}, 0, true},
        {"45 ms presents", 45, {}, 0, true},
        {"70 ms presents, longer than a 50 ms step", 70, {}, 0, true},
        {"a 1 s stall early in the first fade", 20, 20, 1000, true},
        {"a stall over the last step", 20, 129 + 128, 400, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SlowHostRun run(c.cost_ms, c.stall_at_step, c.stall_ms);
        ASSERT_EQ(run.Run(), 0);
        const uint64_t key = KeyUs(run);
        const uint64_t end = run.Of("exit").at(0).t_us - key;
        if (c.ends_on_time) {
            EXPECT_LE(end, recorder.end_us + kRefreshUs);
            EXPECT_GE(end + kRefreshUs, recorder.end_us);
        } else {
            EXPECT_LE(end, recorder.end_us + c.stall_ms * 1000 + c.cost_ms * 1000);
        }
        // Every fade step shown is shown in order, at its time: its present begins before the
        // step's turn is over. Only the picture that the switch to text mode would replace may
        // come after, and only as the very last one.
        std::vector<size_t> steps;
        for (size_t i = 0; i < run.shown.size(); ++i) {
            const Shown& s = run.shown[i];
            if (s.step == 0) continue;  // the plasma
            ASSERT_LE(s.step, recorder.step_us.size());
            if (!steps.empty()) {
                EXPECT_GE(s.step, steps.back()) << "out of order at " << i;
            }
            steps.push_back(s.step);
            if (s.t_us - key > recorder.step_end_us[s.step - 1]) {
                EXPECT_EQ(s.step, recorder.step_us.size()) << "step " << s.step << " late";
                EXPECT_EQ(i + 1, run.shown.size());
            }
        }
        for (size_t last : kLastSteps) {
            EXPECT_NE(std::find(steps.begin(), steps.end(), last), steps.end())
                << "the fade's last step " << last << " was never shown";
        }
        // A host that took longer than a step to present passed some steps over.
        if (c.cost_ms > 50) {
            EXPECT_LT(std::set<size_t>(steps.begin(), steps.end()).size(), 258u);
        }
    }
}

// A host that passes refreshes over while its display is busy, as the terminal does while
// the last picture's bytes are on their way: after each present it takes nothing for
// `busy_ms`. Before a mode switch it shows the screen whatever it is doing.
struct BusyHostRun : SlowHostRun {
    explicit BusyHostRun(uint64_t busy_ms) : SlowHostRun(0), busy_us(busy_ms * 1000) {
        on_refresh = [this](machine::Machine& m) {
            if (m.NowUs() < free_at_us) return;
            const size_t shown_before = shown.size();
            Present(m);
            if (shown.size() != shown_before) free_at_us = m.NowUs() + busy_us;
        };
        on_leaving_mode = [this](machine::Machine& m) { Present(m); };
    }
    uint64_t busy_us;
    uint64_t free_at_us = 0;
};

TEST(LiveTime, AHostThatPassesRefreshesOverStillShowsEachFadesLastStep) {
    const Schedule recorder = RecorderSchedule();
    for (uint64_t busy_ms : {120, 250, 400}) {
        SCOPED_TRACE(busy_ms);
        BusyHostRun run(busy_ms);
        ASSERT_EQ(run.Run(), 0);
        EXPECT_NEAR(double(run.Of("exit").at(0).t_us - KeyUs(run)), double(recorder.end_us),
                    double(kRefreshUs));
        std::vector<size_t> steps;
        for (const Shown& s : run.shown) {
            if (s.step != 0) steps.push_back(s.step);
        }
        EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
        // The second picture's last step is followed by a 100 ms wait and the switch to text.
        EXPECT_EQ(steps.back(), kLastSteps[3]);
    }
}

TEST(LiveTime, ThePlasmaDrawsFewerFramesOnTheRefreshesAheadOfASlowHost) {
    ShowRun recorder;
    recorder.AddDataFiles();
    recorder.key_at_ms = kKeyAtMs;
    ASSERT_EQ(recorder.Run(), 0);
    for (uint64_t cost_ms : {20, 30, 45}) {
        SCOPED_TRACE(cost_ms);
        SlowHostRun run(cost_ms);
        ASSERT_EQ(run.Run(), 0);
        const std::vector<Event> frames = run.Of("frame");
        ASSERT_GE(frames.size(), 2u);
        // Each frame goes out at the start of a refresh that was still ahead when it was
        // finished: one present's cost or more after the one before.
        for (size_t i = 1; i < frames.size(); ++i) {
            const uint64_t t = frames[i].t_us;
            const uint64_t n = machine::RefreshIndexAt(t);
            EXPECT_TRUE(t == machine::RefreshStartUs(n) || t == machine::RefreshStartUs(n + 1))
                << i;
            EXPECT_GE(t - frames[i - 1].t_us, cost_ms * 1000) << i;
        }
        // The key came when the plasma had run its time, not after a slowed-down plasma.
        EXPECT_LE(KeyUs(run), kKeyAtMs * 1000 + cost_ms * 1000 + kRefreshUs);
        const uint64_t per_frame_us = (cost_ms * 1000 / kRefreshUs + 1) * 1000000 / 70;
        EXPECT_NEAR(double(frames.size()), double(KeyUs(run)) / double(per_frame_us), 2.0);
        EXPECT_LT(frames.size(), recorder.Of("frame").size());
    }
}

}  // namespace
