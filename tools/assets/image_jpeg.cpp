// JPEG files, read with libjpeg(-turbo) from memory: greyscale, YCbCr, RGB and Adobe's CMYK,
// turned the way its EXIF orientation says, as picture viewers show it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
// (after jpeglib.h, which it needs)
#include <jerror.h>

#include "assets/image_decoders.h"

namespace assets {
namespace {

// libjpeg ends a failed call through error_exit, which must not return: it jumps back with the
// message in a plain buffer, as the PNG reader does.
struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "unknown error";
    bool ended_early = false;  // libjpeg makes up the missing rest (grey) and only warns
};

void OnJpegError(j_common_ptr jpeg) {
    auto* error = reinterpret_cast<JpegError*>(jpeg->err);
    (*jpeg->err->format_message)(jpeg, error->message);
    std::longjmp(error->jump, 1);
}

// Warnings are no business of ours (extra bytes, odd markers) but one: a file that ends before
// its picture does.
void OnJpegMessage(j_common_ptr jpeg, int level) {
    if (level < 0 && jpeg->err->msg_code == JWRN_JPEG_EOF)
        reinterpret_cast<JpegError*>(jpeg->err)->ended_early = true;
}

// A progressive JPEG may hold any number of scans, each a pass over the whole picture; a
// damaged or hostile one with thousands would take minutes. Real ones have a dozen or so.
constexpr int kMostScans = 1000;

void OnJpegProgress(j_common_ptr jpeg) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(jpeg);
    if (decompress->input_scan_number <= kMostScans) return;
    auto* error = reinterpret_cast<JpegError*>(jpeg->err);
    std::snprintf(error->message, sizeof error->message, "more than %d scans", kMostScans);
    std::longjmp(error->jump, 1);
}

struct Decompressor {
    jpeg_decompress_struct jpeg{};
    ~Decompressor() { jpeg_destroy_decompress(&jpeg); }
};

// EXIF orientation 1-8 from an APP1 "Exif" marker; 1 (as stored) when there is none.
int ExifOrientation(const jpeg_decompress_struct& jpeg) {
    for (jpeg_saved_marker_ptr m = jpeg.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 ||
            std::memcmp(m->data, "Exif\0\0", 6) != 0)
            continue;
        const uint8_t* tiff = m->data + 6;
        const size_t size = m->data_length - 6;
        const bool little = tiff[0] == 'I' && tiff[1] == 'I';
        if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
        auto u16 = [&](size_t at) {
            return little ? unsigned(tiff[at] | tiff[at + 1] << 8)
                          : unsigned(tiff[at] << 8 | tiff[at + 1]);
        };
        auto u32 = [&](size_t at) {
            return little ? uint32_t(u16(at) | u16(at + 2) << 16)
                          : uint32_t(u16(at) << 16 | u16(at + 2));
        };
        const size_t ifd = u32(4);
        if (ifd + 2 > size) return 1;
        const unsigned entries = u16(ifd);
        for (unsigned i = 0; i < entries && ifd + 2 + (i + 1) * 12 <= size; ++i) {
            const size_t entry = ifd + 2 + i * 12;
            if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
                const unsigned value = u16(entry + 8);
                return value >= 1 && value <= 8 ? int(value) : 1;
            }
        }
        return 1;
    }
    return 1;
}

// The stored image as it is to be seen, for EXIF orientations 2-8.
RgbImage Oriented(const RgbImage& stored, int orientation) {
    const int w = stored.width, h = stored.height;
    const bool turned = orientation >= 5;
    RgbImage shown;
    AllocateImage(shown, turned ? h : w, turned ? w : h);
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    break;
                case 3:
                    sx = w - 1 - x, sy = h - 1 - y;
                    break;
                case 4:
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y, sy = x;
                    break;
                case 6:
                    sx = y, sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y, sy = h - 1 - x;
                    break;
                case 8:
                    sx = w - 1 - y, sy = x;
                    break;
                default:
                    break;
            }
            std::memcpy(&shown.rgb[(size_t(y) * shown.width + x) * 3], stored.At(sx, sy), 3);
        }
    return shown;
}

// Everything between setjmp and a possible longjmp: plain pointers only.
bool Decode(jpeg_decompress_struct* jpeg, JpegError* error, const FileBytes* file, RgbImage* image,
            std::string* what, int* orientation, jpeg_progress_mgr* progress) {
    if (setjmp(error->jump)) return false;
    jpeg_create_decompress(jpeg);
    jpeg->progress = progress;  // (creating the struct clears it)
    jpeg_mem_src(jpeg, file->data(), static_cast<unsigned long>(file->size()));
    jpeg_save_markers(jpeg, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(jpeg, TRUE);
    if (!ImageSizeAllowed(jpeg->image_width, jpeg->image_height, *what)) return true;
    const bool cmyk = jpeg->jpeg_color_space == JCS_CMYK || jpeg->jpeg_color_space == JCS_YCCK;
    jpeg->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(jpeg);
    *orientation = ExifOrientation(*jpeg);
    AllocateImage(*image, int(jpeg->output_width), int(jpeg->output_height));
    // libjpeg's own pool holds the row, so that a jump out of a read leaves nothing behind.
    JSAMPARRAY row = (*jpeg->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(jpeg), JPOOL_IMAGE,
                                                jpeg->output_width * jpeg->output_components, 1);
    while (jpeg->output_scanline < jpeg->output_height) {
        uint8_t* out = &image->rgb[size_t(jpeg->output_scanline) * jpeg->output_width * 3];
        JSAMPROW rows[1] = {cmyk ? row[0] : out};
        jpeg_read_scanlines(jpeg, rows, 1);
        if (!cmyk) continue;
        // Adobe writes CMYK inverted (0 = full ink), which is what almost every CMYK JPEG is.
        for (size_t x = 0; x < jpeg->output_width; ++x) {
            const JSAMPLE* c = &row[0][x * 4];
            for (int ch = 0; ch < 3; ++ch) out[x * 3 + ch] = uint8_t((c[ch] * c[3] + 127) / 255);
        }
    }
    jpeg_finish_decompress(jpeg);
    return true;
}

}  // namespace

bool DecodeJpeg(const FileBytes& file, RgbImage& image, std::string& what) {
    Decompressor decompressor;
    JpegError error;
    decompressor.jpeg.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    error.manager.emit_message = OnJpegMessage;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = OnJpegProgress;
    int orientation = 1;
    what.clear();
    if (!Decode(&decompressor.jpeg, &error, &file, &image, &what, &orientation, &progress)) {
        what = std::string("damaged JPEG: ") + error.message;
        return false;
    }
    if (!what.empty()) return false;  // too large
    if (error.ended_early) {
        what = "damaged JPEG: the file ends before its picture does";
        return false;
    }
    if (orientation != 1) image = Oriented(image, orientation);
    return true;
}

}  // namespace assets
