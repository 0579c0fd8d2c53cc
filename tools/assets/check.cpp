// Checks a folder of data files: each file on its own (found as DOS finds it, opened with the
// show's read-and-write access, long enough, what its bytes will do on screen or in the player),
// then the whole show run on a virtual clock, as dentro-record runs it, to see how it ends.
#include "assets/check.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <libopenmpt/libopenmpt.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "host/common/posix_directory.h"
#include "host/common/printable_text.h"
#include "host/common/run.h"
#include "machine/machine.h"

namespace assets {
namespace {

// The player file starts with seven little-endian entry words (7 x 2 = 14 bytes); the code block
// follows and is read up to kPlayerBlockBytes.
constexpr size_t kPlayerHeaderBytes = 14;
constexpr size_t kPlayerBlockBytes = 40000;

// Collects every verdict, printing each as it is given. Only Problem sets `problem`, so warnings
// alone never change the exit code.
struct Verdicts {
    bool problem = false;
    void Ok(const char* name, const std::string& text) { Say(name, "ok", text); }
    void Warn(const char* name, const std::string& text) { Say(name, "warning", text); }
    void Problem(const char* name, const std::string& text) {
        problem = true;
        Say(name, "PROBLEM", text);
    }
    // Titles, reasons and reports come from the files: shown as text, never as controls.
    static void Say(const char* name, const char* kind, const std::string& text) {
        // The name is padded to 13 columns so the verdicts line up, and the text goes through
        // PrintableText before it is printed.
        std::printf("%-13s %s: %s\n", name, kind, host::PrintableText(text).c_str());
    }
};

// Reads a file through the machine's DOS files, as the show and the player do: up to `limit`
// bytes, and the file's whole size in `size`.
bool ReadAsTheShowDoes(machine::DosFiles& files, const char* name, size_t limit,
                       std::vector<uint8_t>& bytes, uint64_t& size, Verdicts& verdicts,
                       const std::string& consequence) {
    // ReadWhole returns a DOS error code, 0 on success. The bytes are capped at `limit`, and
    // `size` gets the full file length, so callers can tell a short read from a long file.
    uint16_t error = files.ReadWhole(name, bytes, limit, nullptr, &size);
    if (error == 0) return true;
    verdicts.Problem(name, machine::DosErrorText(error) + "; " + consequence);
    return false;
}

void CheckPicture(machine::DosFiles& files, const char* name, size_t size, uint8_t fade_index,
                  uint8_t other_fade, Verdicts& verdicts) {
    const std::string stop = "the show stops with a run-time error when it comes to this picture";
    std::vector<uint8_t> bytes;
    uint64_t whole = 0;
    // Only `size` bytes are read. A longer file passes, and its surplus is reported from `whole`.
    if (!ReadAsTheShowDoes(files, name, size, bytes, whole, verdicts, stop)) return;
    if (bytes.size() < size) {
        verdicts.Problem(name, "short: " + std::to_string(bytes.size()) + " bytes of " +
                                   std::to_string(size) + "; " + stop + " (error 100)");
        return;
    }
    std::string text = std::to_string(size) + " bytes";
    if (whole > size) text += " (the other " + std::to_string(whole - size) + " are never read)";
    const size_t fading = size_t(std::count(bytes.begin(), bytes.end(), fade_index));
    text +=
        ", " + std::to_string(fading) + " pixels fade (entry " + std::to_string(fade_index) + ")";
    verdicts.Ok(name, text);
    if (fading == 0) verdicts.Warn(name, "no pixel uses the fade entry: nothing fades");
    // The other scene's fade entry: 249 glows red over what stays of the first picture below
    // the second; 7 is black by the time the second picture is up.
    size_t from = fade_index == kFirstFadeIndex ? kSecondPictureBytes : 0;
    size_t stray = size_t(std::count(bytes.begin() + long(from), bytes.end(), other_fade));
    if (stray > 0)
        verdicts.Warn(
            name, std::to_string(stray) + " pixels use entry " + std::to_string(other_fade) +
                      ", which " +
                      (other_fade == kSecondFadeIndex ? "fades red with the second picture"
                                                      : "is black while the second picture shows"));
}

void CheckPlayer(machine::DosFiles& files, Verdicts& verdicts) {
    std::vector<uint8_t> bytes;
    uint64_t whole = 0;
    if (!ReadAsTheShowDoes(files, kPlayerFile, kPlayerHeaderBytes + kPlayerBlockBytes, bytes, whole,
                           verdicts, "the show stops with a run-time error after the credits"))
        return;
    if (bytes.size() < kPlayerHeaderBytes) {
        verdicts.Problem(kPlayerFile, "short: " + std::to_string(bytes.size()) +
                                          " bytes, less than the 14-byte entry table; the show "
                                          "stops with a run-time error (100) after the credits");
        return;
    }
    // With a 50014-byte file, the read stops at 40014 bytes, so `code` is 40000. Then `whole` - 14
    // = 50000, which exceeds 40000, so the note says the other 10000 are never read.
    size_t code = std::min(bytes.size() - kPlayerHeaderBytes, kPlayerBlockBytes);
    std::string text = std::to_string(code) + " bytes of player code";
    if (whole - kPlayerHeaderBytes > kPlayerBlockBytes)
        text += " (the other " + std::to_string(whole - kPlayerHeaderBytes - kPlayerBlockBytes) +
                " past 40000 are never read)";
    verdicts.Ok(kPlayerFile, text + "; whether it runs is seen in the show below");
}

void CheckModule(machine::DosFiles& files, Verdicts& verdicts) {
    const std::string missing = "the show says \"Music is Missing!\" and ends after the credits";
    std::vector<uint8_t> bytes;
    uint64_t whole = 0;
    // One byte past the largest the driver takes tells a module too large from one that fits.
    if (!ReadAsTheShowDoes(files, kModuleFile, machine::kLargestModuleBytes + 1, bytes, whole,
                           verdicts, missing))
        return;
    if (bytes.size() > machine::kLargestModuleBytes) {
        verdicts.Problem(kModuleFile, "the module is " + std::to_string(whole) +
                                          " bytes; the sound driver takes modules of up to " +
                                          std::to_string(machine::kLargestModuleBytes) +
                                          " bytes (16 MiB); " + missing);
        return;
    }
    machine::SoundDriver driver;
    // The show's own sound driver decides whether the module plays. libopenmpt below only
    // describes it.
    if (driver.LoadModule(bytes) != 0) {
        verdicts.Problem(kModuleFile, driver.Refusal() +
                                          "; the show says \"Music is Missing!\" and ends after "
                                          "the credits");
        return;
    }
    std::string text = "plays";
    try {
        std::ostringstream log;
        openmpt::module module(bytes, log);
        // Rounds to the nearest second, so 125.6 s becomes 126 and prints as "2:06".
        int seconds = int(module.get_duration_seconds() + 0.5);
        text += ": " + module.get_metadata("type_long") + ", " +
                std::to_string(module.get_num_channels()) + " channels, " +
                std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") +
                std::to_string(seconds % 60);
        std::string title = module.get_metadata("title");
        if (!title.empty()) text += ", \"" + title + "\"";
    } catch (const std::exception&) {
    }
    verdicts.Ok(kModuleFile, text);
}

// The whole show on a virtual clock with a key after the first seconds of plasma.
class HeadlessRun : public machine::Host, public machine::Observer {
  public:
    // Runs on each refresh. The first refresh at or after 3 s of virtual time presses space (its
    // character and scan code) once, and `key_sent_` stops any repeat.
    void OnRefresh(machine::Machine& m) override {
        if (!key_sent_ && m.NowUs() >= kKeyAtUs) {
            key_sent_ = true;
            m.PressKey({' ', 0x39});
        }
    }
    void OnStdout(std::string_view bytes) override { out_.append(bytes); }
    // Player faults are only collected here. CheckShow reports each one as a problem with the
    // player file.
    void OnPlayerFault(uint64_t, int entry, const std::string& what) override {
        faults_.push_back("entry " + std::to_string(entry) + ": " + what);
    }

    static constexpr uint64_t kKeyAtUs = 3'000'000;
    bool key_sent_ = false;
    std::string out_;
    std::vector<std::string> faults_;
};

// The run gets its own clock, machine and directory, apart from the ones the file checks used. The
// show is then run through host::RunShowOn.
void CheckShow(const std::string& dir, Verdicts& verdicts) {
    machine::VirtualClock clock;
    machine::Machine pc(clock);
    host::PosixDirectory directory(dir);
    pc.GetFiles().SetDirectory(&directory);
    HeadlessRun run;
    pc.SetHost(&run);
    pc.SetObserver(&run);
    int code = host::RunShowOn(pc);
    const char* name = "the show";
    // Faults are reported whatever the exit code, so a run can give player problems and still end
    // with an "ok" line for the show.
    for (const std::string& fault : run.faults_)
        verdicts.Problem(kPlayerFile, "the player's code faults in " + fault);
    std::string report = run.out_;
    while (!report.empty() && (report.back() == '\n' || report.back() == '\r')) report.pop_back();
    // A non-zero exit code is reported first. Only a show that exits with 0 is checked for a
    // module problem.
    if (code != 0) {
        verdicts.Problem(name, "ends with exit code " + std::to_string(code) +
                                   (report.empty() ? "" : " (\"" + report + "\")"));
    } else if (!pc.ModuleProblem().empty()) {
        verdicts.Problem(name, "no music (" + pc.ModuleProblem() +
                                   "): \"Music is Missing!\" after the credits, then the end");
    } else {
        verdicts.Ok(name, "runs to its end with both pictures and the music (exit code 0)");
    }
}

}  // namespace

int CheckDataFolder(const std::string& dir) {
    std::error_code error;
    // The error_code overload makes a missing or unreadable path return false instead of throwing,
    // giving exit code 1.
    if (!std::filesystem::is_directory(dir, error)) {
        std::fprintf(stderr, "dentro-assets: %s is not a folder\n", dir.c_str());
        return 1;
    }
    Verdicts verdicts;
    host::PosixDirectory directory(dir);
    machine::VirtualClock clock;
    machine::Machine pc(clock);
    pc.GetFiles().SetDirectory(&directory);
    // Every check runs even after an earlier problem, so one run of the tool lists everything that
    // is wrong.
    CheckPicture(pc.GetFiles(), kFirstPictureFile, kFirstPictureBytes, kFirstFadeIndex,
                 kSecondFadeIndex, verdicts);
    CheckPicture(pc.GetFiles(), kSecondPictureFile, kSecondPictureBytes, kSecondFadeIndex,
                 kFirstFadeIndex, verdicts);
    CheckPlayer(pc.GetFiles(), verdicts);
    CheckModule(pc.GetFiles(), verdicts);
    CheckShow(dir, verdicts);
    // Warnings alone still give 0. Any Problem verdict gives 2.
    return verdicts.problem ? 2 : 0;
}

}  // namespace assets
