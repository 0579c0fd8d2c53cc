// fontconv: turns a PSF console font into a C++ table of 256 glyphs in code page 437 order,
// the order a VGA's character generator holds them in. The console fonts that Debian ships are
// in Unicode order through their mapping table, so each code page 437 character is looked up by
// its Unicode value; a character the font lacks gets the font's glyph for '?'.
//
//   fontconv FONT.psf SYMBOL OUT.cpp
#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <vector>

namespace {

// Unicode value of each code page 437 character (0x00-0x1F are the graphic symbols).
constexpr std::array<uint16_t, 256> kCp437 = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// Reads one UTF-8 code point from the PSF2 Unicode table.
uint32_t utf8(const std::vector<uint8_t>& b, size_t& at) {
    uint8_t c = b[at++];
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t v = extra == 0 ? c : c & (0x3F >> extra);
    while (extra-- > 0 && at < b.size()) v = v << 6 | (b[at++] & 0x3F);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: fontconv FONT.psf SYMBOL OUT.cpp\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t glyphs = 0, height = 0, width = 8, bytes_per_glyph = 0, data_at = 0;
    bool has_table = false;
    if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {
        glyphs = (b[2] & 1) ? 512 : 256;
        has_table = (b[2] & 2) != 0;
        height = bytes_per_glyph = b[3];
        data_at = 4;
    } else if (b.size() >= 32 && le32(b, 0) == 0x864AB572u) {
        data_at = le32(b, 8);
        has_table = (le32(b, 12) & 1) != 0;
        glyphs = le32(b, 16);
        bytes_per_glyph = le32(b, 20);
        height = le32(b, 24);
        width = le32(b, 28);
    } else {
        std::cerr << "fontconv: " << argv[1] << " is not a PSF font\n";
        return 1;
    }
    if (width != 8 || b.size() < data_at + glyphs * bytes_per_glyph) {
        std::cerr << "fontconv: " << argv[1] << ": need an 8-pixel-wide font\n";
        return 1;
    }
    std::map<uint32_t, size_t> by_unicode;
    size_t at = data_at + glyphs * bytes_per_glyph;
    if (has_table) {
        bool psf1 = b[0] == 0x36;
        for (size_t g = 0; g < glyphs && at < b.size(); ++g) {
            bool in_sequence = false;
            while (at < b.size()) {
                uint32_t u;
                if (psf1) {
                    if (at + 1 >= b.size()) break;
                    u = b[at] | b[at + 1] << 8;
                    at += 2;
                    if (u == 0xFFFF) break;
                    if (u == 0xFFFE) {
                        in_sequence = true;
                        continue;
                    }
                } else {
                    if (b[at] == 0xFF) {
                        ++at;
                        break;
                    }
                    if (b[at] == 0xFE) {
                        ++at;
                        in_sequence = true;
                        continue;
                    }
                    u = utf8(b, at);
                }
                if (!in_sequence) by_unicode.emplace(u, g);
            }
        }
    }
    auto glyph_for = [&](int code) -> size_t {
        if (!has_table) return size_t(code) < glyphs ? code : '?';
        auto it = by_unicode.find(kCp437[code]);
        if (it != by_unicode.end()) return it->second;
        it = by_unicode.find('?');
        return it != by_unicode.end() ? it->second : 0;
    };
    std::ofstream out(argv[3]);
    out << "// Made at build time by fontconv from " << argv[1] << "; do not edit.\n"
        << "#include <cstdint>\n\nnamespace machine {\n\nextern const uint8_t " << argv[2]
        << "[256][" << height << "];\nconst uint8_t " << argv[2] << "[256][" << height << "] = {\n";
    for (int c = 0; c < 256; ++c) {
        size_t g = c == 0 ? size_t(-1) : glyph_for(c);
        out << "    {";
        for (size_t row = 0; row < height; ++row) {
            unsigned v = g == size_t(-1) ? 0 : b[data_at + g * bytes_per_glyph + row];
            out << (row ? ", " : "") << v;
        }
        out << "},\n";
    }
    out << "};\n\n}  // namespace machine\n";
    return out ? 0 : 1;
}
