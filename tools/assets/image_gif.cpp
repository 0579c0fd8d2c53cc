// GIF files, read with giflib from memory: the first frame, on a canvas of the logical screen's
// size, transparent and uncovered pixels black.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assets/image_decoders.h"

namespace assets {
namespace {

// The file's bytes and how far giflib has read into them. ReadFromMemory reaches it through the
// handle's UserData, which DGifOpen sets from its first argument.
struct MemorySource {
    const uint8_t* data;
    size_t size, at;
};

// Copies at most what is left of the file, so a read past the end returns a short count and never
// reads out of bounds. A negative length counts as zero. For example, with size 100, at 95 and
// length 10, it copies 5 bytes and `at` becomes 100.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int length) {
    auto* source = static_cast<MemorySource*>(gif->UserData);
    const size_t n = std::min(size_t(std::max(length, 0)), source->size - source->at);
    std::memcpy(out, source->data + source->at, n);
    source->at += n;
    return int(n);
}

// Deleter for the unique_ptr: the handle is closed on every return path, and the close's own error
// code is dropped because nothing more is read.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// GifErrorString may have no text for a code, so a fixed fallback keeps the message from ever
// being built from a null pointer.
std::string Damaged(int code) {
    const char* text = GifErrorString(code);
    return std::string("damaged GIF: ") + (text ? text : "unknown error");
}

}  // namespace

// Reads records until the first image descriptor, keeping the transparent index of the latest
// graphics control extension seen before it. It then decodes that frame's lines onto the canvas.
// Each failure returns false with `what` set.
bool DecodeGif(const FileBytes& file, RgbImage& image, std::string& what) {
    MemorySource source{file.data(), file.size(), 0};
    int code = 0;
    // DGifOpen reads the screen descriptor and global colour table through ReadFromMemory.
    // `source` is declared before `gif`, so it outlives the handle that points at it; `gif` is
    // destroyed first.
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, ReadFromMemory, &code));
    if (!gif) {
        what = Damaged(code);
        return false;
    }
    // Stays at no transparency unless a graphics control extension before the frame names an
    // index; a later extension overwrites an earlier one.
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            what = Damaged(gif->Error);
            return false;
        }
        // The trailer came before any image descriptor.
        if (type == TERMINATE_RECORD_TYPE) {
            what = "the GIF holds no picture";
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int function = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &function, &block) == GIF_ERROR) {
                what = Damaged(gif->Error);
                return false;
            }
            GraphicsControlBlock control;
            // block[0] is the extension block's length, and block + 1 is its data, which is the
            // form DGifExtensionToGCB takes.
            if (function == GRAPHICS_EXT_FUNC_CODE && block &&
                DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                transparent = control.TransparentColor;
            // The remaining sub-blocks must all be consumed until giflib returns null, or the next
            // record type would be read from the middle of this extension.
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    what = Damaged(gif->Error);
                    return false;
                }
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
            what = Damaged(gif->Error);
            return false;
        }
        // Only the first frame is decoded; records after it are never read.
        break;
    }
    const GifImageDesc& frame = gif->Image;
    // The frame on the logical screen; a screen too small for its frame (it happens) grows.
    const int64_t width = std::max<int64_t>(gif->SWidth, int64_t(frame.Left) + frame.Width);
    const int64_t height = std::max<int64_t>(gif->SHeight, int64_t(frame.Top) + frame.Height);
    // The size is checked before the canvas is allocated.
    if (!ImageSizeAllowed(width, height, what)) return false;
    // A frame's own colour table takes precedence over the global one.
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colours) {
        what = "damaged GIF: its picture has no colour table";
        return false;
    }
    AllocateImage(image, int(width), int(height));
    // At least one element, so data() is a usable buffer even for a frame of width 0.
    std::vector<GifPixelType> line(std::max(frame.Width, 1));
    // An interlaced frame sends rows 0, 8, 16... then 4, 12... then 2, 6... then 1, 3...
    std::vector<int> order;
    // For a frame 10 rows tall, `order` is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9. The nth line giflib
    // delivers belongs on canvas row order[n].
    if (frame.Interlace) {
        for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = start; y < frame.Height; y += step) order.push_back(y);
    } else {
        for (int y = 0; y < frame.Height; ++y) order.push_back(y);
    }
    for (int y : order) {
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
            what = Damaged(gif->Error);
            return false;
        }
        // Top + y stays below `height` and Left + Width stays within `width`, because the canvas
        // was grown to cover the frame.
        uint8_t* out = &image.rgb[((size_t(frame.Top) + y) * size_t(width) + frame.Left) * 3];
        for (int x = 0; x < frame.Width; ++x, out += 3) {
            const int index = line[x];
            // A transparent index, or one past the colour table's end in a damaged file, leaves
            // the pixel as the canvas already holds it.
            if (index == transparent || index >= colours->ColorCount) continue;  // black
            const GifColorType& c = colours->Colors[index];
            out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue;
        }
    }
    return true;
}

}  // namespace assets
