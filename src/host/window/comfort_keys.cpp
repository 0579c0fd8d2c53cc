/*
 * Turns a key press, given as its USB usage, the layout's character and the modifiers, into one of
 * the host's own comforts, and steps the output volume. LetterOf settles which letter the key
 * bears, so Ctrl+M and Alt+P follow the layout; only a key the layout gives no character falls
 * back to its US place.
 */
#include "host/window/comfort_keys.h"

#include <algorithm>

namespace host {

namespace {

// The letter on the key: the layout's, else the one at that place on a US keyboard.
char LetterOf(int usb_usage, int layout_char) {
    if (layout_char >= 'a' && layout_char <= 'z') return char(layout_char);
    if (layout_char >= 'A' && layout_char <= 'Z') return char(layout_char - 'A' + 'a');
    // Only when layout_char is 0: a printable non-letter such as a digit yields no letter at all.
    // Example: usage kA + 12 with no layout character gives 'a' + 12, that is 'm'.
    if (layout_char == 0 && usb_usage >= usb::kA && usb_usage < usb::kA + 26) {
        return char('a' + usb_usage - usb::kA);
    }
    return 0;
}

}  // namespace

std::optional<Comfort> ComfortOfKey(int usb_usage, int layout_char, KeyModifiers mods) {
    const char letter = LetterOf(usb_usage, layout_char);
    // With Ctrl and without Alt only Up, Down and M are comforts, so no Ctrl combination reaches
    // the Pause, screenshot or look checks below.
    if (mods.ctrl && !mods.alt) {
        if (usb_usage == usb::kUp) return Comfort::kVolumeUp;
        if (usb_usage == usb::kDown) return Comfort::kVolumeDown;
        if (letter == 'm') return Comfort::kMute;
        return std::nullopt;  // Ctrl+Pause is Ctrl+Break, the show's
    }
    // Pause counts with any modifiers but Ctrl, since Ctrl was settled above.
    if (usb_usage == usb::kPause) return Comfort::kPause;
    if (mods.alt && letter == 'p') return Comfort::kPause;
    if (usb_usage == usb::kF12 || usb_usage == usb::kPrintScreen) return Comfort::kScreenshot;
    if (usb_usage == usb::kF10) return Comfort::kNextLook;
    return std::nullopt;
}

Volume Volume::Louder() const {
    if (muted) return {percent, false};
    // The level is clamped to 0..100: 95 goes up to 100, and Softer takes 5 down to 0.
    return {std::min(100, percent + kStepPercent), false};
}

Volume Volume::Softer() const {
    if (muted) return {percent, false};
    return {std::max(0, percent - kStepPercent), false};
}

std::string Volume::Label() const {
    if (muted) return "muted";
    return "volume " + std::to_string(percent) + "%";
}

}  // namespace host
