/*
 * Holds pushed keystrokes up to 15 and reports them together with any host KeySource; discarding
 * empties both.
 */
#include "machine/keyboard.h"

namespace machine {

bool Keyboard::Push(Keystroke key) {
    if (buffer_.size() >= kCapacity) return false;
    buffer_.push_back(key);
    return true;
}

bool Keyboard::Waiting() const {
    if (!buffer_.empty()) return true;
    return source_ != nullptr && source_->Waiting();
}

void Keyboard::DiscardAll() {
    buffer_.clear();
    if (source_ != nullptr) source_->DiscardAll();
}

}  // namespace machine
