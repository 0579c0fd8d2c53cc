// The colour text screen of mode 03h: 80 x 25 cells of a character (code page 437) and an
// attribute (low nibble foreground, bits 4-6 background, bit 7 blink), and the cursor.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace machine {

constexpr int kTextColumns = 80;
constexpr int kTextRows = 25;

struct TextCell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const TextCell&) const = default;
};

class TextScreen {
  public:
    TextScreen() { Clear(0x07); }

    void Clear(uint8_t attr);
    // Writes one character as the console does: CR, LF, BS and BEL are controls; anything else
    // is put at the cursor, which advances (from the last column to the next row). A line feed
    // or a wrap on the bottom row scrolls the screen up one row, the new row blank in
    // scroll_attr. With keep_attr the cell keeps its attribute (the BIOS teletype's way).
    void Put(uint8_t ch, uint8_t attr, bool keep_attr = false);
    void ScrollUp(uint8_t attr);

    const TextCell& At(int row, int column) const { return cells_[row][column]; }
    // Puts one cell as it is, the cursor left where it is.
    void SetCell(int row, int column, TextCell cell);
    int CursorRow() const { return cursor_row_; }
    int CursorColumn() const { return cursor_column_; }
    void SetCursor(int row, int column);

    // One row as text, trailing blanks trimmed.
    std::string RowText(int row) const;
    // Bumped on every change, so a host can tell whether to redraw.
    uint64_t Generation() const { return generation_; }

  private:
    void LineFeed(uint8_t attr);
    std::array<std::array<TextCell, kTextColumns>, kTextRows> cells_{};
    int cursor_row_ = 0;
    int cursor_column_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace machine
