/*
 * Estimates, before the show runs, how many bytes each requested output will take, and refuses the
 * recording when they would not fit. EstimatedShowMs predicts the show's length from the scripted
 * key and interrupt, and EstimateOutputs turns that into one size per output from sizes measured
 * on the show's files. CheckRoom first refuses a sound track longer than a WAV file can hold. It
 * then adds the estimates up per file system, found by walking up to an existing folder, and
 * compares each sum with what statvfs reports as free.
 */
#include "host/record/room.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "host/record/sink.h"
#include "host/record/wav_writer.h"

namespace host {

namespace {

// The show after its key: the two pictures with their fades and waits (7.4 s, 1 s, 12.8 s),
// then the closing screen.
constexpr uint64_t kAfterKeyMs = 21200;
// The show's refresh rate, used to count plasma frames: 8000 ms of plasma makes 560 of them.
constexpr uint64_t kRefreshHz = 70;
// Frames written after the plasma: each step of both fades and the text screens.
constexpr uint64_t kFramesAfterPlasma = 300;

// Measured on the show's own files (dentro-record --frames png --gif --audio, key at 8 s).
constexpr uint64_t kRawFrameBytes = 64000 + 768;
constexpr uint64_t kPngPlasmaFrameBytes = 24000;  // the largest plasma frame, rounded up
constexpr uint64_t kPngOtherFrameBytes = 8000;
constexpr uint64_t kTraceBytesPerSecond = 1500;  // 39.7 KB for 29.2 s
// A fixed part, on top of the per-second rate, whatever the show's length.
constexpr uint64_t kTraceBaseBytes = 16384;
// At --scale 2 (each scale step squares these): the GIF's plasma at 35 frames a second,
// everything else (pictures, fades, text) in all, and the video.
constexpr uint64_t kGifPlasmaBytesPerSecond = 850'000;
// A fixed total, not a rate: the pictures, fades and text cost this much whatever the span.
constexpr uint64_t kGifOtherBytes = 3'500'000;
constexpr uint64_t kVideoBytesPerSecond = 100'000;
constexpr uint64_t kSnapshotBytes = 100'000;

// The length of the overlap of the half-open spans [a0,a1) and [b0,b1), or 0 when they don't meet.
// For example, Overlap(5000, 30000, 0, 8000) is 3000.
uint64_t Overlap(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) {
    return std::max(a0, b0) < std::min(a1, b1) ? std::min(a1, b1) - std::max(a0, b0) : 0;
}

// A bare file name lies in the current directory: "show.gif" gives ".", and "out/show.gif" gives
// "out".
std::string FolderOf(const std::string& path) {
    std::filesystem::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : ".";
}

// The scale's share of the sizes measured at scale 2.
uint64_t Scaled(uint64_t bytes_at_2, int scale) {
    // Multiplies before dividing, so small scales keep their precision. Scale 1 gives a quarter of
    // the measured size, 2 gives it unchanged, and 4 gives four times it.
    return bytes_at_2 * uint64_t(scale) * uint64_t(scale) / 4;
}

std::string Duration(uint64_t ms) {
    const uint64_t minutes = ms / 60000;
    char text[48];
    // Under an hour, it shows seconds with one decimal (29200 gives "29.2 s"). From an hour on, it
    // shows whole hours and minutes (3720000 gives "1 h 2 min").
    if (minutes >= 60) {
        std::snprintf(text, sizeof text, "%llu h %llu min", (unsigned long long)(minutes / 60),
                      (unsigned long long)(minutes % 60));
    } else {
        std::snprintf(text, sizeof text, "%.1f s", double(ms) / 1000);
    }
    return text;
}

}  // namespace

// Uses decimal steps of 1000 up to TB: 39700 gives "39.7 KB", and below 1000 the exact count is
// shown, so 999 gives "999 bytes".
std::string Size(uint64_t bytes) {
    const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1000 && unit < 4) value /= 1000, ++unit;
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu bytes", (unsigned long long)bytes);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

uint64_t EstimatedShowMs(const RecordOptions& options) {
    // The key's time plus the fixed part after it: 8000 + 21200 = 29200 ms by default, or 21200
    // with key_first. An earlier interrupt cuts the estimate short.
    uint64_t ms = (options.key_first ? 0 : options.key_at_ms) + kAfterKeyMs;
    if (options.interrupt_at_ms) ms = std::min(ms, *options.interrupt_at_ms);
    return ms;
}

std::vector<OutputEstimate> EstimateOutputs(const RecordOptions& options, int rate_hz) {
    std::vector<OutputEstimate> out;
    const uint64_t show_ms = EstimatedShowMs(options);
    // The plasma lasts until the key, so with key_first there is none, and it never lasts longer
    // than a show cut short by an interrupt.
    const uint64_t plasma_ms = std::min(show_ms, options.key_first ? 0 : options.key_at_ms);
    const uint64_t plasma_frames = plasma_ms * kRefreshHz / 1000;
    // 44 bytes of WAV header plus 4 bytes per sample frame, which is two int16 values as rendered
    // by the recorder.
    const uint64_t sound_bytes = 44 + show_ms * uint64_t(rate_hz) / 1000 * 4;
    out.push_back(
        {"trace.jsonl", options.out_dir, kTraceBaseBytes + show_ms * kTraceBytesPerSecond / 1000});
    if (options.frames == RecordOptions::Frames::kRaw) {
        // For a default run this is (560 + 300) × 64768 = 55,700,480 bytes, about 55.7 MB.
        out.push_back({"frames", options.out_dir + "/frames",
                       (plasma_frames + kFramesAfterPlasma) * kRawFrameBytes});
    } else if (options.frames == RecordOptions::Frames::kPng) {
        out.push_back(
            {"frames", options.out_dir + "/frames",
             plasma_frames * kPngPlasmaFrameBytes + kFramesAfterPlasma * kPngOtherFrameBytes});
    }
    if (options.audio) out.push_back({"audio.wav", options.out_dir, sound_bytes});
    // The GIF and the video show --from to --to, and the last screen a while at the end.
    const uint64_t span_end = options.to_ms ? *options.to_ms : show_ms + kFinalHoldUs / 1000;
    // A --from beyond the end gives an empty span instead of wrapping the unsigned subtraction.
    const uint64_t span_ms = span_end > options.from_ms ? span_end - options.from_ms : 0;
    const uint64_t plasma_span_ms = Overlap(options.from_ms, span_end, 0, plasma_ms);
    if (!options.gif_path.empty()) {
        // The GIF plasma rate was measured at 35 frames a second. A lower --gif-fps shrinks it in
        // proportion (25 gives 850000 × 25 / 35 = 607142 bytes a second), and 0 or anything above
        // 35 counts as 35.
        const uint64_t fps = options.gif_fps > 0 ? uint64_t(std::min(options.gif_fps, 35)) : 35;
        out.push_back(
            {options.gif_path, FolderOf(options.gif_path),
             Scaled(kGifPlasmaBytesPerSecond * fps / 35 * plasma_span_ms / 1000 + kGifOtherBytes,
                    options.scale)});
    }
    if (!options.video_path.empty()) {
        // Video size grows with the scaled area and with the frame rate relative to 70.
        out.push_back({options.video_path, FolderOf(options.video_path),
                       Scaled(kVideoBytesPerSecond * span_ms / 1000, options.scale) *
                           uint64_t(options.video_fps) / 70});
        // The sound that ffmpeg reads covers the span, but never more than the estimated show.
        out.push_back({"the video's sound (for ffmpeg, removed afterwards)", options.out_dir,
                       44 + std::min(span_ms, show_ms) * uint64_t(rate_hz) / 1000 * 4});
    }
    for (const auto& [ms, path] : options.snapshots)
        out.push_back({path, FolderOf(path), Scaled(kSnapshotBytes, options.scale)});
    return out;
}

// f_bavail × f_frsize is the space open to unprivileged writers. st_dev identifies the file
// system, so folders on one disk share a single sum.
bool FreeBytes(const std::string& folder, uint64_t& free_bytes, uint64_t& file_system) {
    struct statvfs fs {};
    struct stat st {};
    if (::statvfs(folder.c_str(), &fs) != 0 || ::stat(folder.c_str(), &st) != 0) return false;
    free_bytes = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
    file_system = uint64_t(st.st_dev);
    return true;
}

bool CheckRoom(const RecordOptions& options, int rate_hz, std::string& error,
               const FreeSpace& free_space) {
    const uint64_t show_ms = EstimatedShowMs(options);
    // A WAV file says its length in 32 bits.
    const uint64_t sound_bytes = show_ms * uint64_t(rate_hz) / 1000 * 4;
    // The video counts here too, because its sound is first written as a WAV file for ffmpeg.
    if ((options.audio || !options.video_path.empty()) && sound_bytes > WavWriter::kMostDataBytes) {
        const uint64_t most_ms = WavWriter::kMostDataBytes / 4 * 1000 / uint64_t(rate_hz);
        error = "the show would run about " + Duration(show_ms) + ", and its sound (" +
                Size(sound_bytes) + ") is more than a WAV file can hold: 4 GiB, " +
                Duration(most_ms) + " at " + std::to_string(rate_hz) +
                " Hz (--key-at sets how long the plasma runs)";
        return false;
    }
    struct Place {
        std::string folder;
        uint64_t free = 0, needed = 0;
        std::string parts;
    };
    std::map<uint64_t, Place> places;
    for (const OutputEstimate& output : EstimateOutputs(options, rate_hz)) {
        // A folder still to be made is on its parent's file system.
        std::string folder = output.folder;
        uint64_t free = 0, file_system = 0;
        // Walks up from a folder not yet made to the nearest one that exists, so "record/frames"
        // before a first run is measured at "record" or ".". The walk stops when a folder is its
        // own parent.
        while (!free_space(folder, free, file_system)) {
            const std::string parent = FolderOf(folder);
            if (parent == folder || folder.empty()) break;
            folder = parent;
        }
        if (!free_space(folder, free, file_system)) continue;  // can't tell: the writes will
        // Keyed by device, so outputs in different folders on one file system add up. The message
        // names the folder of the first output placed there.
        Place& place = places[file_system];
        place.folder = place.folder.empty() ? output.folder : place.folder;
        place.free = free;
        place.needed += output.bytes;
        place.parts += (place.parts.empty() ? "" : ", ") + output.what + " " + Size(output.bytes);
    }
    // The map is ordered by device number, so when several file systems are short, the one with
    // the lowest number is reported.
    for (const auto& [file_system, place] : places) {
        if (place.needed <= place.free) continue;
        error = "not enough room: the recording would take about " + Size(place.needed) + " in " +
                place.folder + " (" + place.parts + " for a show of about " + Duration(show_ms) +
                "), and its file system has " + Size(place.free) + " free";
        return false;
    }
    return true;
}

}  // namespace host
