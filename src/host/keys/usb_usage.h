// USB HID usages of the keyboard page: how USB keyboards number their keys by where they sit.
// SDL's scancodes are these numbers, and a browser's KeyboardEvent.code names the same keys, so
// every host names keys by them. Only the keys dentro looks at are here; letters and digits run
// in order from kA and k1 (k0 comes after k9), as do F1-F10 and the keypad's 1-9.
#pragma once

namespace host::usb {

constexpr int kA = 0x04;
constexpr int kC = 0x06;
constexpr int kM = 0x10;
constexpr int kP = 0x13;
constexpr int kZ = 0x1D;
constexpr int k1 = 0x1E;
constexpr int k0 = 0x27;
constexpr int kReturn = 0x28;
constexpr int kEscape = 0x29;
constexpr int kBackspace = 0x2A;
constexpr int kTab = 0x2B;
constexpr int kSpace = 0x2C;
constexpr int kMinus = 0x2D;
constexpr int kEquals = 0x2E;
constexpr int kLeftBracket = 0x2F;
constexpr int kRightBracket = 0x30;
constexpr int kBackslash = 0x31;
constexpr int kSemicolon = 0x33;
constexpr int kApostrophe = 0x34;
constexpr int kGrave = 0x35;
constexpr int kComma = 0x36;
constexpr int kPeriod = 0x37;
constexpr int kSlash = 0x38;
constexpr int kCapsLock = 0x39;
constexpr int kF1 = 0x3A;
constexpr int kF10 = 0x43;
constexpr int kF11 = 0x44;
constexpr int kF12 = 0x45;
constexpr int kPrintScreen = 0x46;
constexpr int kScrollLock = 0x47;
constexpr int kPause = 0x48;
constexpr int kInsert = 0x49;
constexpr int kHome = 0x4A;
constexpr int kPageUp = 0x4B;
constexpr int kDelete = 0x4C;
constexpr int kEnd = 0x4D;
constexpr int kPageDown = 0x4E;
constexpr int kRight = 0x4F;
constexpr int kLeft = 0x50;
constexpr int kDown = 0x51;
constexpr int kUp = 0x52;
constexpr int kNumLock = 0x53;
constexpr int kKeypadDivide = 0x54;
constexpr int kKeypadMultiply = 0x55;
constexpr int kKeypadMinus = 0x56;
constexpr int kKeypadPlus = 0x57;
constexpr int kKeypadEnter = 0x58;
constexpr int kKeypad1 = 0x59;
constexpr int kKeypad2 = 0x5A;
constexpr int kKeypad3 = 0x5B;
constexpr int kKeypad4 = 0x5C;
constexpr int kKeypad5 = 0x5D;
constexpr int kKeypad6 = 0x5E;
constexpr int kKeypad7 = 0x5F;
constexpr int kKeypad8 = 0x60;
constexpr int kKeypad9 = 0x61;
constexpr int kKeypad0 = 0x62;
constexpr int kKeypadPeriod = 0x63;
constexpr int kNonUsBackslash = 0x64;
constexpr int kLeftControl = 0xE0;
constexpr int kLeftShift = 0xE1;
constexpr int kLeftAlt = 0xE2;
constexpr int kRightControl = 0xE4;
constexpr int kRightShift = 0xE5;
constexpr int kRightAlt = 0xE6;

}  // namespace host::usb
