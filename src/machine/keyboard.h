// The BIOS keyboard buffer: up to 15 keystrokes of a character and a scan code. Looking at it
// never takes a key out; only reading does, and the show never reads. A host whose keys live
// elsewhere (the terminal's own input queue) gives a KeySource, and the buffer then asks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace machine {

struct Keystroke {
    uint8_t ascii = 0;
    uint8_t scan = 0;
};

class KeySource {
  public:
    virtual ~KeySource() = default;
    virtual bool Waiting() = 0;     // a keystroke is waiting; never consumes it
    virtual void DiscardAll() = 0;  // throws away every waiting keystroke
};

class Keyboard {
  public:
    static constexpr size_t kCapacity = 15;

    void SetSource(KeySource* source) { source_ = source; }

    // A key arrives. A full buffer drops it, as the BIOS does (with a beep we don't make).
    bool Push(Keystroke key);
    bool Waiting() const;
    void DiscardAll();
    size_t Count() const { return buffer_.size(); }  // for tests

  private:
    std::deque<Keystroke> buffer_;
    KeySource* source_ = nullptr;
};

}  // namespace machine
