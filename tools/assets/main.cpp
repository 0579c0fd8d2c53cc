// dentro-assets: makes the show's data files, and turns a user's own PNG into a picture file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "assets/assets.h"

namespace {

const char kUsage[] =
    "usage: dentro-assets make DIR\n"
    "       dentro-assets picture IN.png OUT --bytes N --fade-index I [--fade-color RRGGBB]\n"
    "\n"
    "make      writes every data file of the show into DIR: grimvaul.001 and grimvaul.002\n"
    "          (the pictures), GRIMVAUL.003 (the player's code) and GRIMVaul.004 (the music)\n"
    "picture   maps a 320-pixel-wide PNG onto the show's palette (dithered) and writes it as a\n"
    "          raw picture of N bytes; pixels of the fade colour (default white, FFFFFF) get\n"
    "          palette index I, the one the show fades (7 for the first picture, 249 for the\n"
    "          second). Use --bytes 64000 for grimvaul.001 and 34000 for grimvaul.002.\n";

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "dentro-assets: can't write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

int Make(const std::string& dir) {
    const std::pair<const char*, std::vector<uint8_t>> files[] = {
        {"grimvaul.001", assets::MakeFirstPicture()},
        {"grimvaul.002", assets::MakeSecondPicture()},
        {"GRIMVAUL.003", assets::PackPlayer(assets::PlayerEntries(), assets::PlayerCodeImage())},
        {"GRIMVaul.004", assets::ComposeModule()},
    };
    for (const auto& [name, bytes] : files) {
        if (!WriteFile(dir + "/" + name, bytes)) return 1;
    }
    return 0;
}

bool ParseUnsigned(const char* text, unsigned long max, unsigned long& value, int base = 10) {
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, base);
    return errno == 0 && *end == '\0' && value <= max;
}

int Picture(int argc, char** argv) {
    if (argc < 4) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    std::string in = argv[2], out = argv[3];
    unsigned long bytes = 0, fade_index = 256, fade_color = 0xFFFFFF;
    for (int i = 4; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[++i] : nullptr;
        bool ok = (arg == "--bytes" && ParseUnsigned(value, 1u << 20, bytes) && bytes > 0) ||
                  (arg == "--fade-index" && ParseUnsigned(value, 255, fade_index)) ||
                  (arg == "--fade-color" && ParseUnsigned(value, 0xFFFFFF, fade_color, 16));
        if (!ok) {
            std::fprintf(stderr, "dentro-assets: bad option '%s'\n\n%s", arg.c_str(), kUsage);
            return 1;
        }
    }
    if (bytes == 0 || fade_index > 255) {
        std::fprintf(stderr, "dentro-assets: picture needs --bytes and --fade-index\n");
        return 1;
    }
    try {
        std::array<uint8_t, 3> rgb = {uint8_t(fade_color >> 16), uint8_t(fade_color >> 8),
                                      uint8_t(fade_color)};
        return WriteFile(out, assets::ConvertPicture(in, bytes, uint8_t(fade_index), rgb)) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dentro-assets: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) try {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "make" && argc == 3 && argv[2][0] == '\0') {
        std::fputs("dentro-assets: make needs a folder name, not an empty one\n", stderr);
        return 1;
    }
    if (command == "make" && argc == 3) return Make(argv[2]);
    if (command == "picture") return Picture(argc, argv);
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 1;
} catch (const std::bad_alloc&) {
    std::fputs("dentro-assets: out of memory\n", stderr);
    return 1;
}
