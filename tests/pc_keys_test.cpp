// The PC key table: the keystroke each key puts in the BIOS buffer, reached from SDL's
// scancodes (the window) and from a browser's KeyboardEvent.code (the web page) alike.
#include <SDL.h>
#include <gtest/gtest.h>

#include "host/keys/pc_keys.h"
#include "host/window/host.h"

namespace {

// Each row pairs what SDL reports (the physical scancode, the layout's keycode and KMOD_ bits)
// with the character and scan code expected. The AZERTY row shows the split: the scan code 0x10
// follows the physical Q position, while the character 'a' follows the keycode. Caps and shift
// cancel on letters, so caps shift a gives 'a'. Alt combinations, arrows and function keys give
// character 0 with their own scan codes: alt 1 gives 0x78 and shift f1 gives 0x54.
TEST(PcKeys, KeysBecomeTheBiosKeystrokesOfThePcKeyboard) {
    // Character and set-1 scan code as INT 16h hands them over, from the PC's keyboard tables.
    const struct {
        const char* what;
        SDL_Scancode scancode;
        SDL_Keycode keycode;
        uint16_t modifiers;
        // A character of 0 marks keystrokes that carry only a scan code.
        uint8_t ascii, scan;
    } cases[] = {
        {"space", SDL_SCANCODE_SPACE, SDLK_SPACE, 0, 0x20, 0x39},
        {"a", SDL_SCANCODE_A, SDLK_a, 0, 'a', 0x1E},
        {"shift a", SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, 'A', 0x1E},
        {"caps a", SDL_SCANCODE_A, SDLK_a, KMOD_CAPS, 'A', 0x1E},
        {"caps shift a", SDL_SCANCODE_A, SDLK_a, KMOD_CAPS | KMOD_RSHIFT, 'a', 0x1E},
        {"ctrl a", SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL, 0x01, 0x1E},
        {"alt x", SDL_SCANCODE_X, SDLK_x, KMOD_LALT, 0x00, 0x2D},
        {"q", SDL_SCANCODE_Q, SDLK_q, 0, 'q', 0x10},
        {"m", SDL_SCANCODE_M, SDLK_m, 0, 'm', 0x32},
        {"azerty a (where q is)", SDL_SCANCODE_Q, SDLK_a, 0, 'a', 0x10},
        {"1", SDL_SCANCODE_1, SDLK_1, 0, '1', 0x02},
        {"shift 1", SDL_SCANCODE_1, SDLK_1, KMOD_LSHIFT, '!', 0x02},
        {"shift /", SDL_SCANCODE_SLASH, SDLK_SLASH, KMOD_LSHIFT, '?', 0x35},
        {"alt 1", SDL_SCANCODE_1, SDLK_1, KMOD_LALT, 0x00, 0x78},
        {"enter", SDL_SCANCODE_RETURN, SDLK_RETURN, 0, 0x0D, 0x1C},
        {"keypad enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, 0x0D, 0x1C},
        {"ctrl enter", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LCTRL, 0x0A, 0x1C},
        {"escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 0x1B, 0x01},
        {"backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, 0x08, 0x0E},
        {"tab", SDL_SCANCODE_TAB, SDLK_TAB, 0, 0x09, 0x0F},
        {"shift tab", SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT, 0x00, 0x0F},
        {"f1", SDL_SCANCODE_F1, SDLK_F1, 0, 0x00, 0x3B},
        {"f10", SDL_SCANCODE_F10, SDLK_F10, 0, 0x00, 0x44},
        {"shift f1", SDL_SCANCODE_F1, SDLK_F1, KMOD_LSHIFT, 0x00, 0x54},
        {"alt f1", SDL_SCANCODE_F1, SDLK_F1, KMOD_LALT, 0x00, 0x68},
        {"f12", SDL_SCANCODE_F12, SDLK_F12, 0, 0x00, 0x86},
        {"up", SDL_SCANCODE_UP, SDLK_UP, 0, 0x00, 0x48},
        {"page down", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, 0x00, 0x51},
        {"ctrl left", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LCTRL, 0x00, 0x73},
        {"delete", SDL_SCANCODE_DELETE, SDLK_DELETE, 0, 0x00, 0x53},
        {"keypad 7, num lock", SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_NUM, '7', 0x47},
        {"keypad 7, no num lock", SDL_SCANCODE_KP_7, SDLK_KP_7, 0, 0x00, 0x47},
        {"keypad minus", SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, 0, '-', 0x4A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto key = host::PcKeystrokeOfSdl(c.scancode, c.keycode, c.modifiers);
        // ASSERT_TRUE returns from the whole test, so a key that yields nothing skips every later
        // row as well as its own checks.
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->ascii, c.ascii);
        EXPECT_EQ(key->scan, c.scan);
    }
    // Keys that put nothing in the buffer.
    for (SDL_Scancode lone :
         {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RCTRL, SDL_SCANCODE_LALT, SDL_SCANCODE_CAPSLOCK,
          SDL_SCANCODE_NUMLOCKCLEAR, SDL_SCANCODE_PAUSE, SDL_SCANCODE_LGUI}) {
        SCOPED_TRACE(SDL_GetScancodeName(lone));
        // The keycode comes from SDL's current layout and no modifier is held. Modifier and lock
        // keys, Pause and the GUI key must give an empty optional, not a keystroke with zeros.
        EXPECT_FALSE(host::PcKeystrokeOfSdl(lone, SDL_GetKeyFromScancode(lone), 0).has_value());
    }
}

// UsbUsageFromDomCode returns a number that must equal SDL's scancode value for the same key,
// since SDL numbers its scancodes by USB usage. That shared number is what lets both front ends
// reach one row.
TEST(PcKeys, BrowserKeyCodesNameTheKeysSdlDoes) {
    // The web page hands the table KeyboardEvent.code; the window SDL's scancodes. Both must
    // reach the same row of the table.
    const struct {
        const char* code;
        SDL_Scancode sdl;
    } cases[] = {
        {"KeyA", SDL_SCANCODE_A},
        {"KeyZ", SDL_SCANCODE_Z},
        {"Digit1", SDL_SCANCODE_1},
        {"Digit0", SDL_SCANCODE_0},
        {"Enter", SDL_SCANCODE_RETURN},
        {"Escape", SDL_SCANCODE_ESCAPE},
        {"Backspace", SDL_SCANCODE_BACKSPACE},
        {"Tab", SDL_SCANCODE_TAB},
        {"Space", SDL_SCANCODE_SPACE},
        {"Minus", SDL_SCANCODE_MINUS},
        {"Equal", SDL_SCANCODE_EQUALS},
        {"BracketLeft", SDL_SCANCODE_LEFTBRACKET},
        {"Backslash", SDL_SCANCODE_BACKSLASH},
        {"Quote", SDL_SCANCODE_APOSTROPHE},
        {"Backquote", SDL_SCANCODE_GRAVE},
        {"Slash", SDL_SCANCODE_SLASH},
        {"IntlBackslash", SDL_SCANCODE_NONUSBACKSLASH},
        {"F1", SDL_SCANCODE_F1},
        {"F10", SDL_SCANCODE_F10},
        {"F12", SDL_SCANCODE_F12},
        {"Pause", SDL_SCANCODE_PAUSE},
        {"ScrollLock", SDL_SCANCODE_SCROLLLOCK},
        {"PrintScreen", SDL_SCANCODE_PRINTSCREEN},
        {"Home", SDL_SCANCODE_HOME},
        {"ArrowUp", SDL_SCANCODE_UP},
        {"PageDown", SDL_SCANCODE_PAGEDOWN},
        {"Delete", SDL_SCANCODE_DELETE},
        {"Numpad7", SDL_SCANCODE_KP_7},
        {"Numpad0", SDL_SCANCODE_KP_0},
        {"NumpadDecimal", SDL_SCANCODE_KP_PERIOD},
        {"NumpadEnter", SDL_SCANCODE_KP_ENTER},
        {"NumpadSubtract", SDL_SCANCODE_KP_MINUS},
        {"ShiftLeft", SDL_SCANCODE_LSHIFT},
        {"AltRight", SDL_SCANCODE_RALT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(host::UsbUsageFromDomCode(c.code), int(c.sdl));
    }
    // Anything outside the known names gives 0. That covers an empty string, a bare prefix with no
    // letter or digit, two letters, function keys outside F1 to F12, and keys such as Fn and
    // MetaLeft, which have no row even though ShiftLeft and AltRight do.
    for (const char* unknown : {"", "Key", "KeyAA", "F13", "F0", "Digit", "Fn", "MetaLeft"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(host::UsbUsageFromDomCode(unknown), 0);
    }
    // A browser's shifted character stays what it is: Shift+1 arrives as "!".
    host::KeyModifiers shift;
    shift.shift = true;
    // PcKeystroke takes the usage, the character the browser already produced and the modifiers.
    // With shift set it must not shift '!' again, and the scan code 0x02 still comes from the
    // Digit1 position.
    auto bang = host::PcKeystroke(host::UsbUsageFromDomCode("Digit1"), '!', shift);
    ASSERT_TRUE(bang.has_value());
    EXPECT_EQ(bang->ascii, '!');
    EXPECT_EQ(bang->scan, 0x02);
    // KeyQ with 'A' is what a French layout sends for a shifted A: the character passes through as
    // given, while the scan code stays 0x10 of the physical key.
    auto upper = host::PcKeystroke(host::UsbUsageFromDomCode("KeyQ"), 'A', shift);
    ASSERT_TRUE(upper.has_value());
    EXPECT_EQ(upper->ascii, 'A');  // AZERTY: the key where US "Q" sits
    EXPECT_EQ(upper->scan, 0x10);
}

}  // namespace
