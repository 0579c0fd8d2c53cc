/*
 * Answers whether the screen needs drawing again by keeping what it last saw. Every check that
 * reports a change also records the new state, so asking twice with nothing new answers false the
 * second time.
 */
#include "host/screen/watcher.h"

#include <algorithm>

#include "machine/machine.h"

namespace host {

bool ScreenWatcher::Changed(const machine::Machine& pc, bool cursor_on) {
    return pc.GetVga().InGraphicsMode() ? GraphicsChanged(pc.GetVga())
                                        : TextChanged(pc.GetText(), cursor_on);
}

bool ScreenWatcher::GraphicsChanged(const machine::Vga& vga) {
    const uint8_t* fb = vga.Framebuffer();
    if (seen_ == Seen::kGraphics && vga.Dac() == dac_ &&
        std::equal(fb, fb + machine::kVisibleBytes, framebuffer_.begin())) {
        return false;
    }
    framebuffer_.assign(fb, fb + machine::kVisibleBytes);
    dac_ = vga.Dac();
    seen_ = Seen::kGraphics;
    return true;
}

bool ScreenWatcher::TextChanged(const machine::TextScreen& text, bool cursor_on) {
    // Where the cursor is matters only while it is drawn.
    const int row = cursor_on ? text.CursorRow() : -1;
    const int column = cursor_on ? text.CursorColumn() : -1;
    // The screen's address is compared too, so a different TextScreen object counts as a change
    // even at an equal generation.
    if (seen_ == Seen::kText && text_ == &text && generation_ == text.Generation() &&
        cursor_on_ == cursor_on && cursor_row_ == row && cursor_column_ == column) {
        return false;
    }
    text_ = &text;
    generation_ = text.Generation();
    cursor_on_ = cursor_on;
    cursor_row_ = row;
    cursor_column_ = column;
    seen_ = Seen::kText;
    return true;
}

}  // namespace host
