/*
 * Holds the 80 x 25 grid of character cells and the cursor, and bumps a generation counter on each
 * change so a host knows when to redraw. Put handles the control characters itself and otherwise
 * writes at the cursor, wrapping through LineFeed, which either moves the cursor down or scrolls.
 */
#include "machine/text_screen.h"

namespace machine {

void TextScreen::Clear(uint8_t attr) {
    for (auto& row : cells_) row.fill(TextCell{' ', attr});
    cursor_row_ = cursor_column_ = 0;
    ++generation_;
}

void TextScreen::SetCursor(int row, int column) {
    // Out-of-range positions are clamped rather than refused: SetCursor(-3, 95) leaves the cursor
    // at row 0, column 79.
    cursor_row_ = row < 0 ? 0 : row >= kTextRows ? kTextRows - 1 : row;
    cursor_column_ = column < 0 ? 0 : column >= kTextColumns ? kTextColumns - 1 : column;
    ++generation_;
}

void TextScreen::SetCell(int row, int column, TextCell cell) {
    cells_[row][column] = cell;
    ++generation_;
}

void TextScreen::ScrollUp(uint8_t attr) {
    // Each row is copied onto the one above, so row 0 is lost; the cursor is left where it is.
    for (int r = 1; r < kTextRows; ++r) cells_[r - 1] = cells_[r];
    cells_[kTextRows - 1].fill(TextCell{' ', attr});
    ++generation_;
}

void TextScreen::LineFeed(uint8_t attr) {
    // On the bottom row the cursor stays put and the text moves up under it instead.
    if (cursor_row_ == kTextRows - 1) {
        ScrollUp(attr);
    } else {
        ++cursor_row_;
    }
}

void TextScreen::Put(uint8_t ch, uint8_t attr, bool keep_attr) {
    switch (ch) {
        case '\r':
            cursor_column_ = 0;
            break;
        case '\n':
            LineFeed(attr);
            break;
        case '\b':
            if (cursor_column_ > 0) --cursor_column_;
            break;
        case '\a':
            break;
        default: {
            TextCell& cell = cells_[cursor_row_][cursor_column_];
            cell.ch = ch;
            if (!keep_attr) cell.attr = attr;
            if (++cursor_column_ == kTextColumns) {
                cursor_column_ = 0;
                // With keep_attr the new bottom row is blanked in the attribute of the cell just
                // written, not in the attr argument.
                LineFeed(keep_attr ? cell.attr : attr);
            }
        }
    }
    ++generation_;
}

std::string TextScreen::RowText(int row) const {
    std::string text;
    for (const TextCell& cell : cells_[row]) text.push_back(char(cell.ch));
    // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // string is erased and an empty string is returned.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace machine
