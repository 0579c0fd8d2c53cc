// dentro-record: runs the show headless from the data files in the current directory and
// writes what a viewer would have seen and heard. Exits with the show's exit code.
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "host/common/printable_text.h"
#include "host/record/recorder.h"
#include "machine/memory.h"

namespace {

// The text for --help and for an unknown option. Its defaults and ranges repeat the checks below
// and the defaults in RecordOptions, so a change to either must be made here as well.
const char kUsage[] =
    "usage: dentro-record [options]\n"
    "Runs the show headless on a virtual clock from the data files in the current\n"
    "directory and records it. Exits with the show's exit code.\n"
    "\n"
    "  --out DIR          where to write (default: record)\n"
    "  --key-at MS        a key arrives MS milliseconds after the start (default 8000)\n"
    "  --key-first        a key is already waiting when the show starts (and no other comes)\n"
    "  --break-at MS      Ctrl-Break is pressed at MS\n"
    "  --heap BYTES       heap the operating system gives the show (default and most 40000)\n"
    "  --frames png|raw   write every presented frame to DIR/frames/\n"
    "  --audio            write the music to DIR/audio.wav\n"
    "  --gif FILE         the show as an animated GIF\n"
    "  --video FILE       the show as a video with its music (.mp4 or .webm; needs ffmpeg)\n"
    "  --scale N          GIF and video size: 320N x 240N, the 4:3 of a VGA monitor (default 2)\n"
    "  --fps N            video frames per second (default 70, the VGA's refresh)\n"
    "  --gif-fps N        at most N GIF frames a second (default 50, the most browsers show);\n"
    "                     25 makes a smaller GIF with the same exact colours\n"
    "  --from MS --to MS  the part of the show that goes into the GIF and the video\n"
    "  --snapshot MS:FILE a PNG of the screen as it is at MS (or at the end), 4:3 like the GIF\n"
    "  --help             this text\n"
    "\n"
    "DIR/screen.txt holds the text screen at the end, DIR/trace.jsonl a timeline.\n"
    "Times are whole milliseconds, at most 86400000 (24 hours).\n"
    "The recorder's own failures (bad options, an unwritable DIR, not enough room for the\n"
    "recording, a write that fails, a stop by Ctrl-C or a signal) exit with 1.\n";

// Times are refused beyond a day of show time: a run that long is a mistake, and its trace
// alone would fill a disk.
constexpr uint64_t kMaxShowMs = 24ull * 60 * 60 * 1000;

// Decimal digits only (no sign, no spaces), and a value that fits.
bool ParseNumber(const char* text, uint64_t& value) {
    // A null text means no value followed the option, which is how options at the end of the
    // argument list are caught. An empty string is refused too.
    if (text == nullptr || *text == '\0') return false;
    uint64_t v = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        const uint64_t digit = uint64_t(*c - '0');
        // Refuses before the multiply would wrap: v*10+digit fits only while v ≤ (UINT64_MAX −
        // digit)/10. With "18446744073709551615" the last step has v = 1844674407370955161 and
        // digit 5, which passes. A last digit of 6 lowers the bound to 1844674407370955160, so
        // that text is refused.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    // value is written only on success, so the caller's number keeps its old value when the parse
    // fails.
    value = v;
    return true;
}

}  // namespace

// The function-try-block turns an allocation failure anywhere in parsing or recording into exit
// code 1 with a message, rather than an uncaught exception.
int main(int argc, char** argv) try {
    host::RecordOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The next argument, or null when this is the last one. Options that take a value consume
        // it by advancing i.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        uint64_t number = 0;
        // Every numeric option ends the program with code 1 when its value is missing or is not
        // plain digits. On success it steps i past the value.
        auto need_number = [&](const char* what) {
            if (!ParseNumber(value, number)) {
                std::fprintf(stderr, "dentro-record: %s needs a number\n", what);
                std::exit(1);
            }
            ++i;
        };
        // Times also get the one-day ceiling: 86400000 is accepted and 86400001 is refused.
        auto need_time = [&](const char* what) {
            need_number(what);
            if (number > kMaxShowMs) {
                std::fprintf(stderr,
                             "dentro-record: %s takes at most %llu milliseconds (24 hours)\n", what,
                             (unsigned long long)kMaxShowMs);
                std::exit(1);
            }
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--out" && value != nullptr) {
            options.out_dir = value;
            ++i;
        } else if (arg == "--key-at") {
            need_time("--key-at");
            options.key_at_ms = number;
        } else if (arg == "--key-first") {
            options.key_first = true;
        } else if (arg == "--break-at") {
            need_time("--break-at");
            options.break_at_ms = number;
        } else if (arg == "--heap") {
            need_number("--heap");
            // A larger heap is lowered to machine::kMaxHeapBytes rather than refused. The
            // narrowing to 32 bits happens only after the clamp.
            options.heap_bytes = uint32_t(std::min<uint64_t>(number, machine::kMaxHeapBytes));
        } else if (arg == "--frames" && value != nullptr &&
                   (std::strcmp(value, "png") == 0 || std::strcmp(value, "raw") == 0)) {
            options.frames = std::strcmp(value, "png") == 0 ? host::RecordOptions::Frames::kPng
                                                            : host::RecordOptions::Frames::kRaw;
            ++i;
        } else if (arg == "--audio") {
            options.audio = true;
        } else if (arg == "--gif" && value != nullptr) {
            options.gif_path = value;
            ++i;
        } else if (arg == "--video" && value != nullptr) {
            options.video_path = value;
            ++i;
        } else if (arg == "--scale") {
            need_number("--scale");
            if (number < 1 || number > 8) {
                std::fprintf(stderr, "dentro-record: --scale takes 1 to 8\n");
                return 1;
            }
            options.scale = int(number);
        } else if (arg == "--fps") {
            need_number("--fps");
            if (number < 1 || number > 240) {
                std::fprintf(stderr, "dentro-record: --fps takes 1 to 240\n");
                return 1;
            }
            options.video_fps = int(number);
        } else if (arg == "--gif-fps") {
            need_number("--gif-fps");
            if (number < 1 || number > 50) {
                std::fprintf(stderr, "dentro-record: --gif-fps takes 1 to 50\n");
                return 1;
            }
            options.gif_fps = int(number);
        } else if (arg == "--snapshot" && value != nullptr && std::strchr(value, ':') != nullptr) {
            std::string spec = value;
            // Splits at the first colon, so the file name may itself hold colons: "5000:a:b.png"
            // takes a PNG at 5000 ms named "a:b.png". An empty or non-digit time, or nothing after
            // the colon, is refused.
            size_t colon = spec.find(':');
            if (!ParseNumber(spec.substr(0, colon).c_str(), number) || number > kMaxShowMs ||
                colon + 1 == spec.size()) {
                std::fprintf(stderr,
                             "dentro-record: --snapshot takes MS:FILE, MS up to 24 hours\n");
                return 1;
            }
            // Snapshots accumulate, so the option may be given any number of times.
            options.snapshots.emplace_back(number, spec.substr(colon + 1));
            ++i;
        } else if (arg == "--from") {
            need_time("--from");
            options.from_ms = number;
        } else if (arg == "--to") {
            need_time("--to");
            options.to_ms = number;
        } else {
            std::fprintf(stderr, "dentro-record: unknown or incomplete option '%s'\n\n%s",
                         arg.c_str(), kUsage);
            return 1;
        }
    }
    // This is checked after every option has been read, so --from and --to may come in either
    // order. Because from_ms defaults to 0, "--to 0" on its own is refused.
    if (options.to_ms && *options.to_ms <= options.from_ms) {
        std::fprintf(stderr, "dentro-record: --to must come after --from\n");
        return 1;
    }
    // Progress lines use a carriage return to rewrite one line, which reads well only on a
    // terminal.
    options.progress = ::isatty(STDERR_FILENO);
    // Ctrl-C, kill and a closed terminal stop the recording: the show ends, ffmpeg is ended
    // and what can't be completed is removed, instead of leaving them behind. A signal that
    // was ignored when the recorder started (nohup, a background job) stays ignored.
    struct sigaction stop {};
    // A lambda without captures converts to the plain function pointer that sa_handler needs.
    // sa_flags stays zero from the value-initialisation.
    stop.sa_handler = [](int) { host::StopRecording(); };
    sigemptyset(&stop.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        // Reads the current disposition without changing it, and installs the handler only where
        // the signal is not being ignored.
        if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal_number, &stop, nullptr);
    }
    host::RecordResult result;
    std::string error;
    // Record's own failures come back as text, and that text can carry paths taken from the
    // command line, so it is passed through PrintableText.
    if (!host::Record(options, result, error)) {
        std::fprintf(stderr, "dentro-record: %s\n", host::PrintableText(error).c_str());
        return 1;
    }
    // Music that could not be loaded is only a warning: the recording still counts as made, and
    // the exit code is still the show's.
    if (!result.module_problem.empty()) {
        std::fprintf(stderr, "dentro-record: no music: %s\n",
                     host::PrintableText(result.module_problem).c_str());
    }
    return result.exit_code;
} catch (const std::bad_alloc&) {
    std::fputs("dentro-record: out of memory\n", stderr);
    return 1;
}
