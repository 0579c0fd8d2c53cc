// WebP files, read with libwebp from memory: lossy or lossless, with or without alpha
// (composited over black); of an animation, its first frame as libwebpdemux composes it.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>
#include <string>
#include <vector>

#include "assets/image_decoders.h"

namespace assets {
namespace {

// Text for the status codes WebPGetFeatures returns; any code not listed here gives "unknown
// error".
const char* StatusText(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "bad bitstream";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "a feature libwebp does not support";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "the file ends too soon";
        default:
            return "unknown error";
    }
}

// `image` must already be allocated at the RGBA buffer's width and height. Each 4-byte pixel goes
// through PutOverBlack into 3 bytes.
void FromRgba(const uint8_t* rgba, RgbImage& image) {
    const size_t pixels = size_t(image.width) * image.height;
    for (size_t i = 0; i < pixels; ++i) PutOverBlack(rgba + i * 4, &image.rgb[i * 3]);
}

struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// Decodes an animation through libwebpdemux. The canvas size is checked again from the demuxer's
// own info before any frame is decoded. The RGBA buffer from WebPAnimDecoderGetNext belongs to the
// decoder, so it is copied out before the decoder is deleted at return.
bool FirstFrame(const FileBytes& file, RgbImage& image, std::string& what) {
    WebPAnimDecoderOptions options;
    // Fails when the linked library's ABI does not match the header's.
    if (!WebPAnimDecoderOptionsInit(&options)) {
        what = "libwebp's animation decoder does not match its header";
        return false;
    }
    options.color_mode = MODE_RGBA;
    // Decodes on the calling thread only.
    options.use_threads = 0;
    const WebPData data = {file.data(), file.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(
        WebPAnimDecoderNew(&data, &options));
    WebPAnimInfo info;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)) {
        what = "damaged WebP: its animation can't be read";
        return false;
    }
    if (!ImageSizeAllowed(info.canvas_width, info.canvas_height, what)) return false;
    uint8_t* rgba = nullptr;
    int timestamp = 0;
    // The first call returns the first frame, composed onto the full canvas.
    if (!WebPAnimDecoderGetNext(decoder.get(), &rgba, &timestamp)) {
        what = "damaged WebP: its first frame can't be read";
        return false;
    }
    // The image is allocated only once the frame has been decoded, so a failed frame leaves
    // `image` as it was.
    AllocateImage(image, int(info.canvas_width), int(info.canvas_height));
    FromRgba(rgba, image);
    return true;
}

}  // namespace

// WebPGetFeatures reads only the headers: the size, plus the flag that sends animations down a
// separate path. A still picture is decoded into a buffer of exactly width x height RGBA.
bool DecodeWebp(const FileBytes& file, RgbImage& image, std::string& what) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
    if (status != VP8_STATUS_OK) {
        what = std::string("damaged WebP: ") + StatusText(status);
        return false;
    }
    // The size (an animation's canvas) is checked before libwebp allocates anything that big.
    if (!ImageSizeAllowed(features.width, features.height, what)) return false;
    if (features.has_animation) return FirstFrame(file, image, what);
    // For example, a picture 320 wide has a stride of 1280 bytes, and the buffer is 1280 x height
    // bytes.
    const size_t stride = size_t(features.width) * 4;
    std::vector<uint8_t> rgba(stride * features.height);
    // libwebp decodes straight into our buffer and fails if the buffer's size or stride is too
    // small for the picture.
    if (!WebPDecodeRGBAInto(file.data(), file.size(), rgba.data(), rgba.size(), int(stride))) {
        what = "damaged WebP: its picture can't be decoded";
        return false;
    }
    AllocateImage(image, features.width, features.height);
    FromRgba(rgba.data(), image);
    return true;
}

}  // namespace assets
