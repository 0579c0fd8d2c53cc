// The window host's own keys: pause, screenshot, volume and look (see comfort_keys.h).
#include <SDL.h>

#include <optional>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "host/audio/audio_device.h"
#include "host/common/pause.h"
#include "host/common/signals.h"
#include "host/screen/canvas.h"
#include "host/window/host.h"
#include "host/window/screenshot_files.h"

namespace host {

namespace {

// Screenshots are the recorder's snapshots at its usual size: 640 x 480.
constexpr int kScreenshotScale = 2;
// How long a note stays in the title.
constexpr auto kNoteTime = std::chrono::seconds(2);
// A paused show wakes this often to look at the signals (there is no event for them).
constexpr int kPausedWakeMs = 250;

}  // namespace

bool WindowHost::TakeComfortKey(const SDL_Keysym& key, bool repeat, machine::Machine* m) {
    KeyModifiers mods;
    mods.shift = (key.mod & KMOD_SHIFT) != 0;
    mods.ctrl = (key.mod & KMOD_CTRL) != 0;
    mods.alt = (key.mod & KMOD_ALT) != 0;
    const int layout_char = key.sym >= 0x20 && key.sym < 0x7F ? key.sym : 0;
    const std::optional<Comfort> comfort = ComfortOfKey(key.scancode, layout_char, mods);
    if (!comfort) return false;
    // Holding a key down repeats only the volume's steps.
    const bool steps = *comfort == Comfort::kVolumeUp || *comfort == Comfort::kVolumeDown;
    if (repeat && !steps) return true;
    switch (*comfort) {
        case Comfort::kPause:
            // Once the show is over there is nothing left to hold.
            if (m != nullptr) pause_wanted_ = !pause_wanted_;
            break;
        case Comfort::kScreenshot:
            if (pc_ != nullptr) TakeScreenshot(*pc_);
            break;
        case Comfort::kVolumeUp:
            SetVolume(volume_.Louder());
            break;
        case Comfort::kVolumeDown:
            SetVolume(volume_.Softer());
            break;
        case Comfort::kMute:
            SetVolume(volume_.ToggledMute());
            break;
        case Comfort::kNextLook:
            SetLook(NextLook(look_));
            ShowNote(std::string("look: ") + LookName(look_));
            break;
    }
    return true;
}

void WindowHost::PauseUntilResumed(machine::Machine& m) {
    // The machine stops inside this refresh (host/common/pause.h).
    std::optional<ShowPause> pause;
    pause.emplace(m, audio_);
    paused_ = true;
    UpdateTitle();
    // The window shows the very moment it stopped at, whatever the pacing had held back.
    if (Upload(m)) unpresented_ = true;
    if (unpresented_ && Visible()) Present();
    while (pause_wanted_ && !close_requested_ && !m.InterruptPending()) {
        if (signals_ != nullptr) {
            if (signals_->TakeBreak()) {
                m.PressCtrlBreak();
                break;
            }
            if (signals_->Terminated()) {
                terminated_ = true;
                break;
            }
        }
        SDL_Event event;
        while (SDL_PollEvent(&event)) HandleEvent(event, &m);
        if (!pause_wanted_ || close_requested_) break;
        if (unpresented_ && Visible()) {
            Present();  // exposed, resized or a new look
            continue;
        }
        WaitForEvents(NoteTimeoutMs(kPausedWakeMs), &m);
    }
    // A break or a close ends the pause too: the show goes on to act on it.
    pause_wanted_ = false;
    paused_ = false;
    pause.reset();
    UpdateTitle();
}

void WindowHost::TakeScreenshot(const machine::Machine& m) {
    std::string error;
    std::string path;
    if (std::string folder = ScreenshotFolder(error); !folder.empty()) {
        path =
            SaveScreenshot(SnapshotImage(m, kScreenshotScale), folder, std::time(nullptr), error);
    }
    if (path.empty()) {
        std::fprintf(stderr, "dentro: no screenshot: %s\n", error.c_str());
        ShowNote("no screenshot");
    } else {
        std::fprintf(stderr, "dentro: screenshot %s\n", path.c_str());
        ShowNote("screenshot saved");
    }
    std::fflush(stderr);
}

void WindowHost::SetVolume(Volume volume) {
    volume_ = volume;
    if (audio_ != nullptr) audio_->SetGain256(volume_.Gain256());
    const bool heard = audio_ != nullptr && audio_->Problem().empty();
    ShowNote(volume_.Label() + (heard ? "" : " (no sound device)"));
}

void WindowHost::ShowNote(const std::string& note) {
    note_ = note;
    note_until_ = Clock::now() + kNoteTime;
    UpdateTitle();
}

int WindowHost::NoteTimeoutMs(int cap) {
    if (note_.empty()) return cap;
    const auto left = note_until_ - Clock::now();
    if (left <= Clock::duration::zero()) {
        note_.clear();
        UpdateTitle();
        return cap;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    return int(std::min<long long>(cap, ms));
}

void WindowHost::UpdateTitle() {
    std::string title = "dentro";
    if (paused_) title += " - paused";
    if (!note_.empty()) title += " - " + note_;
    if (title == title_) return;
    title_ = title;
    SDL_SetWindowTitle(window_, title.c_str());
}

}  // namespace host
