/*
 * Supports the window tests: it finds programs on PATH, decodes the XWD image that Xvfb keeps of
 * its screen into 0xRRGGBB pixels, and checks a window's pixels against the pictures it should
 * show. Compare places the picture in the centred 4:3 area from FourThreeIn and tallies the pixels
 * it checked, the wrong ones, the blended ones and any lit pixels in the bars.
 * SendWindowManagerClose loads libX11 at run time and posts the WM_DELETE_WINDOW message a window
 * manager's close button would send.
 */
#include "support/x_display.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/show_run.h"

namespace testing_support {

std::string FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    // Without PATH, only /usr/bin and /bin are searched; the first entry holding an executable of
    // that name wins.
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

namespace {

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Counts the mask's trailing zero bits, so 0xFF0000 gives 16; a zero mask gives 0.
int MaskShift(uint32_t mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++shift;
    return shift;
}

}  // namespace

bool ReadScreen(const std::string& path, ScreenImage& screen) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // The XWD header fields read here are big-endian 32-bit words at fixed offsets, all inside the
    // first 100 bytes.
    if (bytes.size() < 100) return false;
    uint32_t header_size = BigEndian32(&bytes[0]);
    uint32_t width = BigEndian32(&bytes[16]), height = BigEndian32(&bytes[20]);
    uint32_t byte_order = BigEndian32(&bytes[28]), bits_per_pixel = BigEndian32(&bytes[44]);
    uint32_t bytes_per_line = BigEndian32(&bytes[48]);
    uint32_t masks[3] = {BigEndian32(&bytes[56]), BigEndian32(&bytes[60]), BigEndian32(&bytes[64])};
    uint32_t colors = BigEndian32(&bytes[76]);
    // Pixels start after the header and the colour map, which has 12 bytes per entry; rows may be
    // padded, so each row is addressed with bytes_per_line rather than width * 4.
    size_t offset = header_size + size_t(colors) * 12;
    if (bits_per_pixel != 32 || bytes.size() < offset + size_t(bytes_per_line) * height) {
        return false;
    }
    screen.width = int(width);
    screen.height = int(height);
    screen.pixels.resize(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = &bytes[offset + size_t(y) * bytes_per_line + x * 4];
            // Byte order 0 is XWD's least significant byte first.
            uint32_t v = byte_order == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 |
                                               uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                                         : BigEndian32(p);
            uint32_t rgb = 0;
            for (int c = 0; c < 3; ++c) {
                // Each channel is masked, shifted down to bit 0 and packed in red, green, blue
                // order.
                rgb = rgb << 8 | ((v & masks[c]) >> MaskShift(masks[c]) & 255);
            }
            screen.pixels[size_t(y) * width + x] = rgb;
        }
    }
    return true;
}

// A VGA monitor's picture: the largest 4:3 area of the window, centred.
Area FourThreeIn(int w, int h) {
    // Wide windows get bars at the sides, tall ones above and below: for 1000x600, 3000 >= 2400,
    // so pw is 800 and the area starts at x 100.
    if (w * 3 >= h * 4) {
        int pw = int(std::lround(h * 4.0 / 3.0));
        return {(w - pw) / 2, 0, pw, h};
    }
    int ph = int(std::lround(w * 3.0 / 4.0));
    return {0, (h - ph) / 2, w, ph};
}

// Half an enlarged pixel, plus 0.05 of room for rounding.
constexpr double kReach = 0.55;

Comparison Compare(const ScreenImage& screen, int wx, int wy, int ww, int wh,
                   const std::vector<const host::RgbImage*>& sources, const Area& a) {
    Comparison result;
    const host::RgbImage& first = *sources[0];
    const int sw = first.width, sh = first.height;
    // The whole-pixel enlargement, at least 1: a 320x200 source in a 1280x960 area gives kx 4 and
    // ky 4.
    const int kx = std::max(1, a.w / sw), ky = std::max(1, a.h / sh);
    for (int y = 0; y < wh; ++y) {
        for (int x = 0; x < ww; ++x) {
            uint32_t got = screen.At(wx + x, wy + y);
            // Pixels more than one pixel beyond the area must be black bars, and the two-pixel
            // band across each border is skipped.
            bool outside = x < a.x - 1 || x > a.x + a.w || y < a.y - 1 || y > a.y + a.h;
            bool edge = x <= a.x || x >= a.x + a.w - 1 || y <= a.y || y >= a.y + a.h - 1;
            if (outside) {
                result.bars_lit += got != 0;
                continue;
            }
            if (edge) continue;  // rounding of the area's border
            // Maps the window pixel's centre into the enlarged picture and finds the source pixels
            // within kReach of it; with kx 4 and a 1280-wide area, x - a.x = 10 gives ux 10.5, so
            // only column 2 is looked at.
            double ux = (x - a.x + 0.5) * kx * sw / a.w, uy = (y - a.y + 0.5) * ky * sh / a.h;
            int c0 = std::clamp(int(std::floor((ux - kReach) / kx)), 0, sw - 1);
            int c1 = std::clamp(int(std::floor((ux + kReach) / kx)), 0, sw - 1);
            int r0 = std::clamp(int(std::floor((uy - kReach) / ky)), 0, sh - 1);
            int r1 = std::clamp(int(std::floor((uy + kReach) / ky)), 0, sh - 1);
            int channel[3] = {int(got >> 16 & 255), int(got >> 8 & 255), int(got & 255)};
            int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
            bool equals_one = false;
            // The range covers every listed source, so the pixel may match any of them; equals_one
            // records whether it is within 3 of a single source pixel in every channel.
            for (const host::RgbImage* source : sources) {
                for (int r = r0; r <= r1; ++r) {
                    for (int c = c0; c <= c1; ++c) {
                        const uint8_t* p = &source->rgb[(size_t(r) * sw + c) * 3];
                        bool same = true;
                        for (int k = 0; k < 3; ++k) {
                            lo[k] = std::min<int>(lo[k], p[k]);
                            hi[k] = std::max<int>(hi[k], p[k]);
                            same &= std::abs(channel[k] - p[k]) <= 3;
                        }
                        equals_one |= same;
                    }
                }
            }
            ++result.checked;
            result.blended += !equals_one;
            bool ok = true;
            for (int k = 0; k < 3; ++k) ok &= channel[k] >= lo[k] - 3 && channel[k] <= hi[k] + 3;
            // Every wrong pixel is counted, but only the first one is described.
            if (!ok && result.wrong++ == 0) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "window (%d,%d) is %06X, source columns %d-%d rows %d-%d", x, y, got,
                              c0, c1, r0, r1);
                result.first_wrong = text;
            }
        }
    }
    return result;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace testing_support

// --- Xlib, kept apart -------------------------------------------------------------------------

#include <X11/Xlib.h>

namespace testing_support {

bool SendWindowManagerClose(const std::string& display_name, unsigned long window) {
    // libX11 is loaded here rather than linked: SDL brings it along anyway.
    void* xlib = ::dlopen("libX11.so.6", RTLD_NOW);
    // A zero window id is refused before anything is opened.
    if (xlib == nullptr || window == 0) return false;
    auto open = reinterpret_cast<Display* (*)(const char*)>(::dlsym(xlib, "XOpenDisplay"));
    auto intern =
        reinterpret_cast<Atom (*)(Display*, const char*, int)>(::dlsym(xlib, "XInternAtom"));
    auto send = reinterpret_cast<int (*)(Display*, Window, int, long, XEvent*)>(
        ::dlsym(xlib, "XSendEvent"));
    auto sync = reinterpret_cast<int (*)(Display*, int)>(::dlsym(xlib, "XSync"));
    auto close = reinterpret_cast<int (*)(Display*)>(::dlsym(xlib, "XCloseDisplay"));
    if (!open || !intern || !send || !sync || !close) return false;
    Display* display = open(display_name.c_str());
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // With only_if_exists 0, XInternAtom creates the atom if the server does not have it yet.
    event.xclient.message_type = intern(display, "WM_PROTOCOLS", 0);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(intern(display, "WM_DELETE_WINDOW", 0));
    event.xclient.data.l[1] = CurrentTime;
    bool sent = send(display, window, 0, NoEventMask, &event) != 0;
    // Syncing flushes the event to the server before the connection is closed.
    sync(display, 0);
    close(display);
    return sent;
}

}  // namespace testing_support
