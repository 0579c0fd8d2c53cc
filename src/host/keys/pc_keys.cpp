#include "host/keys/pc_keys.h"

namespace host {

namespace {

machine::Keystroke Key(int ascii, int scan) {
    return {uint8_t(ascii), uint8_t(scan)};
}

// Set-1 scan codes of the letters, 'a' to 'z', by their place on the keyboard.
constexpr uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The other keys of the typewriter block that give a character: their scan code and the
// character of the US layout, unshifted and shifted.
struct TypewriterKey {
    int usb;
    uint8_t scan;
    char plain, shifted;
};
constexpr TypewriterKey kTypewriterKeys[] = {
    {usb::k1, 0x02, '1', '!'},           {usb::k1 + 1, 0x03, '2', '@'},
    {usb::k1 + 2, 0x04, '3', '#'},       {usb::k1 + 3, 0x05, '4', '$'},
    {usb::k1 + 4, 0x06, '5', '%'},       {usb::k1 + 5, 0x07, '6', '^'},
    {usb::k1 + 6, 0x08, '7', '&'},       {usb::k1 + 7, 0x09, '8', '*'},
    {usb::k1 + 8, 0x0A, '9', '('},       {usb::k0, 0x0B, '0', ')'},
    {usb::kMinus, 0x0C, '-', '_'},       {usb::kEquals, 0x0D, '=', '+'},
    {usb::kLeftBracket, 0x1A, '[', '{'}, {usb::kRightBracket, 0x1B, ']', '}'},
    {usb::kSemicolon, 0x27, ';', ':'},   {usb::kApostrophe, 0x28, '\'', '"'},
    {usb::kGrave, 0x29, '`', '~'},       {usb::kBackslash, 0x2B, '\\', '|'},
    {usb::kComma, 0x33, ',', '<'},       {usb::kPeriod, 0x34, '.', '>'},
    {usb::kSlash, 0x35, '/', '?'},       {usb::kNonUsBackslash, 0x56, '\\', '|'},
    {usb::kSpace, 0x39, ' ', ' '},
};

// A character with Shift held, as on the US layout; other layouts' own characters stay.
char UsShifted(char c) {
    for (const TypewriterKey& k : kTypewriterKeys) {
        if (k.plain == c) return k.shifted;
    }
    return c;
}

// The keys of the navigation block and the keypad without Num Lock: no character, the scan
// code alone; with Ctrl a code of their own.
struct NavigationKey {
    int grey, pad;
    uint8_t scan, ctrl_scan;
    char digit;  // the keypad key's character with Num Lock on
};
constexpr NavigationKey kNavigationKeys[] = {
    {usb::kHome, usb::kKeypad7, 0x47, 0x77, '7'},
    {usb::kUp, usb::kKeypad8, 0x48, 0x8D, '8'},
    {usb::kPageUp, usb::kKeypad9, 0x49, 0x84, '9'},
    {usb::kLeft, usb::kKeypad4, 0x4B, 0x73, '4'},
    {usb::kRight, usb::kKeypad6, 0x4D, 0x74, '6'},
    {usb::kEnd, usb::kKeypad1, 0x4F, 0x75, '1'},
    {usb::kDown, usb::kKeypad2, 0x50, 0x91, '2'},
    {usb::kPageDown, usb::kKeypad3, 0x51, 0x76, '3'},
    {usb::kInsert, usb::kKeypad0, 0x52, 0x92, '0'},
    {usb::kDelete, usb::kKeypadPeriod, 0x53, 0x93, '.'},
};

}  // namespace

std::optional<machine::Keystroke> PcKeystroke(int usb_usage, int layout_char, KeyModifiers mods) {
    const int u = usb_usage;
    const bool shift = mods.shift, ctrl = mods.ctrl, alt = mods.alt;

    // Function keys: no character; Shift, Ctrl and Alt move them to codes of their own.
    if (u >= usb::kF1 && u <= usb::kF10) {
        int base = alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B;
        return Key(0, base + (u - usb::kF1));
    }
    if (u == usb::kF11 || u == usb::kF12) {
        int base = alt ? 0x8B : ctrl ? 0x89 : shift ? 0x87 : 0x85;
        return Key(0, base + (u - usb::kF11));
    }

    for (const NavigationKey& k : kNavigationKeys) {
        if (u != k.grey && u != k.pad) continue;
        // On the keypad Shift turns Num Lock around, as the BIOS does.
        if (u == k.pad && mods.num_lock != shift && !ctrl && !alt) return Key(k.digit, k.scan);
        return Key(0, ctrl ? k.ctrl_scan : k.scan);
    }
    switch (u) {
        case usb::kKeypad5:
            if (mods.num_lock != shift && !ctrl && !alt) return Key('5', 0x4C);
            return std::nullopt;
        case usb::kKeypadDivide:
            return Key('/', 0x35);
        case usb::kKeypadMultiply:
            return Key('*', 0x37);
        case usb::kKeypadMinus:
            return Key('-', 0x4A);
        case usb::kKeypadPlus:
            return Key('+', 0x4E);
        case usb::kKeypadEnter:
        case usb::kReturn:
            return Key(ctrl ? 0x0A : 0x0D, 0x1C);
        case usb::kEscape:
            return Key(0x1B, 0x01);
        case usb::kBackspace:
            return Key(ctrl ? 0x7F : 0x08, 0x0E);
        case usb::kTab:
            return shift ? Key(0, 0x0F) : Key(0x09, 0x0F);
        default:
            break;
    }

    // Letters: the scan code is the key's place, the character the layout's letter.
    if (u >= usb::kA && u <= usb::kZ) {
        int lower =
            layout_char >= 'A' && layout_char <= 'Z' ? layout_char - 'A' + 'a' : layout_char;
        char letter = lower >= 'a' && lower <= 'z' ? char(lower) : char('a' + (u - usb::kA));
        uint8_t scan = kLetterScan[u - usb::kA];
        if (alt) return Key(0, scan);
        if (ctrl) return Key(letter & 0x1F, scan);
        return Key(shift != mods.caps_lock ? letter - 'a' + 'A' : letter, scan);
    }

    for (const TypewriterKey& k : kTypewriterKeys) {
        if (u != k.usb) continue;
        if (alt) {
            // Alt with the top row gives codes of its own; elsewhere the scan code alone.
            if (k.scan >= 0x02 && k.scan <= 0x0D) return Key(0, k.scan - 0x02 + 0x78);
            return Key(0, k.scan);
        }
        if (ctrl) {
            switch (k.plain) {
                case ' ':
                    return Key(0x20, k.scan);
                case '2':
                    return Key(0x00, k.scan);
                case '6':
                    return Key(0x1E, k.scan);
                case '-':
                    return Key(0x1F, k.scan);
                case '[':
                    return Key(0x1B, k.scan);
                case ']':
                    return Key(0x1D, k.scan);
                case '\\':
                    return Key(0x1C, k.scan);
                default:
                    return std::nullopt;
            }
        }
        // The layout's character when it is plain ASCII, otherwise the US one.
        char c = layout_char >= 0x20 && layout_char < 0x7F ? char(layout_char) : k.plain;
        return Key(shift ? UsShifted(c) : c, k.scan);
    }
    return std::nullopt;  // modifiers, locks, Pause, Print Screen, and keys the PC lacks
}

int UsbUsageFromDomCode(std::string_view code) {
    auto suffix_of = [&](std::string_view prefix, std::string_view& rest) {
        if (code.substr(0, prefix.size()) != prefix) return false;
        rest = code.substr(prefix.size());
        return true;
    };
    std::string_view rest;
    if (suffix_of("Key", rest) && rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'Z') {
        return usb::kA + (rest[0] - 'A');
    }
    if (suffix_of("Digit", rest) && rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') {
        return rest[0] == '0' ? usb::k0 : usb::k1 + (rest[0] - '1');
    }
    if (suffix_of("Numpad", rest) && rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') {
        return rest[0] == '0' ? usb::kKeypad0 : usb::kKeypad1 + (rest[0] - '1');
    }
    if (suffix_of("F", rest) && !rest.empty() && rest.size() <= 2) {
        int n = 0;
        for (char c : rest) {
            if (c < '0' || c > '9') return 0;
            n = n * 10 + (c - '0');
        }
        if (n >= 1 && n <= 10) return usb::kF1 + n - 1;
        if (n == 11 || n == 12) return usb::kF11 + n - 11;
        return 0;
    }
    struct Named {
        std::string_view code;
        int usb;
    };
    static constexpr Named kNamed[] = {
        {"Enter", usb::kReturn},
        {"Escape", usb::kEscape},
        {"Backspace", usb::kBackspace},
        {"Tab", usb::kTab},
        {"Space", usb::kSpace},
        {"Minus", usb::kMinus},
        {"Equal", usb::kEquals},
        {"BracketLeft", usb::kLeftBracket},
        {"BracketRight", usb::kRightBracket},
        {"Backslash", usb::kBackslash},
        {"Semicolon", usb::kSemicolon},
        {"Quote", usb::kApostrophe},
        {"Backquote", usb::kGrave},
        {"Comma", usb::kComma},
        {"Period", usb::kPeriod},
        {"Slash", usb::kSlash},
        {"CapsLock", usb::kCapsLock},
        {"PrintScreen", usb::kPrintScreen},
        {"ScrollLock", usb::kScrollLock},
        {"Pause", usb::kPause},
        {"Insert", usb::kInsert},
        {"Home", usb::kHome},
        {"PageUp", usb::kPageUp},
        {"Delete", usb::kDelete},
        {"End", usb::kEnd},
        {"PageDown", usb::kPageDown},
        {"ArrowRight", usb::kRight},
        {"ArrowLeft", usb::kLeft},
        {"ArrowDown", usb::kDown},
        {"ArrowUp", usb::kUp},
        {"NumLock", usb::kNumLock},
        {"NumpadDivide", usb::kKeypadDivide},
        {"NumpadMultiply", usb::kKeypadMultiply},
        {"NumpadSubtract", usb::kKeypadMinus},
        {"NumpadAdd", usb::kKeypadPlus},
        {"NumpadEnter", usb::kKeypadEnter},
        {"NumpadDecimal", usb::kKeypadPeriod},
        {"IntlBackslash", usb::kNonUsBackslash},
        {"ControlLeft", usb::kLeftControl},
        {"ShiftLeft", usb::kLeftShift},
        {"AltLeft", usb::kLeftAlt},
        {"ControlRight", usb::kRightControl},
        {"ShiftRight", usb::kRightShift},
        {"AltRight", usb::kRightAlt},
    };
    for (const Named& n : kNamed) {
        if (n.code == code) return n.usb;
    }
    return 0;
}

}  // namespace host
