// Whether the screen changed since it was last shown: one answer for every host and every
// recorder output, so none of them draws again what the monitor already shows.
//
// Graphics mode: the framebuffer's visible bytes and the DAC, compared with a copy of them (the
// program stores into the segment directly, so there is no counter to trust). Text mode: the
// text screen's change counter, and the cursor where it is drawn. A switch of mode is a change.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/text_screen.h"
#include "machine/vga.h"

namespace machine {
class Machine;
}

namespace host {

class ScreenWatcher {
  public:
    // True when the screen differs from the one last seen (always the first time, and after
    // Forget); it is then remembered as seen. cursor_on: whether the cursor is drawn now (its
    // blink phase), in text mode.
    bool Changed(const machine::Machine& pc, bool cursor_on = false);
    // The same for one mode, whatever mode the card is in.
    bool GraphicsChanged(const machine::Vga& vga);
    bool TextChanged(const machine::TextScreen& text, bool cursor_on = false);
    // The next question is answered "changed".
    void Forget() { seen_ = Seen::kNothing; }

  private:
    enum class Seen { kNothing, kText, kGraphics };
    Seen seen_ = Seen::kNothing;
    std::vector<uint8_t> framebuffer_;
    std::array<machine::DacColor, 256> dac_{};
    const machine::TextScreen* text_ = nullptr;
    uint64_t generation_ = 0;
    int cursor_row_ = -1, cursor_column_ = -1;
    bool cursor_on_ = false;
};

}  // namespace host
