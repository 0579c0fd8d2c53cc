#include "host/common/printable_text.h"

#include <cstdint>

namespace host {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s` and its code point, or 0.
size_t Utf8Sequence(std::string_view s, uint32_t& code_point) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = byte(0);
    size_t length;
    uint32_t min;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, code_point = lead & 0x07;
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and code points past Unicode's end are not text.
    if (code_point < min || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool Shown(uint32_t c) {
    if (c < 0x20 || c == 0x7F) return false;                      // C0 controls and DEL
    if (c >= 0x80 && c <= 0x9F) return false;                     // C1 controls (0x9B is a CSI)
    if (c >= 0x202A && c <= 0x202E) return false;                 // bidirectional embeddings
    if (c >= 0x2066 && c <= 0x2069) return false;                 // bidirectional isolates
    if (c == 0x200E || c == 0x200F || c == 0x061C) return false;  // direction marks
    return true;
}

}  // namespace

std::string PrintableText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        uint32_t code_point = 0;
        size_t length = Utf8Sequence(bytes, code_point);
        if (length == 0 || !Shown(code_point)) {
            out.push_back('?');
            length = length == 0 ? 1 : length;
        } else {
            out.append(bytes.substr(0, length));
        }
        bytes.remove_prefix(length);
    }
    return out;
}

}  // namespace host
