// The instruments of GRIMVaul.004, synthesised: 8-bit signed Amiga samples with the tone, filter
// sweep and decay of each voice baked in, as a tracker musician would have prepared them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace assets::tune {

// Paula's clock on a PAL Amiga: a sample played at period P advances kPalClockHz / P bytes a
// second. Every instrument is synthesised for the period it is meant to be played at.
constexpr double kPalClockHz = 3546895.0;

struct Instrument {
    std::string name;  // at most 22 characters, as the sample header holds
    std::vector<int8_t> data;
    uint8_t volume = 64;
    size_t loop_start = 0;   // bytes; both even
    size_t loop_length = 0;  // bytes; 0 for a one-shot sound
};

// Sample numbers in the module (1-based, as patterns name them).
enum Sample : uint8_t {
    kBass = 1,  // resonant saw, the filter closing as the note goes on; 128 bytes a cycle
    kLead,      // pulse with its width swept back and forth; 32 bytes a cycle
    kPluck,     // hollow pulse that decays to a quiet sustain; for arpeggio chords, 64 a cycle
    kStrings,   // the pluck's tone held steady with a slow width sweep; 64 a cycle
    kPad,       // three detuned saws beating slowly; 64 bytes a cycle
    kKick,      // all drums are tuned to be played at C-3
    kSnare,
    kClosedHat,
    kOpenHat,
    kTom,
    kKickCrash,  // a kick and a crash in one sample: the drum voice can strike only one sound
    kFirstCreditSlot,
};

// Samples kBass..kKickCrash in order, then empty samples whose names carry the credits.
std::vector<Instrument> MakeInstruments();

}  // namespace assets::tune
