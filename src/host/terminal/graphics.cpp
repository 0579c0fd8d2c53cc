#include "host/terminal/graphics.h"

#include <chafa.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "host/common/monitor_layout.h"

namespace host {

namespace {

// A null text contains nothing, so an unset environment variable fails every test.
bool Contains(const char* text, const char* part) {
    return text != nullptr && std::strstr(text, part) != nullptr;
}

std::string MoveTo(int row, int column) {
    // Rows and columns are 0-based here but the cursor-position sequence is 1-based, so (0, 0) is
    // sent as ESC [ 1 ; 1 H.
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// Cells are assumed twice as tall as wide when the terminal doesn't give their size.
constexpr int kGuessCellWidth = 8, kGuessCellHeight = 16;

// 0xRRGGBB as the four bytes of an opaque RGBA pixel.
void PutRgba(uint32_t rgb, uint8_t* out) {
    out[0] = uint8_t(rgb >> 16);
    out[1] = uint8_t(rgb >> 8);
    out[2] = uint8_t(rgb);
    out[3] = 255;
}

// Sixel images are made of bands six pixels tall.
constexpr int kSixelBand = 6;

}  // namespace

const char kCapsQuery[] = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[16t\x1b[c";

TerminalCaps CapsFromEnvironment(const char* colorterm, const char* term, const char* kitty_window,
                                 const char* forced) {
    TerminalCaps caps;
    // The tests run from most colours to fewest and the first match wins. For example,
    // TERM=xterm-256color with COLORTERM=truecolor gives kTrue.
    if (Contains(colorterm, "truecolor") || Contains(colorterm, "24bit") ||
        Contains(term, "direct")) {
        caps.colors = TerminalCaps::Colors::kTrue;
    } else if (Contains(term, "256")) {
        caps.colors = TerminalCaps::Colors::k240;
    } else if (term != nullptr && (std::strcmp(term, "linux") == 0 || Contains(term, "16color"))) {
        caps.colors = TerminalCaps::Colors::k16;
    } else if (term != nullptr &&
               (std::strncmp(term, "vt", 2) == 0 || std::strcmp(term, "ansi") == 0 ||
                std::strcmp(term, "xterm-color") == 0 || Contains(term, "8color"))) {
        caps.colors = TerminalCaps::Colors::k8;
    }
    // Everything else (xterm, screen, tmux...) is a terminal of the last twenty years: 256.
    if (Contains(term, "kitty") || (kitty_window != nullptr && *kitty_window != '\0')) {
        caps.pixels = TerminalCaps::Pixels::kKitty;
    }
    // A forced choice overrides both detections. Each colour choice also forces cells, so "16"
    // gives kCells with k16, while "sixel" and "kitty" change only the pixel mode. An unknown
    // value changes nothing.
    if (forced != nullptr && *forced != '\0') {
        const std::string f = forced;
        if (f == "sixel") caps.pixels = TerminalCaps::Pixels::kSixel;
        if (f == "kitty") caps.pixels = TerminalCaps::Pixels::kKitty;
        if (f == "cells" || f == "truecolor" || f == "256" || f == "16" || f == "8") {
            caps.pixels = TerminalCaps::Pixels::kCells;
        }
        if (f == "truecolor") caps.colors = TerminalCaps::Colors::kTrue;
        if (f == "256") caps.colors = TerminalCaps::Colors::k240;
        if (f == "16") caps.colors = TerminalCaps::Colors::k16;
        if (f == "8") caps.colors = TerminalCaps::Colors::k8;
    }
    return caps;
}

bool ReadCapsReply(const std::string& reply, TerminalCaps& caps) {
    // Looks for the first complete device-attributes reply: ESC [ ? followed by digits and
    // semicolons and ending in 'c'. A candidate that ends in any other character is passed over,
    // and the search goes on after it.
    size_t da = reply.find("\x1b[?");
    while (da != std::string::npos) {
        size_t end = da + 3;
        while (end < reply.size() &&
               (std::isdigit(static_cast<unsigned char>(reply[end])) || reply[end] == ';')) {
            ++end;
        }
        if (end < reply.size() && reply[end] == 'c') break;
        if (end >= reply.size()) return false;  // still arriving
        da = reply.find("\x1b[?", end);
    }
    // With no device attributes at all the reply is incomplete, so the caller keeps reading until
    // its deadline.
    if (da == std::string::npos) return false;
    // The cell's size: "ESC [ 6 ; height ; width t".
    int cell_h = 0, cell_w = 0;
    size_t size = reply.find("\x1b[6;");
    // The cell size is optional. If it is missing, malformed or not positive, the caps keep the
    // size they had.
    if (size != std::string::npos &&
        std::sscanf(reply.c_str() + size, "\x1b[6;%d;%dt", &cell_h, &cell_w) == 2 && cell_h > 0 &&
        cell_w > 0) {
        caps.cell_width_px = cell_w;
        caps.cell_height_px = cell_h;
    }
    // A kitty OK wins over sixel and returns at once, without looking at the attributes.
    if (reply.find("\x1b_Gi=31;OK") != std::string::npos) {
        caps.pixels = TerminalCaps::Pixels::kKitty;
        return true;
    }
    // A kitty choice made from the environment is kept, even when the terminal also lists
    // attribute 4.
    if (caps.pixels == TerminalCaps::Pixels::kKitty) return true;
    // "ESC [ ? 6 3 ; 1 ; 4 c": the attributes after the terminal's class.
    std::string params = reply.substr(da + 3, reply.find('c', da) - da - 3);
    size_t start = params.find(';');
    while (start != std::string::npos) {
        size_t next = params.find(';', start + 1);
        if (params.substr(start + 1, next - start - 1) == "4") {
            caps.pixels = TerminalCaps::Pixels::kSixel;
        }
        start = next;
    }
    return true;
}

TerminalPicture::TerminalPicture(const TerminalCaps& caps) : caps_(caps) {
    // The sequences of an xterm-like terminal: all the picture needs.
    ChafaTermDb* db = chafa_term_db_get_default();
    term_info_ = chafa_term_db_get_fallback_info(db);
    gchar* env[] = {const_cast<gchar*>("TERM=xterm-256color"), nullptr};
    ChafaTermInfo* xterm = chafa_term_db_detect(db, env);
    chafa_term_info_supplement(term_info_, xterm);
    chafa_term_info_unref(xterm);
}

TerminalPicture::~TerminalPicture() {
    if (canvas_ != nullptr) chafa_canvas_unref(canvas_);
    if (term_info_ != nullptr) chafa_term_info_unref(term_info_);
}

void TerminalPicture::Resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    const bool pixels = caps_.pixels != TerminalCaps::Pixels::kCells;
    // Cell sizes come from the caps when the terminal gave them, otherwise from the 8 x 16 guess.
    const int cw = caps_.cell_width_px > 0 ? caps_.cell_width_px : kGuessCellWidth;
    const int ch = caps_.cell_height_px > 0 ? caps_.cell_height_px : kGuessCellHeight;
    // After an image the cursor goes to the row below its last pixel, and an image that ends
    // on the last row scrolls the screen. A sixel image also runs up to five pixels into the
    // row below its cells (see DrawPixels): two rows stay clear.
    const int usable_rows = pixels ? std::max(1, rows - 2) : rows;
    // The 4:3 box in pixels is cut down to whole cells. For example, with 10 x 20 pixel cells and
    // a fit of 586 x 440, the picture is 58 x 22 cells, or 580 x 440 pixels.
    Rect fit = FitFourThree(columns * cw, usable_rows * ch);
    width_ = std::max(1, fit.w / cw);
    height_ = std::max(1, fit.h / ch);
    // The picture is centred in the usable area. With an odd leftover, integer division puts the
    // extra cell on the right or at the bottom.
    left_ = (columns - width_) / 2;
    top_ = (usable_rows - height_) / 2;
    pixel_w_ = width_ * cw;
    pixel_h_ = height_ * ch;
    // A new layout makes everything shown stale, so the next Draw sends the whole picture.
    Invalidate();
}

void TerminalPicture::Invalidate() {
    // Forgetting the watcher makes the next Draw pass its change test. Clearing cells_ and image_
    // makes DrawCells and DrawPixels send everything instead of a difference.
    watcher_.Forget();
    cells_.clear();
    image_.clear();
}

ChafaCanvas* TerminalPicture::Canvas(int width_cells, int height_cells, int cell_height_px) {
    // The canvas is reused only when all three dimensions match. cell_height_px is 0 in cells mode
    // and the band's height for sixel, so every new band height builds a new canvas.
    if (canvas_ != nullptr && canvas_w_ == width_cells && canvas_h_ == height_cells &&
        canvas_cell_h_ == cell_height_px) {
        return canvas_;
    }
    if (canvas_ != nullptr) chafa_canvas_unref(canvas_);
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, width_cells, height_cells);
    switch (caps_.pixels) {
        case TerminalCaps::Pixels::kSixel:
            chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SIXELS);
            break;
        case TerminalCaps::Pixels::kKitty:
            chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_KITTY);
            break;
        case TerminalCaps::Pixels::kCells:
            chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
            break;
    }
    if (caps_.pixels != TerminalCaps::Pixels::kCells) {
        // Pixel modes need the cell's pixel size. pixel_w_ / width_ is exactly the cell width that
        // Resize used.
        chafa_canvas_config_set_cell_geometry(config, pixel_w_ / width_, cell_height_px);
        chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
    } else {
        // Colours matched by how far apart they look, not by their RGB numbers.
        chafa_canvas_config_set_color_space(config, CHAFA_COLOR_SPACE_DIN99D);
        ChafaCanvasMode mode = CHAFA_CANVAS_MODE_TRUECOLOR;
        if (caps_.colors == TerminalCaps::Colors::k240) mode = CHAFA_CANVAS_MODE_INDEXED_240;
        if (caps_.colors == TerminalCaps::Colors::k16) mode = CHAFA_CANVAS_MODE_INDEXED_16;
        if (caps_.colors == TerminalCaps::Colors::k8) mode = CHAFA_CANVAS_MODE_INDEXED_8;
        chafa_canvas_config_set_canvas_mode(config, mode);
        // Blocks (halves, quarters, eighths) keep the pixel art's straight edges; with few
        // colours, shades stand in for the colours that are missing.
        ChafaSymbolMap* symbols = chafa_symbol_map_new();
        int tags = CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID;
        bool few =
            caps_.colors == TerminalCaps::Colors::k16 || caps_.colors == TerminalCaps::Colors::k8;
        if (few) tags |= CHAFA_SYMBOL_TAG_STIPPLE;
        chafa_symbol_map_add_by_tags(symbols, ChafaSymbolTags(tags));
        chafa_canvas_config_set_symbol_map(config, symbols);
        chafa_symbol_map_unref(symbols);
        if (few) chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_ORDERED);
    }
    canvas_ = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    canvas_w_ = width_cells;
    canvas_h_ = height_cells;
    canvas_cell_h_ = cell_height_px;
    return canvas_;
}

void TerminalPicture::Draw(const machine::Vga& vga, std::string& out) {
    // Before the first Resize, width_ and height_ are 0 and nothing is drawn; Resize always leaves
    // both at 1 or more.
    if (width_ < 1 || height_ < 1) return;
    const auto palette = vga.Palette32();
    const uint8_t* fb = vga.Framebuffer();
    // The pixels are converted only after the watcher sees a change, so an unchanged screen
    // appends nothing to out.
    if (!watcher_.GraphicsChanged(vga)) return;
    constexpr int kW = machine::kGraphicsWidth, kH = machine::kGraphicsHeight;
    if (caps_.pixels == TerminalCaps::Pixels::kCells) {
        std::vector<uint32_t> rgb(size_t(kW) * kH);
        // In cells mode chafa does the scaling itself, so the picture goes in at 320 x 200.
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = palette[fb[i]];
        DrawCells(rgb, kW, kH, out);
        return;
    }
    // Nearest neighbour to the image's size: the pixels stay sharp-edged blocks.
    std::vector<uint32_t> image(size_t(pixel_w_) * pixel_h_);
    std::vector<int> column(static_cast<size_t>(pixel_w_));
    // The source column for each output column is x * 320 / pixel_w_. At 640 pixels each source
    // pixel covers exactly two; at 580 some cover one and some two.
    for (int x = 0; x < pixel_w_; ++x) column[size_t(x)] = x * kW / pixel_w_;
    for (int y = 0; y < pixel_h_; ++y) {
        // Rows are mapped the same way: output row y reads source row y * 200 / pixel_h_.
        const uint8_t* row = fb + (y * kH / pixel_h_) * kW;
        uint32_t* dst = &image[size_t(y) * pixel_w_];
        for (int x = 0; x < pixel_w_; ++x) dst[x] = palette[row[column[size_t(x)]]];
    }
    DrawPixels(image, out);
}

// Builds one SGR sequence that first resets and then sets both colours. A negative colour selects
// the terminal's default, 39 for the foreground or 49 for the background.
void TerminalPicture::Sgr(int fg, int bg, std::string& out) const {
    char buf[64];
    auto one = [&](int color, bool background) {
        if (color < 0) return std::string(background ? "49" : "39");
        // What the colour number means follows the canvas mode that Canvas chose: a packed
        // 0xRRGGBB in truecolor, otherwise an index.
        switch (caps_.colors) {
            case TerminalCaps::Colors::kTrue:
                std::snprintf(buf, sizeof buf, "%d;2;%d;%d;%d", background ? 48 : 38,
                              color >> 16 & 255, color >> 8 & 255, color & 255);
                return std::string(buf);
            case TerminalCaps::Colors::k240:
                return std::string(background ? "48;5;" : "38;5;") + std::to_string(color);
            case TerminalCaps::Colors::k16:
            case TerminalCaps::Colors::k8:
                // Indices 0-7 map to 30-37 and 8-15 map to 90-97, with 10 added for the
                // background. For example, background 12 gives 90 + 10 + 4 = 104.
                return std::to_string((color < 8 ? 30 : 90) + (background ? 10 : 0) + color % 8);
        }
        return std::string();
    };
    out += "\x1b[0;" + one(fg, false) + ";" + one(bg, true) + "m";
}

void TerminalPicture::DrawCells(const std::vector<uint32_t>& rgb, int w, int h, std::string& out) {
    // In cells mode the cell height of 0 serves only as Canvas's cache key; no cell geometry is
    // set in this mode.
    ChafaCanvas* canvas = Canvas(width_, height_, 0);
    std::vector<uint8_t> bytes(rgb.size() * 4);
    for (size_t i = 0; i < rgb.size(); ++i) PutRgba(rgb[i], &bytes[i * 4]);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, bytes.data(), w, h, w * 4);
    // A size mismatch means what the terminal shows is unknown: cells_ is empty after Invalidate
    // or sized for an earlier layout. Every cell is then sent.
    const bool full = cells_.size() != size_t(width_) * height_;
    if (full) cells_.assign(size_t(width_) * height_, Cell{});
    // at_row starts at -1, so the first cell sent is always preceded by a cursor move.
    int at_row = -1, at_column = -1, last_fg = -3, last_bg = -3;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            Cell cell;
            cell.symbol = chafa_canvas_get_char_at(canvas, x, y);
            chafa_canvas_get_raw_colors_at(canvas, x, y, &cell.fg, &cell.bg);
            Cell& shown = cells_[size_t(y) * width_ + x];
            if (!full && cell == shown) continue;
            shown = cell;
            // After a cell is printed the cursor stands on the next column, so a run of changed
            // cells needs only one move. A skipped cell breaks the run.
            if (y != at_row || x != at_column) out += MoveTo(top_ + y, left_ + x);
            if (cell.fg != last_fg || cell.bg != last_bg) {
                Sgr(cell.fg, cell.bg, out);
                last_fg = cell.fg;
                last_bg = cell.bg;
            }
            char utf8[8];
            // Chafa gives each symbol as a Unicode code point, which is written out as UTF-8.
            int n = g_unichar_to_utf8(cell.symbol, utf8);
            out.append(utf8, size_t(n));
            at_row = y;
            at_column = x + 1;
        }
    }
    // The attributes are reset after the picture, so later output starts from the defaults.
    out += "\x1b[0m";
}

void TerminalPicture::DrawPixels(const std::vector<uint32_t>& image, std::string& out) {
    // Both divisions are exact, because Resize made pixel_w_ and pixel_h_ whole multiples of
    // width_ and height_.
    const int cw = pixel_w_ / width_, ch = pixel_h_ / height_;
    // The cells around the pixels that changed.
    int x0 = 0, y0 = 0, x1 = pixel_w_ - 1, y1 = pixel_h_ - 1;
    const bool kitty = caps_.pixels == TerminalCaps::Pixels::kKitty;
    // Kitty always sends the whole image. Sixel compares with image_ only when it holds an image
    // of the same size; otherwise it too sends everything.
    if (!kitty && image_.size() == image.size()) {
        x0 = pixel_w_, y0 = pixel_h_, x1 = -1, y1 = -1;
        for (int y = 0; y < pixel_h_; ++y) {
            const uint32_t* a = &image[size_t(y) * pixel_w_];
            const uint32_t* b = &image_[size_t(y) * pixel_w_];
            if (std::equal(a, a + pixel_w_, b)) continue;
            y0 = std::min(y0, y), y1 = y;
            // The row differs somewhere, so both scans stop inside it: l at the first differing
            // pixel from the left, r at the last.
            int l = 0, r = pixel_w_ - 1;
            while (a[l] == b[l]) ++l;
            while (a[r] == b[r]) --r;
            x0 = std::min(x0, l), x1 = std::max(x1, r);
        }
        // Every row matched, so nothing is sent and image_ stays as it was.
        if (y1 < 0) return;
    }
    image_ = image;
    // The pixel bounds are rounded out to whole cells. For example, with 10 x 20 cells, changes in
    // x 25-31 and y 45-50 give columns 2-3 and row 2. That is a band 20 pixels wide and 20 tall,
    // 24 tall after rounding up to sixel bands.
    const int c0 = x0 / cw, c1 = x1 / cw, r0 = y0 / ch, r1 = y1 / ch;
    const int band_w = (c1 - c0 + 1) * cw;
    // A sixel image is a whole number of six-pixel bands; the rows it runs over into the cell
    // below are that cell's own pixels, so nothing wrong is drawn there.
    int band_h = (r1 - r0 + 1) * ch;
    if (!kitty) band_h = (band_h + kSixelBand - 1) / kSixelBand * kSixelBand;
    // The buffer is zero-filled and the copy stops at pixel_h_, so rows of the rounded band below
    // the picture stay at alpha 0.
    std::vector<uint8_t> bytes(size_t(band_w) * band_h * 4, 0);
    for (int y = 0; y < band_h; ++y) {
        int sy = r0 * ch + y;
        if (sy >= pixel_h_) break;
        // Each band row starts at the band's first cell column within the full image.
        const uint32_t* row = &image[size_t(sy) * pixel_w_ + size_t(c0) * cw];
        uint8_t* dst = &bytes[size_t(y) * band_w * 4];
        for (int x = 0; x < band_w; ++x) PutRgba(row[x], dst + x * 4);
    }
    // Chafa makes a sixel image a whole number of bands by cutting it short; as one row of
    // band_h pixels it is drawn as it is. The kitty protocol places the image on whole cells.
    ChafaCanvas* canvas =
        kitty ? Canvas(c1 - c0 + 1, r1 - r0 + 1, ch) : Canvas(c1 - c0 + 1, 1, band_h);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, bytes.data(), band_w,
                                 band_h, band_w * 4);
    GString* printed = chafa_canvas_print(canvas, term_info_);
    // The printed text is copied into a std::string and chafa's GString is freed.
    std::string sequence(printed->str, printed->len);
    g_string_free(printed, TRUE);
    if (kitty) {
        // One image, one placement, each replaced by the next frame instead of piling up.
        const std::string start = "\x1b_Ga=T,";
        size_t at = sequence.find(start);
        // These parameters go right after the first "ESC _ G a=T,": a fixed image id and placement
        // id, so each frame replaces the last, and q=2 so the terminal sends no reply. If that
        // prefix is not found, the sequence is left unchanged.
        if (at != std::string::npos) sequence.insert(at + start.size(), "i=1,p=1,q=2,");
    }
    // The image is placed at the band's top-left cell, offset by the picture's position on the
    // terminal.
    out += MoveTo(top_ + r0, left_ + c0);
    out += sequence;
}

}  // namespace host
