// Reading a picture file: the whole file into memory, its format told by its first bytes, then
// the decoder of that format. Sizes are checked before anything large is allocated.
#include "assets/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "assets/image_decoders.h"

namespace assets {
namespace {

// The length test comes before memcmp, so a signature at offset `at` is never compared past the
// end of a short buffer.
bool StartsWith(const uint8_t* bytes, size_t size, const char* magic, size_t at = 0) {
    const size_t length = std::strlen(magic);
    return size >= at + length && std::memcmp(bytes + at, magic, length) == 0;
}

// Prints to one decimal place: 12,345,678 pixels becomes "12.3".
std::string Megapixels(int64_t pixels) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(pixels) / 1e6);
    return text;
}

// Closes the descriptor on every return from ReadImage, including each early failure.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

ImageFormat DetectImageFormat(const uint8_t* bytes, size_t size) {
    if (StartsWith(bytes, size, "\x89PNG\r\n\x1a\n")) return ImageFormat::kPng;
    if (StartsWith(bytes, size, "\xff\xd8\xff")) return ImageFormat::kJpeg;
    if (StartsWith(bytes, size, "GIF87a") || StartsWith(bytes, size, "GIF89a"))
        return ImageFormat::kGif;
    // Besides "RIFF" at the start, a WebP also needs "WEBP" at offset 8.
    if (StartsWith(bytes, size, "RIFF") && StartsWith(bytes, size, "WEBP", 8))
        return ImageFormat::kWebp;
    // "BM", then the file's size and two reserved words; the header sizes that follow keep a
    // text file that happens to start with "BM" from being taken for one.
    if (StartsWith(bytes, size, "BM") && size >= 18) {
        // The little-endian header size at offset 14. The top byte is cast to uint32_t so that
        // shifting it by 24 cannot overflow a signed int.
        const uint32_t header =
            bytes[14] | bytes[15] << 8 | bytes[16] << 16 | uint32_t(bytes[17]) << 24;
        if (header == 12 || header == 40 || header == 52 || header == 56 || header == 64 ||
            header == 108 || header == 124)
            return ImageFormat::kBmp;
    }
    return ImageFormat::kUnknown;
}

const char* ImageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::kPng:
            return "PNG";
        case ImageFormat::kJpeg:
            return "JPEG";
        case ImageFormat::kGif:
            return "GIF";
        case ImageFormat::kWebp:
            return "WebP";
        case ImageFormat::kBmp:
            return "BMP";
        default:
            return "unknown";
    }
}

bool ImageSizeAllowed(int64_t width, int64_t height, std::string& what) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    // A zero or negative side is refused before the limits are checked, so a 0 x 10 picture is
    // reported as having no pixels.
    if (width <= 0 || height <= 0) {
        what = "the picture is " + size + " pixels: it has no pixels";
        return false;
    }
    if (width > kLargestSide || height > kLargestSide) {
        what = "the picture is " + size + " pixels; dentro-assets reads pictures of up to " +
               std::to_string(kLargestSide) + " pixels a side";
        return false;
    }
    // Both sides are already within kLargestSide here, so this catches a picture whose sides each
    // pass but whose area is too large.
    if (width * height > kLargestPixels) {
        what = "the picture is " + size + " pixels (" + Megapixels(width * height) +
               " megapixels); dentro-assets reads pictures of up to " + Megapixels(kLargestPixels) +
               " megapixels";
        return false;
    }
    return true;
}

void AllocateImage(RgbImage& image, int width, int height) {
    // The whole image is reset first, so no field from an earlier picture is left behind. The
    // pixels start as zeros, which is black.
    image = RgbImage{};
    image.width = width;
    image.height = height;
    image.rgb.assign(size_t(width) * size_t(height) * 3, 0);
}

bool ReadImage(const std::string& path, RgbImage& image, std::string& error) {
    auto fail = [&](const std::string& what) {
        error = path + ": " + what;
        return false;
    };
    FdCloser file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return fail(std::string("cannot open the file: ") + std::strerror(errno));
    struct stat info {};
    if (fstat(file.fd, &info) != 0)
        return fail(std::string("cannot read it: ") + std::strerror(errno));
    // Directories, devices and pipes are refused before st_size is trusted as the number of bytes
    // to read.
    if (!S_ISREG(info.st_mode)) return fail("not a file");
    // The sizes are shifted down to whole MiB, so a 3,500,000-byte file shows as 3 MiB.
    if (info.st_size > kLargestFileBytes)
        return fail("the file is " + std::to_string(info.st_size >> 20) +
                    " MiB; dentro-assets reads picture files of up to " +
                    std::to_string(kLargestFileBytes >> 20) + " MiB");
    FileBytes bytes(size_t(info.st_size));
    size_t got = 0;
    // Reads until the buffer is full. EINTR is retried, and end of file stops the loop early if
    // the file shrank after fstat. The buffer is then cut to what was read.
    while (got < bytes.size()) {
        ssize_t n = read(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::string("cannot read it: ") + std::strerror(errno));
        if (n == 0) break;
        got += size_t(n);
    }
    bytes.resize(got);

    std::string what;
    // The decoder's message has no file name, so `fail` adds the path in front of it.
    if (!DecodeImage(bytes, image, what)) return fail(what);
    return true;
}

bool DecodeImage(const std::vector<uint8_t>& bytes, RgbImage& image, std::string& what) {
    bool ok = false;
    switch (DetectImageFormat(bytes.data(), bytes.size())) {
        case ImageFormat::kPng:
            ok = DecodePng(bytes, image, what);
            break;
        case ImageFormat::kJpeg:
            ok = DecodeJpeg(bytes, image, what);
            break;
        case ImageFormat::kGif:
            ok = DecodeGif(bytes, image, what);
            break;
        case ImageFormat::kWebp:
            ok = DecodeWebp(bytes, image, what);
            break;
        case ImageFormat::kBmp:
            ok = DecodeBmp(bytes, image, what);
            break;
        default:
            // An empty file gets its own hint, since it has no signature bytes at all.
            what = std::string("not a PNG, JPEG, GIF, WebP or BMP file") +
                   (bytes.empty() ? " (it is empty)" : "");
            break;
    }
    // On any failure the image is reset, so the caller never sees a half-decoded picture.
    if (!ok) image = RgbImage{};
    return ok;
}

}  // namespace assets
