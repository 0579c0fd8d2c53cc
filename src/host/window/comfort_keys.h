// The window's comforts: keys the host keeps for itself, whatever the scene. None of them
// ever reaches the machine's keyboard buffer, so none of them ends the plasma.
//
//   Pause, Alt+P          pause and resume: the machine's time and its sound stop
//   F12, Print Screen     a screenshot: the screen as the recorder's snapshot draws it
//   Ctrl+Up, Ctrl+Down    output volume, in steps of 10%
//   Ctrl+M                mute, and back
//   F10                   the next look (sharp, integer, crt)
//
// Ctrl with Pause stays the PC's Ctrl+Break. Letters are matched by what the user's layout
// prints on the key (Ctrl+M is where the M is), or by their place where the layout gives no
// Latin letter.
#pragma once

#include <optional>
#include <string>

#include "host/keys/pc_keys.h"

namespace host {

enum class Comfort { kPause, kScreenshot, kVolumeUp, kVolumeDown, kMute, kNextLook };

// The comfort a key pressed with `mods` asks for (usb_usage and layout_char as PcKeystroke
// takes them); nothing for the keys that belong to the show.
std::optional<Comfort> ComfortOfKey(int usb_usage, int layout_char, KeyModifiers mods);

// The output volume: a level in whole steps, and a mute that keeps the level to come back to.
struct Volume {
    static constexpr int kStepPercent = 10;
    int percent = 100;
    bool muted = false;

    // Up and down unmute first, so a key that changes the volume is always heard.
    Volume Louder() const;
    Volume Softer() const;
    Volume ToggledMute() const { return {percent, !muted}; }
    // The level as the window's title shows it: "volume 70%", "muted".
    std::string Label() const;
    // The factor applied to each sample, out of 256.
    int Gain256() const { return muted ? 0 : percent * 256 / 100; }
};

}  // namespace host
