#include "host/terminal_host.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/run.h"
#include "host/signals.h"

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
// When the process was stopped and continued (CLOCK_MONOTONIC, microseconds).
volatile int64_t g_stopped_at_us = 0;
volatile int64_t g_continued_at_us = 0;

int64_t MonotonicUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);  // async-signal-safe
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        data += n;
        size -= size_t(n);
    }
}

// Resize, suspend and continue, on top of the signals every host takes.
void OnTerminalSignal(int signal_number) {
    switch (signal_number) {
        case SIGWINCH:
            g_resized = 1;
            break;
        case SIGTSTP: {
            // Suspend with the terminal as the shell expects it, and take it back on SIGCONT.
            const char leave[] = "\x1b[0m\x1b[?1049l\x1b[?25h";
            if (g_in_graphics) WriteAll(g_tty, leave, sizeof leave - 1);
            ::tcsetattr(g_tty, TCSANOW, &g_saved_termios);
            g_stopped_at_us = MonotonicUs();
            ::signal(SIGTSTP, SIG_DFL);
            ::raise(SIGTSTP);
            break;
        }
        case SIGCONT:
            SignalScope::Reinstall(SIGTSTP);
            ::tcsetattr(g_tty, TCSANOW, &g_raw_termios);
            g_continued_at_us = MonotonicUs();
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

// Nearest colour of the xterm 256-colour set (the 6x6x6 cube or the grey ramp).
int Xterm256(uint32_t rgb) {
    int r = int(rgb >> 16 & 255), g = int(rgb >> 8 & 255), b = int(rgb & 255);
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    auto value = [](int l) { return l == 0 ? 0 : 55 + 40 * l; };
    int lr = level(r), lg = level(g), lb = level(b);
    int cube = 16 + 36 * lr + 6 * lg + lb;
    int cube_error = (r - value(lr)) * (r - value(lr)) + (g - value(lg)) * (g - value(lg)) +
                     (b - value(lb)) * (b - value(lb));
    int grey_level = std::min(23, std::max(0, ((r + g + b) / 3 - 3) / 10));
    int grey = 8 + 10 * grey_level;
    int grey_error = (r - grey) * (r - grey) + (g - grey) * (g - grey) + (b - grey) * (b - grey);
    return grey_error < cube_error ? 232 + grey_level : cube;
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
    const char* colorterm = std::getenv("COLORTERM");
    truecolor_ = colorterm != nullptr &&
                 (std::strstr(colorterm, "truecolor") || std::strstr(colorterm, "24bit"));
    stdout_is_terminal_ = ::isatty(STDOUT_FILENO);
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
    g_tty = fd_;
    g_saved_termios = saved_;
    g_raw_termios = raw;
    ::tcsetattr(fd_, TCSANOW, &raw);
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
    Flush();
    // TCSANOW, not TCSAFLUSH: keys typed during the show stay for the shell.
    ::tcsetattr(fd_, TCSANOW, &saved_);
    raw_ = false;
    if (!stdout_held_.empty()) {
        std::fwrite(stdout_held_.data(), 1, stdout_held_.size(), stdout);
        std::fflush(stdout);
        stdout_held_.clear();
    }
}

void TerminalHost::Flush() {
    WriteAll(fd_, out_.data(), out_.size());
    out_.clear();
}

int TerminalHost::Run(machine::Machine& pc) {
    g_resized = 0;
    g_continued = 0;
    SignalScope signals(pc, {SIGWINCH, SIGTSTP, SIGCONT}, OnTerminalSignal);
    signals_ = &signals;
    EnterRawMode();
    pc.SetHost(this);
    pc.GetKeyboard().SetSource(this);
    // However the show ends, the terminal and the machine are given back as they were.
    struct CleanUp {
        TerminalHost& host;
        machine::Machine& pc;
        ~CleanUp() {
            host.Restore();
            host.signals_ = nullptr;
            pc.GetKeyboard().SetSource(nullptr);
            pc.SetHost(nullptr);
        }
    } clean_up{*this, pc};
    const int code = RunShowOn(pc);
    Draw(pc);
    if (!graphics_shown_) {
        // Leave the cursor where the show left it, so the shell goes on below the text.
        const machine::TextScreen& s = pc.Text();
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
        shown_pixels_.clear();
        if (graphics_shown_) out_ += "\x1b[0m\x1b[2J";
    }
    if (g_continued) {
        g_continued = 0;
        if (g_stopped_at_us != 0 && g_continued_at_us > g_stopped_at_us) {
            m.GetClock().ForgetUs(uint64_t(g_continued_at_us - g_stopped_at_us));
        }
        g_stopped_at_us = 0;
        text_valid_ = false;
        shown_pixels_.clear();
        if (graphics_shown_) out_ += "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
    }
}

void TerminalHost::OnRefresh(machine::Machine& m) {
    TakeSignals(m);
    Draw(m);
}

void TerminalHost::OnConsoleFlush(machine::Machine& m) {
    TakeSignals(m);
    Draw(m);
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

void TerminalHost::DiscardAll() { ::tcflush(fd_, TCIFLUSH); }

void TerminalHost::Draw(machine::Machine& m) {
    if (m.GetVga().InGraphicsMode()) {
        if (!graphics_shown_) {
            out_ += "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
            graphics_shown_ = true;
            g_in_graphics = 1;
            shown_pixels_.clear();
        }
        DrawGraphics(m.GetVga());
    } else {
        if (graphics_shown_) {
            out_ += "\x1b[0m\x1b[?1049l\x1b[?25h";
            graphics_shown_ = false;
            g_in_graphics = 0;
            text_valid_ = false;
        }
        DrawText(m.Text());
    }
    Flush();
}

void TerminalHost::DrawText(const machine::TextScreen& screen) {
    if (text_valid_ && screen.Generation() == text_generation_) return;
    if (!text_valid_) {
        out_ += "\x1b[0m\x1b[H\x1b[2J";
        shown_.assign(size_t(machine::kTextRows) * machine::kTextColumns, machine::TextCell{});
        text_valid_ = true;
    }
    text_generation_ = screen.Generation();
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
                    more_changes |= !(screen.At(row, c) == shown_[size_t(row) * machine::kTextColumns + c]);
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

void TerminalHost::DrawGraphics(const machine::Vga& vga) {
    // Cells are about twice as tall as wide, so a half-block cell holds two square pixels.
    // The 320 x 200 picture shows at 4:3 as w x 2h pixels with w = 8h/3.
    int h = std::min(rows_, columns_ * 3 / 8);
    int w = std::min(columns_, (h * 8 + 1) / 3);
    if (h < 1 || w < 1) return;
    if (w != layout_w_ || h != layout_h_) {
        layout_w_ = w;
        layout_h_ = h;
        shown_pixels_.clear();
        out_ += "\x1b[0m\x1b[2J";
    }
    const int top = (rows_ - h) / 2, left = (columns_ - w) / 2;
    const auto palette = vga.Palette32();
    const uint8_t* fb = vga.Framebuffer();
    std::vector<uint32_t> cells(size_t(w) * h * 2);
    // Each sub-pixel averages the screen pixels under it.
    for (int sy = 0; sy < 2 * h; ++sy) {
        int y0 = sy * 200 / (2 * h), y1 = std::max(y0 + 1, (sy + 1) * 200 / (2 * h));
        for (int sx = 0; sx < w; ++sx) {
            int x0 = sx * 320 / w, x1 = std::max(x0 + 1, (sx + 1) * 320 / w);
            unsigned r = 0, g = 0, b = 0, n = 0;
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    uint32_t c = palette[fb[y * 320 + x]];
                    r += c >> 16 & 255, g += c >> 8 & 255, b += c & 255, ++n;
                }
            }
            cells[(size_t(sy / 2) * w + sx) * 2 + (sy & 1)] = (r / n) << 16 | (g / n) << 8 | b / n;
        }
    }
    bool full = shown_pixels_.size() != cells.size();
    int at_row = -1, at_column = -1;
    for (int cy = 0; cy < h; ++cy) {
        for (int cx = 0; cx < w; ++cx) {
            size_t i = (size_t(cy) * w + cx) * 2;
            if (!full && cells[i] == shown_pixels_[i] && cells[i + 1] == shown_pixels_[i + 1]) {
                continue;
            }
            if (cy != at_row || cx != at_column) out_ += MoveTo(top + cy, left + cx);
            uint32_t up = cells[i], down = cells[i + 1];
            if (truecolor_) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "\x1b[38;2;%u;%u;%u;48;2;%u;%u;%um", up >> 16,
                              up >> 8 & 255, up & 255, down >> 16, down >> 8 & 255, down & 255);
                out_ += buf;
            } else {
                out_ += "\x1b[38;5;" + std::to_string(Xterm256(up)) + ";48;5;" +
                        std::to_string(Xterm256(down)) + "m";
            }
            out_ += "\xe2\x96\x80";  // U+2580 upper half block
            at_row = cy;
            at_column = cx + 1;
        }
    }
    shown_pixels_ = std::move(cells);
    out_ += "\x1b[0m";
}

}  // namespace host
