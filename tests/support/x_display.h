// The X server for tests of the window: a virtual one (Xvfb) whose screen can be read back,
// comparing what a window shows with the picture it should show, and the dentro program run
// in a window on it, driven with xdotool as a user would.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/screen/png_file.h"
#include "support/show_run.h"

namespace testing_support {

using Steady = std::chrono::steady_clock;

// Asks the window to close the way a window manager's close button does.
bool SendWindowManagerClose(const std::string& display, unsigned long window);

// --- the X server -----------------------------------------------------------------------------

// The program's path on PATH, or empty.
std::string FindProgram(const char* name);

// One Xvfb for the test program, with its screen mapped into a file we can read.
class VirtualDisplay {
  public:
    static VirtualDisplay& Get() {
        static VirtualDisplay display;
        return display;
    }
    bool Ready() const { return !display_.empty(); }
    const std::string& Problem() const { return problem_; }
    const std::string& Name() const { return display_; }
    std::string ScreenFile() const { return fbdir_ + "/Xvfb_screen0"; }

    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(fbdir_, ignored);
    }

    static constexpr int kWidth = 1600, kHeight = 1200;

  private:
    VirtualDisplay() {
        std::string xvfb = FindProgram("Xvfb");
        if (xvfb.empty()) {
            problem_ = "Xvfb is not installed";
            return;
        }
        fbdir_ = ::testing::TempDir() + "dentro_xvfb_" + std::to_string(::getpid());
        ::mkdir(fbdir_.c_str(), 0755);
        int fds[2];
        if (::pipe(fds) != 0) {
            problem_ = "pipe failed";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server goes with us, however we end
            ::close(fds[0]);
            int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            std::string fd = std::to_string(fds[1]);
            std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
            // -displayfd: the server picks a free display number and writes it to us.
            ::execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                    "-fbdir", fbdir_.c_str(), "-nolisten", "tcp", "-noreset",
                    static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        std::string number;
        auto deadline = Steady::now() + std::chrono::seconds(20);
        while (Steady::now() < deadline && number.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[32];
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, size_t(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            problem_ = "Xvfb did not start";
            return;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
    }

    pid_t pid_ = -1;
    std::string fbdir_, display_, problem_;
};

// The X server's screen: the XWD image Xvfb keeps in its file, as 0xRRGGBB pixels.
struct ScreenImage {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

// Reads the XWD image Xvfb keeps in its file.
bool ReadScreen(const std::string& path, ScreenImage& screen);

// --- comparing the window with the machine's screen -------------------------------------------

struct Area {
    int x, y, w, h;
};

// A VGA monitor's picture: the largest 4:3 area of the window, centred.
Area FourThreeIn(int w, int h);

// What a window pixel may hold. The picture is first enlarged by whole pixels to the largest
// multiple that fits the 4:3 area, then stretched linearly: a window pixel is a blend of the
// enlarged pixels under the half pixel either side of its centre (kReach, with a little room
// for rounding), and so of at most two source pixels each way. It must lie within the
// colours of those, give or take 3 for rounding. Where the stretch isn't by whole pixels,
// some window pixels are blends, equal to none of them. Scaling the source straight to the
// window, linearly, would blend over a whole source pixel and fail here; by nearest
// neighbour it would blend nothing.
struct Comparison {
    long checked = 0, wrong = 0, blended = 0, bars_lit = 0;
    std::string first_wrong;
};

// Compares the window at (wx, wy), ww x wh, on `screen`, with the picture in `sources`
// (any one of them) shown in `area` of the window, black bars around it.
Comparison Compare(const ScreenImage& screen, int wx, int wy, int ww, int wh,
                   const std::vector<const host::RgbImage*>& sources, const Area& area);

// The whole of a file, or empty.
std::string ReadFile(const std::string& path);

const char kReport[] = "Runtime error 002 at 0001:0001.";

// dentro running in a window on the virtual display, with its standard output and its
// presents logged to files.
class WindowedDentro {
  public:
    // Without its first picture the show ends right after the plasma, with the report.
    // `environment` is set for the program on top of the usual (no sound device, the present
    // log in its folder).
    explicit WindowedDentro(
        const std::string& name,
        const std::vector<std::pair<std::string, std::string>>& environment = {})
        : dir_(MakeDataDirectory("window_" + name, /*with_module=*/true,
                                 /*with_first_picture=*/false)) {
        std::string binary = std::string(DENTRO_BINARY_DIR) + "/dentro";
        std::string display = VirtualDisplay::Get().Name();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir_.c_str()) != 0) _exit(120);
            int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::setsid();  // no controlling terminal: the window or nothing
            ::setenv("DISPLAY", display.c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            ::setenv("SDL_AUDIODRIVER", "dummy", 1);
            ::setenv("DENTRO_PRESENT_LOG", "present.log", 1);
            for (const auto& [variable, value] : environment) {
                ::setenv(variable.c_str(), value.c_str(), 1);
            }
            ::execl(binary.c_str(), "dentro", static_cast<char*>(nullptr));
            _exit(121);
        }
    }
    ~WindowedDentro() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    const std::string& Dir() const { return dir_; }
    std::string Stdout() const { return ReadFile(dir_ + "/stdout.txt"); }
    std::string Stderr() const { return ReadFile(dir_ + "/stderr.txt"); }
    pid_t Pid() const { return pid_; }
    int GraphicsPresents() const {
        std::string log = ReadFile(dir_ + "/present.log");
        int n = 0;
        for (size_t at = log.find(" G "); at != std::string::npos; at = log.find(" G ", at + 1)) {
            ++n;
        }
        return n;
    }

    // Waits until `done` holds; false if it didn't within the time or the program ended.
    bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
        auto deadline = Steady::now() + std::chrono::seconds(seconds);
        while (Steady::now() < deadline) {
            if (done()) return true;
            if (Ended()) return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The plasma is running: frames keep coming.
    bool WaitForPlasma() {
        return WaitFor([&] { return GraphicsPresents() >= 20; });
    }
    bool Ended() {
        if (exited_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    // The exit code once it has ended within the time, -1 otherwise.
    int WaitForExit(int seconds = 15) {
        return WaitFor([&] { return Ended(); }, seconds) ? code_ : -1;
    }
    // Still running a while later.
    bool StaysAlive(int ms = 700) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return !Ended();
    }

    unsigned long WindowId() const {
        std::string out = RunXdotool("search --name '^dentro'");
        return std::strtoul(out.c_str(), nullptr, 10);
    }
    // Types keys (xdotool's names) into the window, as the X server's keyboard.
    void Keys(const std::string& keys) const {
        unsigned long id = WindowId();
        RunXdotool("windowfocus --sync " + std::to_string(id) + " key --delay 30 " + keys);
    }
    bool Close() const { return SendWindowManagerClose(VirtualDisplay::Get().Name(), WindowId()); }

    // The window's title now.
    std::string Title() const {
        std::string title = RunXdotool("getwindowname " + std::to_string(WindowId()));
        while (!title.empty() && title.back() == '\n') title.pop_back();
        return title;
    }
    static std::string RunXdotool(const std::string& args) {
        std::string command = "DISPLAY=" + VirtualDisplay::Get().Name() + " xdotool " + args;
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[256];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
            ::pclose(p);
        }
        return out;
    }

    std::string dir_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int code_ = -1;
};

}  // namespace testing_support
