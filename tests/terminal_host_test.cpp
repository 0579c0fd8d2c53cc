// The terminal host, through a pseudo-terminal: every way out leaves the terminal exactly as
// it was, the key that ended the plasma is left unread, and the text stays on the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "support/show_run.h"

namespace {

std::string MakeDataDir(const std::string& tag, bool with_module = true,
                        bool with_first_picture = true) {
    return testing_support::MakeDataDirectory("tty_" + tag, with_module, with_first_picture);
}

struct PtyResult {
    int exit_code = -1;
    std::string output;
    termios before{}, after{};
    int unread_input = 0;
    std::chrono::steady_clock::time_point ended;                  // when its exit was seen
    std::vector<std::chrono::steady_clock::time_point> arrivals;  // when output was read
};

bool SameMode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

struct RunSettings {
    bool dummy_audio = true;  // false: whatever sound device SDL finds
    std::string stderr_path;  // standard error goes here instead of the terminal
    // The terminal takes dentro's output only while this says so (a terminal that stalls).
    std::function<bool()> taking_output;
    // Above 0: dentro runs as a shell's job, in a process group of its own in the foreground,
    // and the shell continues it this long after it stops (Ctrl-Z, then fg).
    int fg_after_stop_ms = 0;
};

// The shell of RunSettings::fg_after_stop_ms, in the session's first process: runs `binary`
// as a job and ends as the job ends.
[[noreturn]] void RunAsJob(const std::string& binary, int fg_after_stop_ms) {
    ::signal(SIGTTOU, SIG_IGN);  // a shell hands the terminal over from the background
    const pid_t job = ::fork();
    if (job == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(0, ::getpid());
        ::signal(SIGTTOU, SIG_DFL);
        ::execl(binary.c_str(), "dentro", static_cast<char*>(nullptr));
        _exit(121);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(0, job);
    int status = 0;
    for (;;) {
        if (::waitpid(job, &status, WUNTRACED) != job) _exit(122);
        if (!WIFSTOPPED(status)) break;
        ::usleep(useconds_t(fg_after_stop_ms) * 1000);
        ::tcsetpgrp(0, job);
        ::kill(-job, SIGCONT);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Runs dentro in `dir` on a new pseudo-terminal; `script` sees the output so far and may act
// on the terminal (master) or the child; it is called every time output arrives.
PtyResult RunDentro(const std::string& dir,
                    const std::function<void(const std::string&, int, pid_t)>& script,
                    const RunSettings& settings = {}) {
    PtyResult result;
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty failed";
        return result;
    }
    termios mode{};
    ::tcgetattr(slave, &mode);
    mode.c_lflag |= ICANON | ECHO | ISIG;
    ::tcsetattr(slave, TCSANOW, &mode);
    ::tcgetattr(slave, &result.before);

    std::string binary = std::string(DENTRO_BINARY_DIR) + "/dentro";
    pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        ::close(master);
        if (::chdir(dir.c_str()) != 0) _exit(120);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        if (settings.dummy_audio) {
            ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        } else {
            ::unsetenv("SDL_AUDIODRIVER");
        }
        if (!settings.stderr_path.empty()) {
            int err = ::open(settings.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, 2);
        }
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("COLORTERM", "truecolor", 1);
        if (settings.fg_after_stop_ms > 0) RunAsJob(binary, settings.fg_after_stop_ms);
        ::execl(binary.c_str(), "dentro", static_cast<char*>(nullptr));
        _exit(121);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int status = 0;
    bool exited = false;
    while (!exited && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (settings.taking_output && !settings.taking_output()) {
            ::poll(nullptr, 0, 10);
        } else if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            char buffer[65536];
            ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                result.output.append(buffer, size_t(n));
                result.arrivals.push_back(std::chrono::steady_clock::now());
            }
        }
        script(result.output, master, child);
        exited = ::waitpid(child, &status, WNOHANG) == child;
        if (exited) result.ended = std::chrono::steady_clock::now();
    }
    if (!exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "dentro did not end";
    }
    // Whatever is still buffered.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) break;
        char buffer[65536];
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, size_t(n));
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::tcgetattr(slave, &result.after);
    ::ioctl(slave, FIONREAD, &result.unread_input);
    ::close(master);
    ::close(slave);
    return result;
}

const char kEnterGraphics[] = "\x1b[?1049h";
const char kLeaveGraphics[] = "\x1b[?1049l";

TEST(TerminalHost, MissingMusicEndsInTextModeWithTheTextLeftAndTheModeRestored) {
    std::string dir = MakeDataDir("nomusic", /*with_module=*/false);
    PtyResult r = RunDentro(dir, [](const std::string&, int, pid_t) {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("Dentro for Grimvault BBS"), std::string::npos);
    EXPECT_NE(r.output.find("Music is Missing! What dick left it out?"), std::string::npos);
    EXPECT_EQ(r.output.find(kEnterGraphics), std::string::npos);
    EXPECT_TRUE(SameMode(r.before, r.after));
    // The cursor is left on row 12, below the message, for the shell.
    EXPECT_NE(r.output.rfind("\x1b[12;1H"), std::string::npos);
}

TEST(TerminalHost, WholeShowLeavesTheKeyForTheShellAndTheClosingTextOnScreen) {
    std::string dir = MakeDataDir("whole");
    bool sent = false;
    PtyResult r = RunDentro(dir, [&](const std::string& out, int master, pid_t) {
        if (!sent && out.find(kEnterGraphics) != std::string::npos &&
            out.size() > out.find(kEnterGraphics) + 20000) {
            sent = ::write(master, "q", 1) == 1;
        }
    });
    EXPECT_TRUE(sent);
    EXPECT_EQ(r.exit_code, 0);
    size_t left = r.output.rfind(kLeaveGraphics);
    ASSERT_NE(left, std::string::npos);
    std::string after = r.output.substr(left);
    EXPECT_NE(after.find("Grimvault That is . . ."), std::string::npos);
    EXPECT_NE(after.find("DEMOS/MUSIC/GIFS/GUITAR TAB/UNDGFUN"), std::string::npos);
    EXPECT_TRUE(SameMode(r.before, r.after));
    EXPECT_EQ(r.unread_input, 1);  // the "q" is still there for the shell
}

TEST(TerminalHost, FatalErrorInGraphicsRestoresTheTerminalAndPrintsTheReport) {
    std::string dir = MakeDataDir("nopic", true, /*with_first_picture=*/false);
    bool sent = false;
    PtyResult r = RunDentro(dir, [&](const std::string& out, int master, pid_t) {
        if (!sent && out.find(kEnterGraphics) != std::string::npos) {
            sent = ::write(master, " ", 1) == 1;
        }
    });
    EXPECT_EQ(r.exit_code, 2);
    size_t left = r.output.rfind(kLeaveGraphics);
    ASSERT_NE(left, std::string::npos);
    EXPECT_NE(r.output.find("Runtime error 002 at 0001:0001.", left), std::string::npos);
    EXPECT_TRUE(SameMode(r.before, r.after));
}

TEST(TerminalHost, SignalsEndTheShowAndRestoreTheTerminal) {
    const struct {
        const char* what;
        int signal_number;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = MakeDataDir(std::string("sig") + c.what);
        bool sent = false;
        PtyResult r = RunDentro(dir, [&](const std::string& out, int, pid_t child) {
            if (!sent && out.find(kEnterGraphics) != std::string::npos) {
                sent = ::kill(child, c.signal_number) == 0;
            }
        });
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_NE(r.output.rfind(kLeaveGraphics), std::string::npos);
        EXPECT_TRUE(SameMode(r.before, r.after));
    }
}

TEST(TerminalHost, CtrlCMarksABreakThatEndsTheShowAfterTheNextLine) {
    // Without its first picture the show ends right after the plasma: the break marked during
    // the plasma is acted on when the console closes, with "^C" and 255 and no report.
    std::string dir = MakeDataDir("break", true, /*with_first_picture=*/false);
    int step = 0;
    std::chrono::steady_clock::time_point broke;
    PtyResult r = RunDentro(dir, [&](const std::string& out, int master, pid_t) {
        if (step == 0 && out.find(kEnterGraphics) != std::string::npos) {
            const char ctrl_c = 0x03;
            if (::write(master, &ctrl_c, 1) == 1) step = 1;
            broke = std::chrono::steady_clock::now();
        } else if (step == 1 &&
                   std::chrono::steady_clock::now() - broke > std::chrono::milliseconds(300)) {
            // The key comes well after the break, so the break is marked first.
            if (::write(master, " ", 1) == 1) step = 2;
        }
    });
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.output.find("Runtime error"), std::string::npos);
    EXPECT_TRUE(SameMode(r.before, r.after));
    EXPECT_EQ(r.unread_input, 0);  // the waiting key was discarded with the break
}

TEST(TerminalHost, SignalsEndTheShowDuringAPlayerCallThatLoadsItsModuleOverAndOver) {
    // Entries 0, 1 and 2 all ask the sound driver for the module in an endless loop.
    const std::vector<uint8_t> looping_player = assets::PackPlayer(
        {0, 0, 0, 0, 0, 0, 0}, {0xB4, 0x02, 0xCD, 0x66, 0xEB, 0xFA});  // mov ah,2; int 66h; jmp
    const struct {
        const char* what;
        int signal_number;
    } cases[] = {
        {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}, {"SIGINT", SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = MakeDataDir(std::string("loop") + c.what);
        {
            std::ofstream player(dir + "/GRIMVAUL.003", std::ios::binary | std::ios::trunc);
            player.write(reinterpret_cast<const char*>(looping_player.data()),
                         std::streamsize(looping_player.size()));
        }
        bool sent = false;
        PtyResult r = RunDentro(dir, [&](const std::string& out, int, pid_t child) {
            // The credits are up: the player's calls come next.
            if (!sent && out.find("Jorn Halvaker") != std::string::npos) {
                sent = ::kill(child, c.signal_number) == 0;
            }
        });
        EXPECT_TRUE(sent);
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(r.output.find(kEnterGraphics), std::string::npos) << "ended before the plasma";
        EXPECT_TRUE(SameMode(r.before, r.after));
    }
}

TEST(TerminalHost, AModuleNameOfEscapeSequencesReachesTheTerminalAsText) {
    // The player asks for a module whose name switches to the alternate screen and hides the
    // cursor; the note after the show names it, and must not do either.
    const std::string name = "\x1b[?1049h\x1b[?25l\x9b?1049hX.MOD";
    // push ds / push cs / pop ds / mov dx, name / mov ah, 2 / int 66h / pop ds / retf / name
    std::vector<uint8_t> code = {0x1E, 0x0E, 0x1F, 0xBA, 12, 0, 0xB4, 0x02, 0xCD, 0x66, 0x1F, 0xCB};
    for (char c : name) code.push_back(uint8_t(c));
    code.push_back(0);
    std::string dir = MakeDataDir("escapes");
    {
        auto file = assets::PackPlayer({11, 11, 0, 11, 11, 11, 11}, code);
        std::ofstream(dir + "/GRIMVAUL.003", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    PtyResult r = RunDentro(dir, [](const std::string&, int, pid_t) {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("Music is Missing!"), std::string::npos);
    EXPECT_EQ(r.output.find(kEnterGraphics), std::string::npos) << "the screen was switched";
    EXPECT_EQ(r.output.find("\x1b[?25l"), std::string::npos) << "the cursor was hidden";
    EXPECT_EQ(r.output.find("\x9b"), std::string::npos);
    EXPECT_NE(r.output.find("dentro: no music: ?[?1049h?[?25l??1049hX.MOD: file not found"),
              std::string::npos)
        << r.output;
}

TEST(TerminalHost, WithoutASoundDeviceOnlyTheOneLineNoteReachesStandardError) {
    std::string dir = MakeDataDir("alsa", /*with_module=*/false);
    RunSettings settings;
    settings.dummy_audio = false;
    settings.stderr_path = dir + "/stderr.txt";
    PtyResult r = RunDentro(
        dir, [](const std::string&, int, pid_t) {}, settings);
    EXPECT_EQ(r.exit_code, 0);
    std::ifstream in(settings.stderr_path);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only dentro's own notes, each a line of its own: without a sound device the one about
    // the sound, once; no lines of the sound library's.
    std::istringstream lines(err);
    int sound_notes = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("dentro: ", 0), 0u) << line;
        sound_notes += line.find("without sound") != std::string::npos;
    }
    EXPECT_LE(sound_notes, 1) << err;
    EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
}

TEST(TerminalHost, CtrlPPausesWithoutEndingThePlasmaAndGoesOn) {
    // Ctrl-P reaches the host as a signal from the terminal, never the keyboard buffer: the
    // plasma goes on after it, nothing is drawn while paused, and the key that ends the
    // plasma afterwards is still left for the shell.
    std::string dir = MakeDataDir("pause");
    const char kPaused[] = "dentro: paused";
    enum { kWaiting, kPausedSent, kResumeSent, kKeySent } step = kWaiting;
    size_t size_when_paused = 0, size_after_pause = 0;
    std::chrono::steady_clock::time_point at;
    PtyResult r = RunDentro(dir, [&](const std::string& out, int master, pid_t) {
        auto now = std::chrono::steady_clock::now();
        const char ctrl_p = 0x10;
        if (step == kWaiting && out.find(kEnterGraphics) != std::string::npos &&
            out.size() > out.find(kEnterGraphics) + 20000) {
            if (::write(master, &ctrl_p, 1) == 1) step = kPausedSent, at = now;
        } else if (step == kPausedSent && out.find(kPaused) != std::string::npos &&
                   size_when_paused == 0) {
            size_when_paused = out.size();
            at = now;
        } else if (step == kPausedSent && size_when_paused != 0 &&
                   now - at > std::chrono::milliseconds(1000)) {
            size_after_pause = out.size();
            if (::write(master, &ctrl_p, 1) == 1) step = kResumeSent, at = now;
        } else if (step == kResumeSent && out.size() > size_after_pause + 4000) {
            if (::write(master, "q", 1) == 1) step = kKeySent;
        }
    });
    EXPECT_EQ(step, kKeySent);
    EXPECT_NE(size_when_paused, 0u);
    EXPECT_EQ(size_after_pause, size_when_paused);  // a paused show draws nothing
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(SameMode(r.before, r.after));
    EXPECT_EQ(r.unread_input, 1);  // only the "q"
}

TEST(TerminalHost, WithoutATerminalItSaysWhatItNeedsAndExitsWith1) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::setsid();  // no controlling terminal
        ::dup2(pipe_fds[1], 2);
        ::close(pipe_fds[0]);
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        std::string binary = std::string(DENTRO_BINARY_DIR) + "/dentro";
        ::execl(binary.c_str(), "dentro", static_cast<char*>(nullptr));
        _exit(121);
    }
    ::close(pipe_fds[1]);
    std::string err;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) err.append(buffer, size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);  // the program's own failure, not the show's error 2
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_NE(err.find("terminal or a display"), std::string::npos);
}

}  // namespace

namespace {

// Key to exit in the recorder, which never falls behind.
std::chrono::milliseconds RecorderKeyToEnd() {
    testing_support::ShowRun recorder;
    recorder.AddDataFiles();
    recorder.key_at_ms = 3000;
    EXPECT_EQ(recorder.Run(), 0);
    return std::chrono::milliseconds(
        (recorder.Of("exit").at(0).t_us - recorder.Of("key").at(0).t_us) / 1000);
}

}  // namespace

TEST(TerminalHost, AKeyPressedWhileTheTerminalTakesNoOutputEndsThePlasmaWhenItCame) {
    // The terminal takes nothing for 6 s during the plasma, as a terminal busy with a big
    // frame, a multiplexer or a slow line would, and the key comes 3 s into that. The show
    // never waits for the terminal: it sees the key at once and ends when the recorder's does
    // after its key. A host stuck writing to the terminal would see the key only after the
    // stall, and with the stall counted as the host's time the pictures would start from
    // when it began: 3 s of them passed over, the end 3 s early.
    const auto recorder = RecorderKeyToEnd();
    std::string dir = MakeDataDir("stall");
    using Clock = std::chrono::steady_clock;
    Clock::time_point stall_from{}, key_at{};
    constexpr auto kStall = std::chrono::seconds(6);
    RunSettings settings;
    settings.taking_output = [&] {
        return stall_from == Clock::time_point{} || Clock::now() - stall_from > kStall;
    };
    size_t output_at_key = 0;
    PtyResult r = RunDentro(
        dir,
        [&](const std::string& out, int master, pid_t) {
            const auto now = Clock::now();
            if (stall_from == Clock::time_point{} &&
                out.find(kEnterGraphics) != std::string::npos &&
                out.size() > out.find(kEnterGraphics) + 20000) {
                stall_from = now;
            } else if (stall_from != Clock::time_point{} && key_at == Clock::time_point{} &&
                       now - stall_from > std::chrono::seconds(3) && ::write(master, "q", 1) == 1) {
                key_at = now;
                output_at_key = out.size();
            }
        },
        settings);
    ASSERT_NE(key_at, Clock::time_point{});
    EXPECT_EQ(r.exit_code, 0);
    const auto key_to_end = std::chrono::duration_cast<std::chrono::milliseconds>(r.ended - key_at);
    EXPECT_LT(std::chrono::abs(key_to_end - recorder), std::chrono::milliseconds(1000))
        << "key to end " << key_to_end.count() << " ms, the recorder's " << recorder.count()
        << " ms";
    // The pictures were drawn after the stall, and the closing text is on screen.
    const size_t left = r.output.rfind(kLeaveGraphics);
    ASSERT_NE(left, std::string::npos);
    EXPECT_GT(left, output_at_key);
    EXPECT_NE(r.output.find("Grimvault That is . . .", left), std::string::npos);
    EXPECT_TRUE(SameMode(r.before, r.after));
}

TEST(TerminalHost, CtrlZStopsTheShowAndFgGoesOnWhereItWas) {
    // Ctrl-Z in the second picture's fade, and the shell's fg 3 s later. The time stopped
    // never happened to the show: it goes on fading step by step from where it was and ends
    // 3 s later than it would have. A show that counted the time stopped would pass 3 s of the
    // fade over at once, then stand still until its clock caught up.
    const auto recorder = RecorderKeyToEnd();
    std::string dir = MakeDataDir("suspend");
    using Clock = std::chrono::steady_clock;
    constexpr auto kStopped = std::chrono::seconds(3);
    Clock::time_point key_at{}, stopped_at{};
    RunSettings settings;
    settings.fg_after_stop_ms = 3000;
    PtyResult r = RunDentro(
        dir,
        [&](const std::string& out, int master, pid_t) {
            const auto now = Clock::now();
            if (key_at == Clock::time_point{} && out.find(kEnterGraphics) != std::string::npos &&
                out.size() > out.find(kEnterGraphics) + 20000 && ::write(master, "q", 1) == 1) {
                key_at = now;
            } else if (key_at != Clock::time_point{} && stopped_at == Clock::time_point{} &&
                       now - key_at > std::chrono::seconds(9)) {
                const char ctrl_z = 0x1a;
                if (::write(master, &ctrl_z, 1) == 1) stopped_at = now;
            }
        },
        settings);
    ASSERT_NE(stopped_at, Clock::time_point{});
    EXPECT_EQ(r.exit_code, 0);
    const auto key_to_end = std::chrono::duration_cast<std::chrono::milliseconds>(r.ended - key_at);
    EXPECT_LT(std::chrono::abs(key_to_end - (recorder + kStopped)), std::chrono::milliseconds(1000))
        << "key to end " << key_to_end.count() << " ms, the recorder's " << recorder.count()
        << " ms";
    // After fg the fade's steps (one every 100 ms) keep coming: no second without output.
    const auto from = stopped_at + kStopped + std::chrono::milliseconds(300);
    const auto to = from + std::chrono::seconds(3);
    std::vector<Clock::time_point> seen;
    for (const auto& t : r.arrivals) {
        if (t >= from && t <= to) seen.push_back(t);
    }
    ASSERT_GE(seen.size(), 2u);
    auto longest = seen.front() - from;
    for (size_t i = 1; i < seen.size(); ++i) longest = std::max(longest, seen[i] - seen[i - 1]);
    longest = std::max(longest, to - seen.back());
    EXPECT_LT(longest, std::chrono::milliseconds(1000))
        << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
        << " ms without output after fg";
    EXPECT_TRUE(SameMode(r.before, r.after));
}
