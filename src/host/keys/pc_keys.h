// The PC keyboard as the BIOS saw it: which keystroke (character and set-1 scan code) a key
// puts in the keyboard buffer, with the modifiers held.
//
// Keys are named by where they sit, as USB keyboards number them (the HID usage of the
// keyboard page). SDL's scancodes are these numbers, and a browser's KeyboardEvent.code names
// the same keys, so the window and the web page share this one table. The scan code follows
// the key's place, the character the user's layout: an AZERTY "A" is the key where US "Q"
// sits, scan code 10h, character 'a'.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/keys/usb_usage.h"
#include "machine/keyboard.h"

namespace host {

struct KeyModifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool caps_lock = false;
    bool num_lock = false;
};

// The BIOS keystroke for the key with USB usage `usb_usage`. `layout_char` is the character
// the user's layout gives for it when that is printable ASCII (0 otherwise): letters in either
// case, other keys preferably unshifted (a shifted one is kept as it is). Nothing for keys that
// put nothing in the buffer: modifiers, locks, Pause, Print Screen and keys the PC lacks.
std::optional<machine::Keystroke> PcKeystroke(int usb_usage, int layout_char, KeyModifiers mods);

// The USB usage of a browser's KeyboardEvent.code ("KeyA", "Digit1", "Numpad7", "F12", ...);
// 0 for codes the PC keyboard has no key for.
int UsbUsageFromDomCode(std::string_view code);

}  // namespace host
