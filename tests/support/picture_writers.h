// Writing small test pictures in every format dentro-assets reads, with the formats' own
// libraries (BMP by hand: its layout is a few fields). Header-only, for the assets tests, which
// link only the assets library and these writers' libraries.
#pragma once

#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace test_pictures {

// RGBA pixels, rows top to bottom.
struct Picture {
    // Pixels are packed four bytes each, red, green, blue and alpha, row after row with no
    // padding, so a row is exactly 4 * width bytes.
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    // The byte offset is (y * width + x) * 4: in a picture 3 wide, pixel (1, 2) starts at (2 * 3 +
    // 1) * 4 = 28. There is no bounds check, so x and y must lie inside the picture.
    uint8_t* At(int x, int y) { return &rgba[(size_t(y) * width + x) * 4]; }
    const uint8_t* At(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// Replaces any existing file; the result is the stream's state after the write, so a failed open
// or a short write both give false.
inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// A file that cannot be opened gives an empty vector, as the stream yields no characters.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 8-bit RGBA PNG, one row at a time (quick for tall pictures).
inline bool WritePngRgba(const std::string& path, const Picture& picture) {
    // The file is opened before libpng so that every path after this point can close it, and a
    // failed close also turns the result to false.
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // volatile because it is set after setjmp and read after a possible longjmp back from a libpng
    // error, where a plain local could hold a stale value.
    volatile bool ok = false;
    if (png && info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        // Level 1 trades file size for speed, since these pictures only need to be decodable.
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < picture.height; ++y)
            png_write_row(png, const_cast<png_bytep>(picture.At(0, y)));
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

// A 1-bit greyscale PNG of `width` x `height` with one colour a row: big sizes in a small file.
inline bool WriteStripedPng(const std::string& path, int width, int height) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // At 1 bit a pixel a row takes (width + 7) / 8 bytes, rounded up: width 10 needs 2 bytes.
    // All-ones bytes are white in greyscale, all-zeros black.
    std::vector<uint8_t> white(size_t(width + 7) / 8, 0xFF), black(size_t(width + 7) / 8, 0);
    volatile bool ok = false;
    if (png && info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, (y / 16) % 2 ? white.data() : black.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

// A PNG signature and IHDR chunk (with its CRC) claiming `width` x `height`, and nothing more.
inline std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height) {
    // The 13 in the length field is the IHDR data size: 4 bytes of width, 4 of height and 5
    // one-byte fields.
    std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                  0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(v >> shift));
    // The five fields after width and height: bit depth 8, colour type 2 (RGB), then compression,
    // filter and interlace all 0.
    for (uint8_t v : {8, 2, 0, 0, 0}) bytes.push_back(v);
    uint32_t crc = 0xFFFFFFFFu;
    // The CRC covers the chunk type and data but not the length, so it starts at byte 12, the "I"
    // of "IHDR", and runs bitwise over the 17 bytes that follow.
    for (size_t i = 12; i < bytes.size(); ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    crc ^= 0xFFFFFFFFu;
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(crc >> shift));
    return bytes;
}

enum class JpegKind { kRgb, kGrey, kCmyk, kProgressive };

// A JPEG at `quality` of the picture's RGB (alpha ignored); with an EXIF orientation when
// `orientation` is not 0.
inline bool WriteJpeg(const std::string& path, const Picture& picture, int quality = 95,
                      JpegKind kind = JpegKind::kRgb, int orientation = 0) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    jpeg_compress_struct jpeg{};
    jpeg_error_mgr error{};
    jpeg.err = jpeg_std_error(&error);
    jpeg_create_compress(&jpeg);
    jpeg_stdio_dest(&jpeg, file);
    jpeg.image_width = JDIMENSION(picture.width);
    jpeg.image_height = JDIMENSION(picture.height);
    // Greyscale takes one component, CMYK four, and both RGB and progressive three.
    jpeg.input_components = kind == JpegKind::kGrey ? 1 : kind == JpegKind::kCmyk ? 4 : 3;
    jpeg.in_color_space = kind == JpegKind::kGrey   ? JCS_GRAYSCALE
                          : kind == JpegKind::kCmyk ? JCS_CMYK
                                                    : JCS_RGB;
    // The colour space must be set before jpeg_set_defaults, which chooses the JPEG colour space
    // and component settings from it.
    jpeg_set_defaults(&jpeg);
    jpeg_set_quality(&jpeg, quality, TRUE);
    if (kind == JpegKind::kProgressive) jpeg_simple_progression(&jpeg);
    // This follows jpeg_set_defaults because the defaults reset the sampling factors.
    for (int c = 0; c < jpeg.num_components; ++c)  // no chroma subsampling
        jpeg.comp_info[c].h_samp_factor = jpeg.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&jpeg, TRUE);
    if (orientation != 0) {
        // "Exif\0\0", a little-endian TIFF header, IFD0 with one entry: 0x0112 SHORT 1.
        const uint8_t exif[] = {'E', 'x',  'i',  'f', 0,
                                0,   'I',  'I',  42,  0,
                                8,   0,    0,    0,   1,
                                0,   0x12, 0x01, 3,   0,
                                1,   0,    0,    0,   uint8_t(orientation),
                                0,   0,    0,    0,   0,
                                0,   0};
        // Written after jpeg_start_compress and before the first scanline, the only point at which
        // libjpeg accepts extra markers. The orientation is cast to one byte, so only values 0 to
        // 255 are written as given.
        jpeg_write_marker(&jpeg, JPEG_APP0 + 1, exif, sizeof exif);
    }
    std::vector<uint8_t> row(size_t(picture.width) * jpeg.input_components);
    // jpeg_write_scanlines moves next_scanline on by one row per call, which ends this loop after
    // the last row.
    while (jpeg.next_scanline < jpeg.image_height) {
        const int y = int(jpeg.next_scanline);
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* p = picture.At(x, y);
            uint8_t* out = &row[size_t(x) * jpeg.input_components];
            if (kind == JpegKind::kGrey) {
                // Greyscale keeps only the red channel; green and blue are dropped.
                out[0] = p[0];
            } else if (kind == JpegKind::kCmyk) {  // Adobe's inverted CMYK: 255 is no ink
                // Red, green and blue become the first three channels and the fourth is fixed at
                // 255, so no black ink is ever added.
                out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255;
            } else {
                out[0] = p[0], out[1] = p[1], out[2] = p[2];
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&jpeg, rows, 1);
    }
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    return std::fclose(file) == 0;
}

// The JPEG's first scan (its SOS marker up to the next marker) repeated `times` more times.
inline std::vector<uint8_t> WithFirstScanRepeated(const std::vector<uint8_t>& jpeg, int times) {
    size_t start = 0;
    while (start + 1 < jpeg.size() && !(jpeg[start] == 0xFF && jpeg[start + 1] == 0xDA)) ++start;
    size_t end = start + 2;
    // The scan ends at the next 0xFF whose following byte is a marker code: 0xFF 0x00 is a stuffed
    // data byte and 0xD0 to 0xD7 are restart markers, and both belong inside the scan.
    while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 &&
                                      (jpeg[end + 1] < 0xD0 || jpeg[end + 1] > 0xD7)))
        ++end;
    // The output is the file up to the end of the first scan, then that scan `times` more times,
    // then the rest; with times 2 the scan appears three times in a row.
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + long(end));
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), jpeg.begin() + long(start), jpeg.begin() + long(end));
    out.insert(out.end(), jpeg.begin() + long(end), jpeg.end());
    return out;
}

// A GIF frame: its place on the logical screen, its pixels (at most 255 colours; alpha 0 is
// the transparent index), interlaced or not.
struct GifFrame {
    int left = 0, top = 0;
    Picture picture;
    bool interlaced = false;
};

inline bool WriteGif(const std::string& path, int screen_width, int screen_height,
                     const std::vector<GifFrame>& frames) {
    int code = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &code);
    if (!gif) return false;
    // Set to true because the graphics control extensions written below belong to the GIF89
    // format.
    EGifSetGifVersion(gif, true);
    // No global colour map: each frame carries a local map of its own.
    bool ok = EGifPutScreenDesc(gif, screen_width, screen_height, 8, 0, nullptr) != GIF_ERROR;
    for (const GifFrame& frame : frames) {
        std::map<uint32_t, int> index;
        ColorMapObject* map = GifMakeMapObject(256, nullptr);
        // Colours get indexes in the order they first appear, starting at 1. Once count reaches
        // 256 no further entries are written into the map.
        int count = 1;  // 0 is the transparent index
        std::vector<GifPixelType> pixels(size_t(frame.picture.width) * frame.picture.height);
        for (int y = 0; y < frame.picture.height; ++y)
            for (int x = 0; x < frame.picture.width; ++x) {
                const uint8_t* p = frame.picture.At(x, y);
                int i = 0;
                if (p[3] != 0) {
                    // Red, green and blue are packed into 24 bits so that each distinct opaque
                    // colour has one key; fully transparent pixels keep index 0 whatever their
                    // colour.
                    const uint32_t key = p[0] << 16 | p[1] << 8 | p[2];
                    auto [it, added] = index.emplace(key, count);
                    if (added && count < 256) map->Colors[count++] = {p[0], p[1], p[2]};
                    i = it->second;
                }
                pixels[size_t(y) * frame.picture.width + x] = GifPixelType(i);
            }
        GraphicsControlBlock control{};
        // Index 0 is named transparent to match the index kept free for alpha-0 pixels; the delay
        // of 10 is in hundredths of a second.
        control.TransparentColor = 0;
        control.DelayTime = 10;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        // Each step runs only while every earlier one has succeeded, so the first failure stops
        // all further writes to the file.
        ok = ok &&
             EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) != GIF_ERROR;
        ok = ok && EGifPutImageDesc(gif, frame.left, frame.top, frame.picture.width,
                                    frame.picture.height, frame.interlaced, map) != GIF_ERROR;
        // An interlaced frame is sent in its pass order.
        std::vector<int> order;
        if (frame.interlaced) {
            // The four interlace passes send rows 0, 8, 16...; then 4, 12...; then 2, 6, 10...;
            // then odd rows. For a height of 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
            for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int y = start; y < frame.picture.height; y += step) order.push_back(y);
        } else {
            for (int y = 0; y < frame.picture.height; ++y) order.push_back(y);
        }
        for (int y : order)
            ok = ok && EGifPutLine(gif, &pixels[size_t(y) * frame.picture.width],
                                   frame.picture.width) != GIF_ERROR;
        GifFreeMapObject(map);
    }
    // The close comes first in the expression so that it runs even after an earlier failure.
    ok = EGifCloseFile(gif, &code) != GIF_ERROR && ok;
    return ok;
}

// A lossless WebP of the RGBA pixels.
inline bool WriteWebp(const std::string& path, const Picture& picture) {
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(picture.rgba.data(), picture.width, picture.height,
                                               picture.width * 4, &out);
    if (size == 0) return false;
    std::vector<uint8_t> bytes(out, out + size);
    // The encoder's buffer is copied into a vector and released with WebPFree before the file is
    // written.
    WebPFree(out);
    return WriteBytes(path, bytes);
}

// BMP of 8 (palette of the picture's colours, at most 256), 24 or 32 bits a pixel (32 with
// alpha and bit-field masks), stored bottom-up or (a negative height) top-down.
inline std::vector<uint8_t> BmpBytes(const Picture& picture, int bits, bool top_down = false) {
    std::vector<uint8_t> palette;
    std::map<uint32_t, int> index;
    // The palette lists colours in the order they are first met, each stored as blue, green, red
    // and a zero byte, the order BMP uses.
    if (bits == 8)
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const uint8_t* p = picture.At(x, y);
                if (index.emplace(p[0] << 16 | p[1] << 8 | p[2], int(index.size())).second)
                    palette.insert(palette.end(), {p[2], p[1], p[0], 0});
            }
    const uint32_t header = bits == 32 ? 108 : 40;  // BITMAPV4HEADER carries the masks
    // Rows are padded up to a multiple of 4 bytes: 3 pixels at 24 bits take (72 + 31) / 32 * 4 =
    // 12 bytes, and at 8 bits 4 bytes.
    const uint32_t row = (uint32_t(picture.width) * bits + 31) / 32 * 4;
    // Pixel data follows the 14-byte file header, the info header and the palette.
    const uint32_t offset = 14 + header + uint32_t(palette.size());
    const uint32_t size = offset + row * uint32_t(picture.height);
    std::vector<uint8_t> b(size, 0);
    auto put16 = [&](size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    b[0] = 'B', b[1] = 'M';
    put32(2, size);
    put32(10, offset);
    put32(14, header);
    put32(18, uint32_t(picture.width));
    // A top-down picture stores its height negated, written as the two's complement of the
    // unsigned height.
    put32(22, top_down ? uint32_t(-picture.height) : uint32_t(picture.height));
    put16(26, 1);
    put16(28, uint32_t(bits));
    put32(30, bits == 32 ? 3 : 0);  // BI_BITFIELDS or BI_RGB
    put32(34, row * uint32_t(picture.height));
    // Offset 46 holds the number of colours used, the palette's entry count.
    if (bits == 8) put32(46, uint32_t(index.size()));
    if (bits == 32) {
        // The four masks place red, green, blue and alpha in the V4 header at offsets 54, 58, 62
        // and 66, matching the byte order written for each pixel below.
        put32(54, 0x00FF0000), put32(58, 0x0000FF00), put32(62, 0x000000FF);
        put32(66, 0xFF000000);
        put32(70, 0x73524742);  // "sRGB"
    }
    std::copy(palette.begin(), palette.end(), b.begin() + 14 + header);
    for (int y = 0; y < picture.height; ++y) {
        // Bottom-up storage puts the picture's top row last in the file.
        const int stored = top_down ? y : picture.height - 1 - y;
        uint8_t* out = &b[offset + size_t(stored) * row];
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* p = picture.At(x, y);
            if (bits == 8) {
                out[x] = uint8_t(index[p[0] << 16 | p[1] << 8 | p[2]]);
            } else {
                uint8_t* px = out + size_t(x) * (bits / 8);
                // Channels are written in reverse, blue first, and alpha is added only at 32 bits.
                px[0] = p[2], px[1] = p[1], px[2] = p[0];
                if (bits == 32) px[3] = p[3];
            }
        }
    }
    return b;
}

}  // namespace test_pictures
