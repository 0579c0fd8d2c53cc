#include "machine/machine.h"

#include <algorithm>

#include "machine/rom_font.h"

namespace machine {

namespace {
// The BIOS teletype's character grid in mode 13h: 8 x 8 cells.
constexpr int kGraphicsTextColumns = kGraphicsWidth / 8;
constexpr int kGraphicsTextRows = kGraphicsHeight / 8;

}  // namespace

Machine::Machine(Clock& clock, MachineSettings settings)
    : clock_(clock), settings_(settings), sound_(settings.sample_rate_hz) {
    settings_.heap_bytes = std::min(settings_.heap_bytes, kMaxHeapBytes);
    refresh_index_ = RefreshIndexAt(clock_.NowUs());
}

// --- time -------------------------------------------------------------------------------------

void Machine::Refresh() {
    FlushDac();
    unshown_ = false;
    if (host_ != nullptr) host_->OnRefresh(*this);
}

// Runs the refreshes that start at or before t_us, sleeping (or jumping) to each. Refreshes
// the clock has already passed are not run one by one: a host that took longer than a refresh
// to present gets the latest one only, so it shows the latest state and the machine's time
// keeps to the wall clock. Once the clock is past t_us nothing more is run: what the wait
// had to show has had its time.
void Machine::RunRefreshesUntil(uint64_t t_us) {
    for (;;) {
        const uint64_t now = clock_.NowUs();
        if (now > t_us) {
            // Refreshes were due before t_us: what the program left may never have gone out.
            if (RefreshStartUs(refresh_index_ + 1) <= t_us) unshown_ = true;
            break;
        }
        const uint64_t n = std::max(refresh_index_ + 1, RefreshIndexAt(now));
        if (RefreshStartUs(n) > t_us) break;
        clock_.WaitUntilUs(RefreshStartUs(n));
        refresh_index_ = n;
        Refresh();
        CheckInterrupt();
    }
}

void Machine::Resumed(uint64_t due_us) {
    const uint64_t now = clock_.NowUs();
    owed_us_ = now > due_us ? now - due_us : 0;
}

void Machine::WaitMs(uint16_t ms) {
    FlushDac();
    CheckInterrupt();
    if (ms == 0) return;
    // The wait counts from when the program should have had the machine back. The time a
    // host took to present past that is the host's, not the program's: counted against the
    // program, it would add up over a fade's steps and play the show in slow motion.
    const uint64_t now = clock_.NowUs();
    const uint64_t until = now - std::min(owed_us_, now) + uint64_t(ms) * 1000;
    RunRefreshesUntil(until);
    clock_.WaitUntilUs(until);
    Resumed(until);
    CheckInterrupt();
}

bool Machine::KeyWaiting() {
    FlushDac();
    CheckInterrupt();
    if (vga_.InGraphicsMode()) {
        // The frame the program has drawn goes out with the next refresh that is still
        // ahead: a frame that took longer than a refresh to draw and show misses the ones
        // in between, as a slow PC draws fewer frames a second.
        const uint64_t n = std::max(refresh_index_, RefreshIndexAt(clock_.NowUs())) + 1;
        clock_.WaitUntilUs(RefreshStartUs(n));
        refresh_index_ = n;
        ++frames_;
        if (observer_ != nullptr) observer_->OnFrame(clock_.NowUs(), frames_);
        Refresh();
        Resumed(RefreshStartUs(n));
        CheckInterrupt();
    } else if (host_ != nullptr) {
        host_->OnRefresh(*this);
    }
    return keyboard_.Waiting();
}

// --- video ------------------------------------------------------------------------------------

void Machine::SetVideoMode(uint8_t mode) {
    FlushDac();
    CheckInterrupt();
    if (unshown_ && vga_.InGraphicsMode()) {
        // The machine fell behind and passed over the last picture's time: it is shown now,
        // before the mode switch takes it away, so a fade always ends on its last step.
        refresh_index_ = std::max(refresh_index_, RefreshIndexAt(clock_.NowUs()));
        Refresh();
        CheckInterrupt();
    }
    if (host_ != nullptr) host_->OnLeavingMode(*this);
    vga_.SetMode(mode);
    text_.Clear(0x07);
    line_row_ = -1;
    line_text_.clear();
    if (observer_ != nullptr) observer_->OnMode(clock_.NowUs(), mode);
    if (host_ != nullptr) host_->OnConsoleFlush(*this);
}

void Machine::PortWrite(uint16_t port, uint8_t value) {
    if (port == kDacDataPort) {
        uint8_t index_before = vga_.PortRead(kDacWriteIndexPort);
        vga_.PortWrite(port, value);
        if (vga_.PortRead(kDacWriteIndexPort) != index_before) {  // an entry is complete
            if (dac_count_ == 0) dac_first_ = index_before;
            ++dac_count_;
        }
        return;
    }
    FlushDac();
    vga_.PortWrite(port, value);
}

void Machine::FlushDac() {
    if (dac_count_ == 0 || observer_ == nullptr) {
        dac_count_ = 0;
        return;
    }
    if (dac_count_ == 1) {
        observer_->OnDac(clock_.NowUs(), dac_first_, vga_.Dac()[dac_first_]);
    } else {
        observer_->OnPaletteRun(clock_.NowUs(), dac_first_, dac_count_);
    }
    dac_count_ = 0;
}

// --- console and standard output --------------------------------------------------------------

void Machine::ConsoleWrite(std::string_view text, uint8_t attr) {
    FlushDac();
    CheckInterrupt();
    for (char c : text) {
        auto ch = static_cast<uint8_t>(c);
        if (ch == '\n') {
            if (line_row_ < 0) line_row_ = text_.CursorRow();
            if (observer_ != nullptr) observer_->OnLine(clock_.NowUs(), line_row_, line_text_);
            line_row_ = -1;
            line_text_.clear();
        } else if (line_row_ < 0) {
            line_row_ = text_.CursorRow();
        }
        if (ch != '\r' && ch != '\n') line_text_.push_back(c);
        text_.Put(ch, attr);
    }
    if (host_ != nullptr) host_->OnConsoleFlush(*this);
}

uint8_t Machine::TeletypeColor() const {
    // DOS hands the teletype a colour in BL. We hand it the brightest entry of the palette as
    // it stands, so a report written over faded graphics can still be read.
    int best = 15, best_light = -1;
    for (int i = 0; i < 256; ++i) {
        const DacColor& c = vga_.Dac()[i];
        int light = 3 * c.r + 6 * c.g + c.b;
        if (light > best_light) best = i, best_light = light;
    }
    return uint8_t(best);
}

void Machine::TeletypeGraphics(uint8_t ch) {
    int row = text_.CursorRow(), column = text_.CursorColumn();
    if (ch == '\r') {
        column = 0;
    } else if (ch == '\n') {
        ++row;
    } else if (ch == '\b') {
        if (column > 0) --column;
    } else if (ch != '\a') {
        uint8_t color = TeletypeColor();
        for (int y = 0; y < 8; ++y) {
            uint8_t bits = kRomFont8x8[ch][y];
            for (int x = 0; x < 8; ++x) {
                uint16_t offset = uint16_t((row * 8 + y) * kGraphicsWidth + column * 8 + x);
                vga_.Write(offset, (bits & (0x80 >> x)) ? color : 0);
            }
        }
        if (++column == kGraphicsTextColumns) column = 0, ++row;
    }
    if (row == kGraphicsTextRows) {
        // Scroll the picture up one character row, the new row black.
        for (uint32_t o = 0; o < kVisibleBytes; ++o) {
            vga_.Write(uint16_t(o), o + 8 * kGraphicsWidth < kVisibleBytes
                                        ? vga_.Read(uint16_t(o + 8 * kGraphicsWidth))
                                        : 0);
        }
        row = kGraphicsTextRows - 1;
    }
    text_.SetCursor(row, column);
}

void Machine::WriteStdout(std::string_view bytes) {
    FlushDac();
    for (char c : bytes) {
        if (vga_.InGraphicsMode()) {
            TeletypeGraphics(static_cast<uint8_t>(c));
        } else {
            text_.Put(static_cast<uint8_t>(c), 0x07, /*keep_attr=*/true);
        }
    }
    if (host_ != nullptr) {
        host_->OnStdout(bytes);
        host_->OnConsoleFlush(*this);
    }
}

// --- keyboard, breaks, interrupts, exit -------------------------------------------------------

void Machine::PressKey(Keystroke key) {
    if (keyboard_.Push(key) && observer_ != nullptr) observer_->OnKey(clock_.NowUs());
}

void Machine::PressCtrlBreak() {
    break_pending_.store(true);
    if (observer_ != nullptr) observer_->OnBreak(clock_.NowUs());
}

bool Machine::TakeBreak() {
    return break_pending_.exchange(false);
}

void Machine::InstallInterruptHandler(std::function<void()> handler) {
    interrupt_handler_ = std::move(handler);
}

void Machine::RestoreInterruptHandler() {
    interrupt_handler_ = nullptr;
}

void Machine::CheckInterrupt() {
    if (!interrupt_pending_.exchange(false)) return;
    if (interrupt_handler_) {
        auto handler = interrupt_handler_;
        handler();  // the program's handler ends the program
    }
    Exit(255);
}

void Machine::Exit(int code) {
    FlushDac();
    if (observer_ != nullptr) observer_->OnExit(clock_.NowUs(), code);
    throw ProgramExit{code};
}

// --- heap -------------------------------------------------------------------------------------

bool Machine::AllocateHeap(uint32_t bytes, uint16_t& segment) {
    // First fit over paragraph-aligned blocks.
    uint32_t paragraphs_bytes = (bytes + 15) / 16 * 16;
    uint32_t at = 0;
    std::sort(heap_blocks_.begin(), heap_blocks_.end(),
              [](const HeapBlock& a, const HeapBlock& b) { return a.offset < b.offset; });
    for (const HeapBlock& b : heap_blocks_) {
        if (b.offset - at >= paragraphs_bytes) break;
        at = b.offset + (b.bytes + 15) / 16 * 16;
    }
    if (at + bytes > settings_.heap_bytes) return false;
    heap_blocks_.push_back({at, bytes});
    segment = uint16_t(kHeapSegment + at / 16);
    return true;
}

bool Machine::FreeHeap(uint16_t segment, uint32_t bytes) {
    if (segment < kHeapSegment) return false;
    uint32_t offset = uint32_t(segment - kHeapSegment) * 16;
    auto it = std::find_if(heap_blocks_.begin(), heap_blocks_.end(), [&](const HeapBlock& b) {
        return b.offset == offset && b.bytes == bytes;
    });
    if (it == heap_blocks_.end()) return false;
    heap_blocks_.erase(it);
    return true;
}

// --- the player -------------------------------------------------------------------------------

CallResult Machine::CallPlayer(int entry, uint16_t cs, uint16_t ip, Registers& regs) {
    FlushDac();
    CheckInterrupt();
    CallLimits limits;
    limits.step_budget = settings_.player_step_budget;
    limits.stop = &interrupt_pending_;
    // The budget is there to end a player that never stops, not to cut a legitimate load: the
    // first module load of a call is not charged against it, up to what loading the largest
    // module the driver takes costs. Every other request of the driver is.
    bool first_load = true;
    CallResult result = FarCall(
        memory_, regs, cs, ip,
        [this, &limits, &first_load](uint8_t vector, Registers& r) {
            if (vector != kSoundInterrupt) return false;
            const bool load = (r.ax >> 8) == kSoundLoadFunction;
            uint64_t charge = 0;
            SoundCall call{memory_, files_, &interrupt_pending_, charge, module_problem_};
            const bool served = SoundInterrupt(sound_, r, call);
            if (load && first_load) {
                first_load = false;
                charge -= std::min(charge, SoundLoadSteps(kLargestModuleBytes));
            }
            limits.charged_steps += charge;
            return served;
        },
        limits);
    // An interrupt from the operating system stopped the call: the program ends here.
    CheckInterrupt();
    if (!result.ok()) {
        // A faulted call comes back as a failure, the way the module load reports one.
        regs.flags |= Registers::kCarry;
        regs.ax = kPlayerFaultError;
        // Entries 2 and 3 load and start the music: a fault there means the show goes without.
        if (entry == 2 || entry == 3)
            module_problem_ =
                "the player's code faulted in entry " + std::to_string(entry) + ": " + result.fault;
        if (observer_ != nullptr) observer_->OnPlayerFault(clock_.NowUs(), entry, result.fault);
    }
    return result;
}

void Machine::NotePlayerCall(int entry, bool called, int error) {
    if (observer_ != nullptr) observer_->OnPlayer(clock_.NowUs(), entry, called, error);
}

}  // namespace machine
