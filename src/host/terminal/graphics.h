// Mode 13h on a terminal, drawn by libchafa.
//
// Where the terminal shows real pixels (sixel, or the kitty graphics protocol) the picture is
// sent as an image at the terminal's own pixel resolution: 320 x 200 enlarged by nearest
// neighbour to the largest 4:3 box of whole cells, left one row clear of the bottom so that no
// image ever scrolls the screen. Elsewhere it is drawn with character cells: chafa picks, for
// every cell, a block symbol and two colours, matching colours in a perceptual space (DIN99d)
// for the terminal's colours: 24-bit, the 240 colours of the xterm cube and grey ramp (the 16
// system colours are left out, since every terminal theme paints them differently), 16 or 8.
//
// Both ways only what changed is sent. Cells: the cells whose symbol or colours differ from
// what the terminal shows. Pixels: the band of whole cells around the pixels that changed,
// as one image placed over the old one (sixel), or the image as a whole under one id that
// replaces the last (kitty).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/screen/watcher.h"
#include "machine/vga.h"

typedef struct ChafaCanvas ChafaCanvas;
typedef struct ChafaTermInfo ChafaTermInfo;

namespace host {

struct TerminalCaps {
    enum class Pixels { kCells, kSixel, kKitty } pixels = Pixels::kCells;
    enum class Colors { kTrue, k240, k16, k8 } colors = Colors::k240;
    int cell_width_px = 0, cell_height_px = 0;  // 0 when the terminal doesn't say
};

// What the environment says: COLORTERM (truecolor or 24bit) and TERM for the colours,
// KITTY_WINDOW_ID for the kitty protocol, and DENTRO_GRAPHICS to choose by hand
// (cells, 256, 16, 8, sixel or kitty). Any argument may be null.
TerminalCaps CapsFromEnvironment(const char* colorterm, const char* term, const char* kitty_window,
                                 const char* forced);

// A question the terminal answers at once: the kitty protocol's query, then Primary Device
// Attributes (which every terminal answers, and answers last).
extern const char kCapsQuery[];
// Reads the answers to kCapsQuery: sixel is attribute 4 of the device attributes, the kitty
// protocol answers its query with OK. Returns false while the device attributes are not all in.
bool ReadCapsReply(const std::string& reply, TerminalCaps& caps);

class TerminalPicture {
  public:
    explicit TerminalPicture(const TerminalCaps& caps);
    ~TerminalPicture();
    TerminalPicture(const TerminalPicture&) = delete;
    TerminalPicture& operator=(const TerminalPicture&) = delete;

    // The terminal's size in cells; the picture is laid out again and drawn whole next time.
    void Resize(int columns, int rows);
    // The terminal was cleared: everything is drawn again.
    void Invalidate();
    // Appends to `out` what brings the terminal to the VGA's picture; nothing when it shows it.
    void Draw(const machine::Vga& vga, std::string& out);

    const TerminalCaps& Caps() const { return caps_; }
    // Where the picture is, in cells.
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

  private:
    void DrawCells(const std::vector<uint32_t>& rgb, int w, int h, std::string& out);
    void DrawPixels(const std::vector<uint32_t>& rgb, std::string& out);
    void Sgr(int fg, int bg, std::string& out) const;
    ChafaCanvas* Canvas(int width_cells, int height_cells, int cell_height_px);

    TerminalCaps caps_;
    ChafaTermInfo* term_info_ = nullptr;
    ChafaCanvas* canvas_ = nullptr;
    int canvas_w_ = 0, canvas_h_ = 0, canvas_cell_h_ = 0;
    int columns_ = 80, rows_ = 24;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;  // cells
    int pixel_w_ = 0, pixel_h_ = 0;                    // the image, in pixels mode

    // What the terminal shows. Cells: symbol, foreground, background of each cell. Pixels:
    // the image last sent.
    struct Cell {
        uint32_t symbol = 0;
        int fg = -2, bg = -2;
        bool operator==(const Cell&) const = default;
    };
    std::vector<Cell> cells_;
    std::vector<uint32_t> image_;
    ScreenWatcher watcher_;  // the screen as last drawn from
};

}  // namespace host
