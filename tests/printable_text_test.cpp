// Text from data files shown on a terminal: controls and bytes that are not text become '?',
// everything else is left as it was.
#include "host/common/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case pairs an input with the exact text PrintableText must return: bytes that are not valid
// UTF-8 become one '?' each, as the overlong, surrogate and cut-short cases show, while a
// well-formed sequence for a control or override becomes a single '?'.
TEST(PrintableText, ControlsAndBytesThatAreNotTextBecomeQuestionMarks) {
    const struct {
        const char* what;
        // These are std::string rather than char pointers so a case can hold a zero byte, as the
        // NUL case does by giving its length of 3.
        std::string in, out;
    } cases[] = {
        {"plain", "GRIMVaul.004: file not found", "GRIMVaul.004: file not found"},
        {"escape sequences", "\x1b[?1049h\x1b[?25lname", "?[?1049h?[?25lname"},
        {"carriage return, bell, tab, newline", "a\rb\ac\td\ne", "a?b?c?d?e"},
        {"delete", std::string("x\x7fy"), "x?y"},
        {"NUL", std::string("a\0b", 3), "a?b"},
        {"raw high bytes", "\xff\xff\xfe", "???"},
        {"a C1 control as UTF-8 (CSI)",
         "\xc2\x9b"
         "31m",
         "?31m"},
        {"a lone C1 byte",
         "\x9b"
         "31m",
         "?31m"},
        {"accented letters stay", "Jörn Halvåker", "Jörn Halvåker"},
        {"other scripts stay", "音楽 ♪", "音楽 ♪"},
        {"an overlong slash", "\xc0\xaf", "??"},
        {"a surrogate", "\xed\xa0\x80", "???"},
        {"cut short", "ab\xe2\x82", "ab??"},
        {"right-to-left override",
         "\xe2\x80\xae"
         "dom.exe",
         "?dom.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // SCOPED_TRACE puts the case's name on any failure, so a mismatch says which case broke.
        EXPECT_EQ(host::PrintableText(c.in), c.out);
    }
}

}  // namespace
