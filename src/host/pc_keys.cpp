/*
 * Maps a key, named by its USB usage, to the keystroke the BIOS would put in its buffer, and maps
 * a browser's KeyboardEvent.code to that usage. PcKeystroke tries the key groups in a fixed order
 * and returns at the first match: function keys, the navigation and keypad table, a switch of
 * single keys, letters, then the typewriter table. Letters take their scan code from kLetterScan
 * by place and their character from the layout. Typewriter keys also prefer the layout's
 * character. UsbUsageFromDomCode parses the patterned names (Key, Digit, Numpad, F) first, then
 * looks the rest up in a fixed list; usage 0, its answer for unknown codes, matches no group in
 * PcKeystroke.
 */
#include "host/pc_keys.h"

namespace host {

namespace {

// Packs the character and the scan code into a Keystroke in that order, each cut to its low 8
// bits.
machine::Keystroke Key(int ascii, int scan) {
    return {uint8_t(ascii), uint8_t(scan)};
}

// USB usages of the keyboard page, for the keys the table below names.
enum Usage : int {
    kUsbA = 0x04,
    kUsbZ = 0x1D,
    // Digit usages run 1 to 9 upward from kUsb1, with 0 last at kUsb0, so kUsb1 + 8 is the '9'
    // key; the typewriter table and the DOM parser both rely on that order.
    kUsb1 = 0x1E,
    kUsb0 = 0x27,
    kUsbReturn = 0x28,
    kUsbEscape = 0x29,
    kUsbBackspace = 0x2A,
    kUsbTab = 0x2B,
    kUsbSpace = 0x2C,
    kUsbMinus = 0x2D,
    kUsbEquals = 0x2E,
    kUsbLeftBracket = 0x2F,
    kUsbRightBracket = 0x30,
    kUsbBackslash = 0x31,
    kUsbSemicolon = 0x33,
    kUsbApostrophe = 0x34,
    kUsbGrave = 0x35,
    kUsbComma = 0x36,
    kUsbPeriod = 0x37,
    kUsbSlash = 0x38,
    kUsbF1 = 0x3A,
    kUsbF10 = 0x43,
    kUsbF11 = 0x44,
    kUsbF12 = 0x45,
    kUsbInsert = 0x49,
    kUsbHome = 0x4A,
    kUsbPageUp = 0x4B,
    kUsbDelete = 0x4C,
    kUsbEnd = 0x4D,
    kUsbPageDown = 0x4E,
    kUsbRight = 0x4F,
    kUsbLeft = 0x50,
    kUsbDown = 0x51,
    kUsbUp = 0x52,
    kUsbKeypadDivide = 0x54,
    kUsbKeypadMultiply = 0x55,
    kUsbKeypadMinus = 0x56,
    kUsbKeypadPlus = 0x57,
    kUsbKeypadEnter = 0x58,
    kUsbKeypad1 = 0x59,
    kUsbKeypad2 = 0x5A,
    kUsbKeypad3 = 0x5B,
    kUsbKeypad4 = 0x5C,
    kUsbKeypad5 = 0x5D,
    kUsbKeypad6 = 0x5E,
    kUsbKeypad7 = 0x5F,
    kUsbKeypad8 = 0x60,
    kUsbKeypad9 = 0x61,
    kUsbKeypad0 = 0x62,
    kUsbKeypadPeriod = 0x63,
    kUsbNonUsBackslash = 0x64,
};

// Set-1 scan codes of the letters, 'a' to 'z', by their place on the keyboard.
constexpr uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The other keys of the typewriter block that give a character: their scan code and the
// character of the US layout, unshifted and shifted.
struct TypewriterKey {
    // The key's USB usage and its set-1 scan code.
    int usb;
    uint8_t scan;
    char plain, shifted;
};
// UsShifted takes the first row whose plain character matches, so both backslash keys shift to
// '|', and Space shifts to itself.
constexpr TypewriterKey kTypewriterKeys[] = {
    {kUsb1, 0x02, '1', '!'},           {kUsb1 + 1, 0x03, '2', '@'},
    {kUsb1 + 2, 0x04, '3', '#'},       {kUsb1 + 3, 0x05, '4', '$'},
    {kUsb1 + 4, 0x06, '5', '%'},       {kUsb1 + 5, 0x07, '6', '^'},
    {kUsb1 + 6, 0x08, '7', '&'},       {kUsb1 + 7, 0x09, '8', '*'},
    {kUsb1 + 8, 0x0A, '9', '('},       {kUsb0, 0x0B, '0', ')'},
    {kUsbMinus, 0x0C, '-', '_'},       {kUsbEquals, 0x0D, '=', '+'},
    {kUsbLeftBracket, 0x1A, '[', '{'}, {kUsbRightBracket, 0x1B, ']', '}'},
    {kUsbSemicolon, 0x27, ';', ':'},   {kUsbApostrophe, 0x28, '\'', '"'},
    {kUsbGrave, 0x29, '`', '~'},       {kUsbBackslash, 0x2B, '\\', '|'},
    {kUsbComma, 0x33, ',', '<'},       {kUsbPeriod, 0x34, '.', '>'},
    {kUsbSlash, 0x35, '/', '?'},       {kUsbNonUsBackslash, 0x56, '\\', '|'},
    {kUsbSpace, 0x39, ' ', ' '},
};

// A character with Shift held, as on the US layout; other layouts' own characters stay.
char UsShifted(char c) {
    // Searches by the unshifted character. For example, '3' gives '#', while a character found in
    // no plain column, such as an already shifted '#', comes back unchanged.
    for (const TypewriterKey& k : kTypewriterKeys) {
        if (k.plain == c) return k.shifted;
    }
    return c;
}

// The keys of the navigation block and the keypad without Num Lock: no character, the scan
// code alone; with Ctrl a code of their own.
struct NavigationKey {
    // grey is the usage of the dedicated navigation key, pad the usage of the keypad key that
    // shares its scan code.
    int grey, pad;
    uint8_t scan, ctrl_scan;
    char digit;  // the keypad key's character with Num Lock on
};
// Each row pairs a grey key with its keypad twin. ctrl_scan is the code given with Ctrl held; for
// example, Ctrl+Home gives scan 77h.
constexpr NavigationKey kNavigationKeys[] = {
    {kUsbHome, kUsbKeypad7, 0x47, 0x77, '7'},   {kUsbUp, kUsbKeypad8, 0x48, 0x8D, '8'},
    {kUsbPageUp, kUsbKeypad9, 0x49, 0x84, '9'}, {kUsbLeft, kUsbKeypad4, 0x4B, 0x73, '4'},
    {kUsbRight, kUsbKeypad6, 0x4D, 0x74, '6'},  {kUsbEnd, kUsbKeypad1, 0x4F, 0x75, '1'},
    {kUsbDown, kUsbKeypad2, 0x50, 0x91, '2'},   {kUsbPageDown, kUsbKeypad3, 0x51, 0x76, '3'},
    {kUsbInsert, kUsbKeypad0, 0x52, 0x92, '0'}, {kUsbDelete, kUsbKeypadPeriod, 0x53, 0x93, '.'},
};

}  // namespace

std::optional<machine::Keystroke> PcKeystroke(int usb_usage, int layout_char, KeyModifiers mods) {
    const int u = usb_usage;
    const bool shift = mods.shift, ctrl = mods.ctrl, alt = mods.alt;

    // Function keys: no character; Shift, Ctrl and Alt move them to codes of their own.
    if (u >= kUsbF1 && u <= kUsbF10) {
        // Alt wins over Ctrl, and Ctrl over Shift. For example, F3 alone gives 3Bh + 2 = 3Dh, and
        // Alt+F3 gives 68h + 2 = 6Ah.
        int base = alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B;
        return Key(0, base + (u - kUsbF1));
    }
    if (u == kUsbF11 || u == kUsbF12) {
        // For example, Shift+F12 gives 87h + 1 = 88h.
        int base = alt ? 0x8B : ctrl ? 0x89 : shift ? 0x87 : 0x85;
        return Key(0, base + (u - kUsbF11));
    }

    // Both the grey key and its keypad twin match a row, but only the keypad key can give a digit.
    for (const NavigationKey& k : kNavigationKeys) {
        if (u != k.grey && u != k.pad) continue;
        // On the keypad Shift turns Num Lock around, as the BIOS does.
        if (u == k.pad && mods.num_lock != shift && !ctrl && !alt) return Key(k.digit, k.scan);
        // Grey keys ignore Num Lock and Shift, so they always land here.
        return Key(0, ctrl ? k.ctrl_scan : k.scan);
    }
    switch (u) {
        case kUsbKeypad5:
            // Keypad 5 has no navigation meaning, so outside digit mode it gives nothing.
            if (mods.num_lock != shift && !ctrl && !alt) return Key('5', 0x4C);
            return std::nullopt;
        case kUsbKeypadDivide:
            return Key('/', 0x35);
        case kUsbKeypadMultiply:
            return Key('*', 0x37);
        case kUsbKeypadMinus:
            return Key('-', 0x4A);
        case kUsbKeypadPlus:
            return Key('+', 0x4E);
        case kUsbKeypadEnter:
        case kUsbReturn:
            // Both Enter keys share scan 1Ch. Ctrl turns the carriage return 0Dh into a line feed
            // 0Ah.
            return Key(ctrl ? 0x0A : 0x0D, 0x1C);
        case kUsbEscape:
            return Key(0x1B, 0x01);
        case kUsbBackspace:
            return Key(ctrl ? 0x7F : 0x08, 0x0E);
        case kUsbTab:
            // Shift+Tab gives the scan code with no character.
            return shift ? Key(0, 0x0F) : Key(0x09, 0x0F);
        default:
            break;
    }

    // Letters: the scan code is the key's place, the character the layout's letter.
    if (u >= kUsbA && u <= kUsbZ) {
        // Folds an uppercase layout letter to lowercase. Any other value, including 0, is left for
        // the fallback on the next line.
        int lower =
            layout_char >= 'A' && layout_char <= 'Z' ? layout_char - 'A' + 'a' : layout_char;
        // When the layout gives no letter, the US letter at that place is used. For example, kUsbZ
        // with layout_char 0 gives 'z' with scan kLetterScan[25] = 2Ch.
        char letter = lower >= 'a' && lower <= 'z' ? char(lower) : char('a' + (u - kUsbA));
        uint8_t scan = kLetterScan[u - kUsbA];
        if (alt) return Key(0, scan);
        // Ctrl gives the control code of the layout's letter, ignoring Shift and Caps Lock; for
        // example, 'c' & 1Fh = 03h.
        if (ctrl) return Key(letter & 0x1F, scan);
        // Shift and Caps Lock cancel out: with both on, the letter stays lowercase.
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
            // The Ctrl codes are chosen by the US plain character, which means by key place, not
            // by layout. Ctrl+2 gives NUL, Space keeps 20h, and any other key gives nothing.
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
        // Shift is applied to the layout's character through the US pairs. For example, '5'
        // becomes '%', and a character the table lacks is kept as the layout gave it.
        return Key(shift ? UsShifted(c) : c, k.scan);
    }
    return std::nullopt;  // modifiers, locks, Pause, Print Screen, and keys the PC lacks
}

int UsbUsageFromDomCode(std::string_view code) {
    // Returns true and sets rest to what follows when code starts with prefix. substr clamps, so a
    // code shorter than the prefix simply fails.
    auto suffix_of = [&](std::string_view prefix, std::string_view& rest) {
        if (code.substr(0, prefix.size()) != prefix) return false;
        rest = code.substr(prefix.size());
        return true;
    };
    std::string_view rest;
    // Each patterned form needs exactly one character after its prefix, so a code like "KeyAB"
    // falls through to the named list and gives 0.
    if (suffix_of("Key", rest) && rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'Z') {
        return kUsbA + (rest[0] - 'A');
    }
    if (suffix_of("Digit", rest) && rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') {
        // "Digit0" maps to kUsb0, because 0 sits after 9 in usage order.
        return rest[0] == '0' ? kUsb0 : kUsb1 + (rest[0] - '1');
    }
    if (suffix_of("Numpad", rest) && rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') {
        return rest[0] == '0' ? kUsbKeypad0 : kUsbKeypad1 + (rest[0] - '1');
    }
    // Anything starting with "F" and followed by one or two characters ends here. For example,
    // "F7" gives 3Ah + 6 = 40h, while "F13" or "Fx" gives 0.
    if (suffix_of("F", rest) && !rest.empty() && rest.size() <= 2) {
        int n = 0;
        for (char c : rest) {
            if (c < '0' || c > '9') return 0;
            n = n * 10 + (c - '0');
        }
        if (n >= 1 && n <= 10) return kUsbF1 + n - 1;
        if (n == 11 || n == 12) return kUsbF11 + n - 11;
        return 0;
    }
    struct Named {
        std::string_view code;
        int usb;
    };
    // Exact names only; none starts with "F", so the function-key branch above never hides one of
    // them.
    static constexpr Named kNamed[] = {
        {"Enter", kUsbReturn},
        {"Escape", kUsbEscape},
        {"Backspace", kUsbBackspace},
        {"Tab", kUsbTab},
        {"Space", kUsbSpace},
        {"Minus", kUsbMinus},
        {"Equal", kUsbEquals},
        {"BracketLeft", kUsbLeftBracket},
        {"BracketRight", kUsbRightBracket},
        {"Backslash", kUsbBackslash},
        {"Semicolon", kUsbSemicolon},
        {"Quote", kUsbApostrophe},
        {"Backquote", kUsbGrave},
        {"Comma", kUsbComma},
        {"Period", kUsbPeriod},
        {"Slash", kUsbSlash},
        {"CapsLock", 0x39},
        {"PrintScreen", 0x46},
        {"ScrollLock", 0x47},
        {"Pause", 0x48},
        {"Insert", kUsbInsert},
        {"Home", kUsbHome},
        {"PageUp", kUsbPageUp},
        {"Delete", kUsbDelete},
        {"End", kUsbEnd},
        {"PageDown", kUsbPageDown},
        {"ArrowRight", kUsbRight},
        {"ArrowLeft", kUsbLeft},
        {"ArrowDown", kUsbDown},
        {"ArrowUp", kUsbUp},
        {"NumLock", 0x53},
        {"NumpadDivide", kUsbKeypadDivide},
        {"NumpadMultiply", kUsbKeypadMultiply},
        {"NumpadSubtract", kUsbKeypadMinus},
        {"NumpadAdd", kUsbKeypadPlus},
        {"NumpadEnter", kUsbKeypadEnter},
        {"NumpadDecimal", kUsbKeypadPeriod},
        {"IntlBackslash", kUsbNonUsBackslash},
        {"ControlLeft", 0xE0},
        {"ShiftLeft", 0xE1},
        {"AltLeft", 0xE2},
        {"ControlRight", 0xE4},
        {"ShiftRight", 0xE5},
        {"AltRight", 0xE6},
    };
    // A linear search for an exact match. A code found nowhere gives 0.
    for (const Named& n : kNamed) {
        if (n.code == code) return n.usb;
    }
    return 0;
}

}  // namespace host
