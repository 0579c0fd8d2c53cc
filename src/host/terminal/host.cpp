#include "host/terminal/host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "host/common/run.h"
#include "host/common/signals.h"
#include "host/terminal/graphics.h"

namespace host {

namespace {

// The terminal's own signals arrive on any thread at any time; the handler only sets these
// and keeps the terminal fit for the shell across a suspension.
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_continued = 0;
int g_tty = -1;
termios g_saved_termios;
termios g_raw_termios;
volatile sig_atomic_t g_in_graphics = 0;
// When the process was stopped (CLOCK_MONOTONIC, microseconds), and the machine's clock, which
// forgets the time stopped as soon as the process goes on.
volatile int64_t g_stopped_at_us = 0;
machine::Clock* g_clock = nullptr;

int64_t MonotonicUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);  // async-signal-safe
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The pause key. A terminal delivers no Pause key, and every byte it sends is in the queue the
// show polls, so the key is one the terminal driver turns into a signal instead: while the
// show runs, Ctrl-P is the terminal's quit character, and a SIGQUIT that the terminal sent
// (si_code SI_KERNEL) toggles the pause. A SIGQUIT sent by a program (kill) is still the
// operating system's interrupt.
constexpr cc_t kPauseCharacter = 0x10;  // Ctrl-P
volatile sig_atomic_t g_pause_pressed = 0;
struct sigaction g_quit_before;  // the shared handler, for a SIGQUIT that is not the key

void OnQuit(int signal_number, siginfo_t* info, void* context) {
    if (info != nullptr && info->si_code == SI_KERNEL) {
        g_pause_pressed = 1;
    } else if (g_quit_before.sa_flags & SA_SIGINFO) {
        g_quit_before.sa_sigaction(signal_number, info, context);
    } else if (g_quit_before.sa_handler != SIG_DFL && g_quit_before.sa_handler != SIG_IGN) {
        g_quit_before.sa_handler(signal_number);
    }
}

// Writes all of it, waiting for the terminal to take it (the terminal's file is non-blocking
// while the show runs). Safe in a signal handler.
void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return;
        }
        data += n;
        size -= size_t(n);
    }
}

// Ends whatever escape sequence the terminal may be in the middle of (output can be cut
// anywhere by a suspension), then the synchronized update, attributes and alternate screen.
constexpr char kLeaveGraphics[] = "\x1b\\\x1b[?2026l\x1b[0m\x1b[?1049l\x1b[?25h";
constexpr char kLeaveText[] = "\x1b\\\x1b[?2026l\x1b[0m";

// Resize, suspend and continue, on top of the signals every host takes.
void OnTerminalSignal(int signal_number) {
    switch (signal_number) {
        case SIGWINCH:
            g_resized = 1;
            break;
        case SIGTSTP: {
            // Suspend with the terminal as the shell expects it, and take it back on SIGCONT.
            if (g_in_graphics) {
                WriteAll(g_tty, kLeaveGraphics, sizeof kLeaveGraphics - 1);
            } else {
                WriteAll(g_tty, kLeaveText, sizeof kLeaveText - 1);
            }
            ::tcsetattr(g_tty, TCSANOW, &g_saved_termios);
            g_stopped_at_us = MonotonicUs();
            ::signal(SIGTSTP, SIG_DFL);
            ::raise(SIGTSTP);
            break;
        }
        case SIGCONT:
            SignalScope::Reinstall(SIGTSTP);
            ::tcsetattr(g_tty, TCSANOW, &g_raw_termios);
            // The time stopped never happened to the machine: its clock forgets it now, before
            // the machine wakes from a wait that would otherwise be long over.
            if (g_stopped_at_us != 0 && g_clock != nullptr) {
                const int64_t stopped_us = MonotonicUs() - g_stopped_at_us;
                if (stopped_us > 0) g_clock->ForgetUs(uint64_t(stopped_us));
            }
            g_stopped_at_us = 0;
            g_continued = 1;
            break;
        default:
            break;
    }
}

// Attribute colour (CGA order: bit 0 blue, 1 green, 2 red) to ANSI order (bit 0 red...).
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string Sgr(uint8_t attr) {
    // The console's everyday grey on black is drawn in the terminal's own colours, so the
    // text sits in the terminal like any other program's output.
    if ((attr & 0x7F) == 0x07) return "\x1b[0m";
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    return "\x1b[0;" + std::to_string((fg & 8 ? 90 : 30) + kAnsiOf[fg & 7]) + ";" +
           std::to_string(40 + kAnsiOf[bg]) + "m";
}

std::string MoveTo(int row, int column) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

}  // namespace

std::unique_ptr<TerminalHost> TerminalHost::Open(std::string& error) {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || !::isatty(fd)) {
        if (fd >= 0) ::close(fd);
        error = "needs a terminal or a display to show on (dentro-record runs it headless)";
        return nullptr;
    }
    std::unique_ptr<TerminalHost> host(new TerminalHost(fd));
    if (::tcgetattr(fd, &host->saved_) != 0) {
        error = "can't read the terminal's settings";
        return nullptr;
    }
    host->UpdateSize();
    if (host->columns_ < kMinColumns || host->rows_ < kMinRows) {
        error = "the terminal is " + std::to_string(host->columns_) + "x" +
                std::to_string(host->rows_) + "; the show needs at least " +
                std::to_string(kMinColumns) + "x" + std::to_string(kMinRows) +
                " (80x25 shows its text screen whole)";
        return nullptr;
    }
    return host;
}

TerminalHost::TerminalHost(int fd) : fd_(fd) {
    caps_ = CapsFromEnvironment(std::getenv("COLORTERM"), std::getenv("TERM"),
                                std::getenv("KITTY_WINDOW_ID"), std::getenv("DENTRO_GRAPHICS"));
    stdout_is_terminal_ = ::isatty(STDOUT_FILENO);
}

void TerminalHost::ReadCellSize() {
    winsize ws{};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0 && ws.ws_xpixel > 0 &&
        ws.ws_ypixel > 0) {
        caps_.cell_width_px = ws.ws_xpixel / ws.ws_col;
        caps_.cell_height_px = ws.ws_ypixel / ws.ws_row;
    }
}

void TerminalHost::AskTheTerminal() {
    const char* forced = std::getenv("DENTRO_GRAPHICS");
    // A key typed ahead would be read with the answer: then the terminal is not asked.
    if ((forced == nullptr || *forced == '\0') && !Waiting()) {
        // tmux and screen take the kitty protocol's query for a title and pass no such images.
        const char* term = std::getenv("TERM");
        const bool multiplexer = std::getenv("TMUX") != nullptr ||
                                 (term != nullptr && (std::strncmp(term, "screen", 6) == 0 ||
                                                      std::strncmp(term, "tmux", 4) == 0));
        const char* query = multiplexer ? std::strstr(kCapsQuery, "\x1b[16t") : kCapsQuery;
        WriteAll(fd_, query, std::strlen(query));
        // Terminals answer at once; one that says nothing in a second is taken as it is.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        std::string reply;
        while (!ReadCapsReply(reply, caps_)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
            char buffer[256];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            reply.append(buffer, size_t(n));
        }
    }
    ReadCellSize();
    // Pixels need the cells' size in pixels.
    if (caps_.cell_width_px <= 0 || caps_.cell_height_px <= 0) {
        caps_.pixels = TerminalCaps::Pixels::kCells;
    }
    picture_ = std::make_unique<TerminalPicture>(caps_);
    picture_->Resize(columns_, rows_);
}

TerminalHost::~TerminalHost() {
    Restore();
    ::close(fd_);
}

void TerminalHost::UpdateSize() {
    winsize ws{};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        columns_ = ws.ws_col;
        rows_ = ws.ws_row;
    }
}

void TerminalHost::EnterRawMode() {
    termios raw = saved_;
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO));  // ISIG stays: Ctrl-C and Ctrl-Z still signal
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw.c_cc[VQUIT] = kPauseCharacter;
    g_tty = fd_;
    g_saved_termios = saved_;
    g_raw_termios = raw;
    ::tcsetattr(fd_, TCSANOW, &raw);
    // Output never waits for the terminal while the show runs: see Send. The file is our own
    // opening of /dev/tty, so the flag is not seen by the shell's standard streams.
    file_flags_ = ::fcntl(fd_, F_GETFL);
    if (file_flags_ != -1) ::fcntl(fd_, F_SETFL, file_flags_ | O_NONBLOCK);
    raw_ = true;
}

void TerminalHost::Restore() {
    if (!raw_) return;
    if (graphics_shown_) {
        out_ += "\x1b[0m\x1b[?1049l";
        graphics_shown_ = false;
        g_in_graphics = 0;
    } else {
        out_ += "\x1b[0m";
    }
    out_ += "\x1b[?25h";
    FlushAll();
    if (file_flags_ != -1) ::fcntl(fd_, F_SETFL, file_flags_);
    // TCSANOW, not TCSAFLUSH: keys typed during the show stay for the shell.
    ::tcsetattr(fd_, TCSANOW, &saved_);
    raw_ = false;
    if (!stdout_held_.empty()) {
        std::fwrite(stdout_held_.data(), 1, stdout_held_.size(), stdout);
        std::fflush(stdout);
        stdout_held_.clear();
    }
}

bool TerminalHost::Send() {
    // Whatever is left unsent is the front of unsent_ from unsent_from_; all sent, both are 0.
    unsent_ += out_;
    out_.clear();
    while (unsent_from_ < unsent_.size()) {
        const ssize_t n =
            ::write(fd_, unsent_.data() + unsent_from_, unsent_.size() - unsent_from_);
        if (n > 0) {
            unsent_from_ += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;  // the terminal is still busy with what it has
        } else {
            break;  // the terminal is gone (its hangup ends the show): nothing more goes out
        }
    }
    unsent_.clear();
    unsent_from_ = 0;
    return true;
}

void TerminalHost::FlushAll() {
    Send();
    WriteAll(fd_, unsent_.data() + unsent_from_, unsent_.size() - unsent_from_);
    unsent_.clear();
    unsent_from_ = 0;
}

int TerminalHost::Run(machine::Machine& pc) {
    g_resized = 0;
    g_continued = 0;
    SignalScope signals(pc, {SIGWINCH, SIGTSTP, SIGCONT}, OnTerminalSignal);
    signals_ = &signals;
    g_clock = &pc.GetClock();
    EnterRawMode();
    g_pause_pressed = 0;
    struct sigaction quit {};
    quit.sa_sigaction = OnQuit;
    quit.sa_flags = SA_SIGINFO;
    sigemptyset(&quit.sa_mask);
    ::sigaction(SIGQUIT, &quit, &g_quit_before);
    AskTheTerminal();
    pc.SetHost(this);
    pc.GetKeyboard().SetSource(this);
    // However the show ends, the terminal and the machine are given back as they were.
    struct CleanUp {
        TerminalHost& host;
        machine::Machine& pc;
        ~CleanUp() {
            ::sigaction(SIGQUIT, &g_quit_before, nullptr);
            host.Restore();
            host.signals_ = nullptr;
            g_clock = nullptr;
            pc.GetKeyboard().SetSource(nullptr);
            pc.SetHost(nullptr);
        }
    } clean_up{*this, pc};
    const int code = RunShowOn(pc);
    FlushAll();
    Draw(pc);
    if (!graphics_shown_) {
        // Leave the cursor where the show left it, so the shell goes on below the text.
        const machine::TextScreen& s = pc.GetText();
        out_ += MoveTo(std::min(s.CursorRow(), rows_ - 1), s.CursorColumn());
    } else {
        // The graphics screen goes away with the alternate screen; the report stays.
        stdout_held_ = stdout_held_pending_;
    }
    return code;
}

void TerminalHost::TakeSignals(machine::Machine& m) {
    if (signals_ != nullptr && signals_->TakeBreak()) m.PressCtrlBreak();
    if (g_resized) {
        g_resized = 0;
        UpdateSize();
        text_valid_ = false;
        if (picture_) {
            // A new font size changes the cells' pixels too.
            const TerminalCaps before = caps_;
            ReadCellSize();
            if (caps_.cell_width_px != before.cell_width_px ||
                caps_.cell_height_px != before.cell_height_px) {
                picture_ = std::make_unique<TerminalPicture>(caps_);
            }
            picture_->Resize(columns_, rows_);
        }
        if (graphics_shown_) out_ += "\x1b[0m\x1b[2J";
    }
    if (g_continued) {
        g_continued = 0;
        // What was still on its way may have been cut anywhere: everything is drawn again.
        unsent_.clear();
        unsent_from_ = 0;
        out_.clear();
        text_valid_ = false;
        if (picture_) picture_->Invalidate();
        if (graphics_shown_) out_ += "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
    }
}

// A terminal that has not yet taken the last picture's bytes is not given another: the
// refresh is passed over, and the next one it can take shows the latest state. The machine
// never waits for the terminal, so its time keeps to the wall clock however slow the
// terminal (its size, its colours, a multiplexer or a slow line) and it draws fewer frames.
void TerminalHost::OnRefresh(machine::Machine& m) {
    TakeSignals(m);
    if (Send()) Draw(m);
    if (g_pause_pressed) Pause(m);
}

void TerminalHost::OnLeavingMode(machine::Machine& m) {
    TakeSignals(m);
    FlushAll();
    Draw(m);
    FlushAll();
}

void TerminalHost::Pause(machine::Machine& m) {
    g_pause_pressed = 0;
    // The machine stops inside this refresh (host/common/pause.h).
    std::optional<ShowPause> pause;
    pause.emplace(m, sound_);
    // The title says so (kept on the terminal's title stack and given back after).
    out_ += "\x1b[22;2t\x1b]2;dentro: paused (Ctrl-P goes on)\x07";
    FlushAll();
    // Nothing runs until the key comes again, or the show is broken off or ended.
    while (!g_pause_pressed && !m.InterruptPending()) {
        if (signals_ != nullptr && signals_->TakeBreak()) {
            m.PressCtrlBreak();
            break;
        }
        if (g_resized || g_continued) {
            TakeSignals(m);
            Draw(m);
            FlushAll();
        }
        ::poll(nullptr, 0, 50);
    }
    g_pause_pressed = 0;
    pause.reset();
    out_ += "\x1b[23;2t";
    FlushAll();
}

void TerminalHost::OnConsoleFlush(machine::Machine& m) {
    TakeSignals(m);
    if (Send()) Draw(m);
}

void TerminalHost::OnStdout(std::string_view bytes) {
    if (!stdout_is_terminal_) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
    } else {
        // On the terminal the report is on the machine's screen already; it is printed again
        // only if that screen is the graphics one, which vanishes at the end.
        stdout_held_pending_.append(bytes);
    }
}

bool TerminalHost::Waiting() {
    int n = 0;
    return ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0;
}

void TerminalHost::DiscardAll() {
    ::tcflush(fd_, TCIFLUSH);
}

void TerminalHost::Draw(machine::Machine& m) {
    if (m.GetVga().InGraphicsMode()) {
        if (!graphics_shown_) {
            out_ += "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
            graphics_shown_ = true;
            g_in_graphics = 1;
            if (picture_) picture_->Invalidate();
        }
        if (picture_) {
            // One synchronized update a picture: a terminal that knows it shows the picture
            // whole, never half old and half new; others ignore it.
            const size_t before = out_.size();
            picture_->Draw(m.GetVga(), out_);
            if (out_.size() > before) {
                out_.insert(before, "\x1b[?2026h");
                out_ += "\x1b[?2026l";
            }
        }
    } else {
        if (graphics_shown_) {
            out_ += "\x1b[0m\x1b[?1049l\x1b[?25h";
            graphics_shown_ = false;
            g_in_graphics = 0;
            text_valid_ = false;
        }
        DrawText(m.GetText());
    }
    Send();
}

void TerminalHost::DrawText(const machine::TextScreen& screen) {
    if (!text_valid_) text_watcher_.Forget();
    if (!text_watcher_.TextChanged(screen)) return;
    if (!text_valid_) {
        out_ += "\x1b[0m\x1b[H\x1b[2J";
        shown_.assign(size_t(machine::kTextRows) * machine::kTextColumns, machine::TextCell{});
        text_valid_ = true;
    }
    std::string current_sgr;
    int at_row = -1, at_column = -1;
    const int rows = std::min(machine::kTextRows, rows_);
    const int columns = std::min(machine::kTextColumns, columns_);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const machine::TextCell& cell = screen.At(row, column);
            machine::TextCell& shown = shown_[size_t(row) * machine::kTextColumns + column];
            // A short run of unchanged cells is written again: cheaper than moving the
            // cursor, and it keeps the words of a line together in the output.
            bool on_the_way = row == at_row && column >= at_column && column - at_column < 6;
            if (cell == shown && !on_the_way) continue;
            if (cell == shown) {
                bool more_changes = false;
                for (int c = column + 1; c < std::min(columns, at_column + 6); ++c) {
                    more_changes |=
                        !(screen.At(row, c) == shown_[size_t(row) * machine::kTextColumns + c]);
                }
                if (!more_changes) continue;
            }
            shown = cell;
            if (row != at_row || column != at_column) out_ += MoveTo(row, column);
            std::string sgr = Sgr(cell.attr);
            if (sgr != current_sgr) out_ += sgr, current_sgr = sgr;
            out_.push_back(cell.ch >= 0x20 && cell.ch < 0x7F ? char(cell.ch) : '?');
            at_row = row;
            at_column = column + 1;
        }
    }
    out_ += "\x1b[0m";
    if (screen.CursorRow() < rows_) out_ += MoveTo(screen.CursorRow(), screen.CursorColumn());
}

}  // namespace host
