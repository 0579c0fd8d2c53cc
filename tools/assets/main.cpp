// dentro-assets: makes the show's data files, turns a user's own PNG into a picture file, and
// checks a folder of data files the way the show will read them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "assets/assets.h"
#include "assets/check.h"

namespace {

const char kUsage[] =
    "usage: dentro-assets make DIR\n"
    "       dentro-assets picture IN OUT --bytes N --fade-index I [options]\n"
    "       dentro-assets check DIR\n"
    "\n"
    "make      writes every data file of the show into DIR (made if missing): grimvaul.001 and\n"
    "          grimvaul.002 (the pictures), GRIMVAUL.003 (the player's code) and GRIMVaul.004\n"
    "          (the music)\n"
    "picture   maps a picture (PNG, JPEG, GIF, WebP or BMP) onto the show's palette (dithered)\n"
    "          and writes it as a raw picture of N bytes. Use --bytes 64000 --fade-index 7 for\n"
    "          grimvaul.001 (the whole screen, its fading pixels glow grey) and --bytes 34000\n"
    "          --fade-index 249 for grimvaul.002 (the upper 106 rows and a part, its fading\n"
    "          pixels glow red).\n"
    "          Which pixels fade:\n"
    "            --fade-mask M.png      white pixels of M (the picture's size) fade\n"
    "            --fade-color RRGGBB    pixels of this colour fade (default FFFFFF, white)\n"
    "            --fade-tolerance T     ... and those within T of it in each of R, G and B\n"
    "          With both a mask and a colour, a pixel fades when the mask marks it and its\n"
    "          colour matches. How many pixels fade is printed.\n"
    "          The show is seen 4:3, its pixels 1.2 times as tall as wide. Where it goes:\n"
    "            (none)                 a picture 320 pixels wide, its pixels as they are (it\n"
    "                                   looks 1.2 times as tall); of a taller one the top rows\n"
    "            --fit                  any picture, whole, scaled to look as it does here\n"
    "            --crop top|middle|bottom|ROW\n"
    "                                   any picture, scaled to look as it does here and to\n"
    "                                   cover the scene: these rows of a taller one (ROW: the\n"
    "                                   picture's own row at the top), the middle of a wider one\n"
    "            --preview P.png        also writes P.png: the picture as the 4:3 screen will\n"
    "                                   show it, its fade entry black and at the top of its\n"
    "                                   fade, side by side, the fading pixels outlined\n"
    "check     reads DIR's four files as the show will and says, file by file, what the show\n"
    "          will do with them. Exit code 0: the show runs to its end with pictures and music;\n"
    "          2: a file is missing or will go wrong (the reasons are printed); 1: bad usage.\n";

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
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "dentro-assets: can't make the folder %s: %s\n", dir.c_str(),
                     error.message().c_str());
        return 1;
    }
    const std::pair<const char*, std::vector<uint8_t>> files[] = {
        {assets::kFirstPictureFile, assets::MakeFirstPicture()},
        {assets::kSecondPictureFile, assets::MakeSecondPicture()},
        {assets::kPlayerFile,
         assets::PackPlayer(assets::PlayerEntries(), assets::PlayerCodeImage())},
        {assets::kModuleFile, assets::ComposeModule()},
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
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    if (argc < 4) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    std::string in = argv[2], out = argv[3];
    assets::PictureOptions options;
    options.bytes = 0;
    unsigned long bytes = 0, fade_index = 256, fade_color = 0xFFFFFF, tolerance = 0, row = 0;
    bool colour_given = false;
    std::string preview;
    for (int i = 4; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--fit") {
            options.placement = assets::Placement::kFit;
            continue;
        }
        const char* value = i + 1 < argc ? argv[++i] : nullptr;
        bool ok = true;
        if (arg == "--bytes") {
            ok = ParseUnsigned(value, 1u << 20, bytes) && bytes > 0;
        } else if (arg == "--fade-index") {
            ok = ParseUnsigned(value, 255, fade_index);
        } else if (arg == "--fade-color") {
            ok = ParseUnsigned(value, 0xFFFFFF, fade_color, 16);
            colour_given = true;
        } else if (arg == "--fade-tolerance") {
            ok = ParseUnsigned(value, 255, tolerance);
            colour_given = true;
        } else if (arg == "--fade-mask" && value != nullptr) {
            options.fade_mask = value;
        } else if (arg == "--preview" && value != nullptr && *value != '\0') {
            preview = value;
        } else if (arg == "--crop" && value != nullptr) {
            std::string where = value;
            if (where == "top") {
                options.placement = assets::Placement::kTop;
            } else if (where == "middle") {
                options.placement = assets::Placement::kMiddle;
            } else if (where == "bottom") {
                options.placement = assets::Placement::kBottom;
            } else {
                ok = ParseUnsigned(value, 1u << 20, row);
                options.placement = assets::Placement::kRow;
                options.first_row = row;
            }
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "dentro-assets: bad option '%s'\n\n%s", arg.c_str(), kUsage);
            return 1;
        }
    }
    if (bytes == 0 || fade_index > 255) {
        std::fprintf(stderr, "dentro-assets: picture needs --bytes and --fade-index\n");
        return 1;
    }
    options.bytes = bytes;
    options.fade_index = uint8_t(fade_index);
    options.fade_colour = {uint8_t(fade_color >> 16), uint8_t(fade_color >> 8),
                           uint8_t(fade_color)};
    options.fade_tolerance = int(tolerance);
    // A mask alone says which pixels fade; a colour given as well narrows it down.
    options.fade_by_colour = options.fade_mask.empty() || colour_given;
    // Said at once: options that don't fit the file named are caught before any work is done.
    const std::string advice = assets::PictureNameAdvice(out, options);
    if (!advice.empty()) std::fprintf(stderr, "dentro-assets: warning: %s\n", advice.c_str());
    assets::ConvertedPicture picture;
    std::string error;
    if (!assets::ConvertPicture(in, options, picture, error)) {
        std::fprintf(stderr, "dentro-assets: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& note : picture.notes)
        std::fprintf(stderr, "dentro-assets: %s\n", note.c_str());
    for (const std::string& warning : picture.warnings)
        std::fprintf(stderr, "dentro-assets: warning: %s\n", warning.c_str());
    if (!WriteFile(out, picture.bytes)) return 1;
    std::printf("%s: %zu bytes, %zu pixels fade (palette entry %d)\n", out.c_str(),
                picture.bytes.size(), picture.fade_pixels, int(fade_index));
    if (!preview.empty()) {
        if (!assets::WritePicturePreview(preview, picture.bytes, options.fade_index, error)) {
            std::fprintf(stderr, "dentro-assets: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s: the preview, fade entry black (left) and at its top (right)\n",
                    preview.c_str());
    }
    return 0;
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
    if (command == "check" && argc == 3) return assets::CheckDataFolder(argv[2]);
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
