// GRIMVaul.004, "grimvault dentro": the show's music, written the way it would have been in a
// tracker, four voices on the Amiga's hard L-R-R-L stereo:
//   voice 0 (left)   drums, one sound at a time
//   voice 1 (right)  bass
//   voice 2 (right)  chords as arpeggios, or an echo of the lead from the other side
//   voice 3 (left)   lead melody, or a pad in the intro and outro
// so that each side has a low end (kick or bass) and something on top.
// A minor at 128 BPM, four bars of 16 rows to a pattern (7.5 s):
//   intro (pad and strings, then bass and a four-on-the-floor), verse twice, chorus twice,
//   a break on the descending Am-G-F-E with the lead echoed, a snare-roll build, chorus twice,
//   a third verse with echo, the second verse again, a final chorus that resolves, an outro that
//   thins out into the intro again.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"
#include "assets/module_samples.h"

namespace assets {

namespace {

using namespace tune;

constexpr int kRows = 64;
constexpr int kVoices = 4;
constexpr int kRowsPerBar = 16;

enum Voice { kDrumVoice = 0, kBassVoice = 1, kChordVoice = 2, kLeadVoice = 3 };

// ProTracker's effects, by number.
constexpr uint8_t kArpeggio = 0x0;
constexpr uint8_t kVibrato = 0x4;
constexpr uint8_t kSetVolume = 0xC;
constexpr uint8_t kSetSpeed = 0xF;  // below 20h ticks a row, from 20h on beats a minute

constexpr uint8_t kSpeed = 6;     // ticks a row
constexpr uint8_t kTempo = 0x80;  // 128 BPM: a row is a sixteenth note

struct Cell {
    uint8_t sample = 0;
    uint16_t period = 0;
    uint8_t effect = 0;
    uint8_t param = 0;
    bool HasEffect() const { return effect != 0 || param != 0; }
};

struct Pattern {
    std::array<std::array<Cell, kVoices>, kRows> rows{};
    Cell& At(int row, int voice) { return rows.at(row).at(voice); }
};

// ProTracker's period table at finetune 0, C-1 to B-3: the only notes a module can name.
constexpr std::array<uint16_t, 36> kPeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  // octave 1
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  // octave 2
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,  // octave 3
};

[[noreturn]] void Fail(std::string_view what, std::string_view token) {
    throw std::logic_error("module: " + std::string(what) + " '" + std::string(token) + "'");
}

// "C-2" is written "C2", "F#3" as it reads; returns 0..35 for C-1..B-3.
int NoteIndex(std::string_view name) {
    static constexpr std::string_view kLetters = "C D EF G A B";
    if (name.size() < 2 || name.size() > 3) Fail("bad note", name);
    const size_t letter = kLetters.find(name[0]);
    if (letter == std::string_view::npos || name[0] == ' ') Fail("bad note", name);
    int semitone = static_cast<int>(letter);
    if (name.size() == 3) {
        if (name[1] != '#') Fail("bad note", name);
        ++semitone;
    }
    const int octave = name.back() - '0';
    if (octave < 1 || octave > 3 || semitone > 11) Fail("note out of range", name);
    return (octave - 1) * 12 + semitone;
}

uint16_t Period(std::string_view name) {
    return kPeriods[NoteIndex(name)];
}

std::vector<std::string_view> Tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        size_t end = at;
        while (end < text.size() && text[end] != ' ') ++end;
        if (end > at) tokens.push_back(text.substr(at, end - at));
        at = end;
    }
    return tokens;
}

// Four bars' worth of tokens, one a row.
std::vector<std::string_view> RowTokens(std::initializer_list<std::string_view> bars) {
    std::vector<std::string_view> rows;
    for (std::string_view bar : bars) {
        const std::vector<std::string_view> tokens = Tokens(bar);
        if (tokens.size() != kRowsPerBar) Fail("a bar needs 16 rows", bar);
        rows.insert(rows.end(), tokens.begin(), tokens.end());
    }
    if (rows.size() != kRows) Fail("a pattern needs four bars", *bars.begin());
    return rows;
}

void SetEffect(Cell& cell, uint8_t effect, uint8_t param) {
    if (cell.HasEffect()) Fail("two effects on one row", "");
    cell.effect = effect;
    cell.param = param;
}

// The vibrato a held note gets once it has sounded plain for a moment. ProTracker's depth is in
// period units, so high notes (short periods) get a shallower setting to swing as wide in pitch.
uint8_t VibratoFor(uint16_t period) {
    return period >= 200 ? 0x52 : 0x51;
}
constexpr int kVibratoDelayRows = 3;

// A melodic line, one token a row:
//   "E3"        strike a note (with `sample`)     "E3:30C" the same with an effect (hex)
//   "-"         hold, with vibrato after a while  "."      hold, plain
//   "^"         silence the voice                 ":A04"   an effect alone
void Line(Pattern& pattern, int voice, uint8_t sample, std::initializer_list<std::string_view> bars,
          bool vibrato = true) {
    const std::vector<std::string_view> rows = RowTokens(bars);
    uint16_t sounding = 0;
    int held_for = 0;
    for (int row = 0; row < kRows; ++row) {
        std::string_view token = rows[row];
        Cell& cell = pattern.At(row, voice);
        ++held_for;
        if (token == "-") {
            if (vibrato && sounding != 0 && held_for >= kVibratoDelayRows) {
                SetEffect(cell, kVibrato, VibratoFor(sounding));
            }
            continue;
        }
        if (token == ".") continue;
        if (token == "^") {
            SetEffect(cell, kSetVolume, 0);
            sounding = 0;
            continue;
        }
        const size_t colon = token.find(':');
        const std::string_view note = token.substr(0, colon);
        if (!note.empty()) {
            cell.period = Period(note);
            cell.sample = sample;
            sounding = cell.period;
            held_for = 0;
        }
        if (colon != std::string_view::npos) {
            const std::string_view hex = token.substr(colon + 1);
            if (hex.size() != 3) Fail("effects are three hex digits", token);
            const unsigned value = std::stoul(std::string(hex), nullptr, 16);
            SetEffect(cell, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value));
        }
    }
}

// A chord the arpeggio voice plays: its lowest note and the two intervals above it.
struct Chord {
    std::string_view root;
    uint8_t intervals;  // 0xXY: the voice cycles root, root + X, root + Y semitones each tick
};
// Voiced close together so the arpeggios move by small steps from chord to chord.
constexpr Chord kAm{"A2", 0x37};  // A C E
constexpr Chord kF{"A2", 0x38};   // A C F
constexpr Chord kC{"G2", 0x59};   // G C E
constexpr Chord kG{"G2", 0x47};   // G B D
constexpr Chord kE{"G#2", 0x38};  // G# B E

// Rhythms for the chord voice, a bar long: 'x' strikes the chord, '-' keeps it arpeggiating,
// '^' silences it, '.' leaves the voice alone.
constexpr std::string_view kHeldTwice = "x-------x-------";
constexpr std::string_view kOffbeats = "^.x-^.x-^.x-^.x-";
constexpr std::string_view kEighths = "x-x-x-x-x-x-x-x-";
constexpr std::string_view kTresillo = "x-^x-^x-x-^x-^x-";

void Chords(Pattern& pattern, uint8_t sample, std::initializer_list<Chord> chords,
            std::string_view rhythm) {
    if (chords.size() != 4 || rhythm.size() != kRowsPerBar) Fail("four chords, 16 rows", rhythm);
    int bar = 0;
    for (const Chord& chord : chords) {
        for (int step = 0; step < kRowsPerBar; ++step) {
            Cell& cell = pattern.At(bar * kRowsPerBar + step, kChordVoice);
            switch (rhythm[step]) {
                case 'x':
                    cell.period = Period(chord.root);
                    cell.sample = sample;
                    SetEffect(cell, kArpeggio, chord.intervals);
                    break;
                case '-':
                    SetEffect(cell, kArpeggio, chord.intervals);
                    break;
                case '^':
                    SetEffect(cell, kSetVolume, 0);
                    break;
                case '.':
                    break;
                default:
                    Fail("bad rhythm", rhythm);
            }
        }
        ++bar;
    }
}

// Drums, one character a row: k kick, c kick with crash, s snare, g ghost snare, h closed hat,
// o open hat, t/m/l high/mid/low tom, '.' nothing. `roll_from` > 0 makes the snares swell from
// that volume to full across the pattern: the build before a chorus.
void Drums(Pattern& pattern, std::initializer_list<std::string_view> bars, int roll_from = 0) {
    int bar = 0;
    for (std::string_view text : bars) {
        if (text.size() != kRowsPerBar) Fail("a drum bar needs 16 rows", text);
        for (int step = 0; step < kRowsPerBar; ++step) {
            const int row = bar * kRowsPerBar + step;
            Cell& cell = pattern.At(row, kDrumVoice);
            auto strike = [&](uint8_t sample, std::string_view note) {
                cell.sample = sample;
                cell.period = Period(note);
            };
            switch (text[step]) {
                case 'k':
                    strike(kKick, "C3");
                    break;
                case 'c':
                    strike(kKickCrash, "C3");
                    break;
                case 's':
                    strike(kSnare, "C3");
                    if (roll_from > 0) {
                        SetEffect(cell, kSetVolume,
                                  static_cast<uint8_t>(roll_from + (64 - roll_from) * row / 63));
                    }
                    break;
                case 'g':
                    strike(kSnare, "C3");
                    SetEffect(cell, kSetVolume, 0x14);
                    break;
                case 'h':
                    strike(kClosedHat, "C3");
                    break;
                case 'o':
                    strike(kOpenHat, "C3");
                    break;
                case 't':
                    strike(kTom, "E3");
                    break;
                case 'm':
                    strike(kTom, "C3");
                    break;
                case 'l':
                    strike(kTom, "G2");
                    break;
                case '.':
                    break;
                default:
                    Fail("bad drum", text);
            }
        }
        ++bar;
    }
}

// The chord voice repeats the lead `delay` rows later and quieter: a tape echo made of notes.
// Whatever chord the voice held before falls silent first, so it cannot hang over the new key.
void Echo(Pattern& pattern, int delay, uint8_t volume) {
    SetEffect(pattern.At(0, kChordVoice), kSetVolume, 0);
    for (int row = kRows - 1; row >= delay; --row) {
        const Cell& lead = pattern.At(row - delay, kLeadVoice);
        Cell& echo = pattern.At(row, kChordVoice);
        if (echo.period != 0 || echo.HasEffect()) Fail("the echo needs a free voice", "");
        if (lead.period != 0) {
            echo.period = lead.period;
            echo.sample = lead.sample;
            SetEffect(echo, kSetVolume, volume);
        } else if (lead.effect == kSetVolume && lead.param == 0) {
            SetEffect(echo, kSetVolume, 0);
        }
    }
}

// --- the song ------------------------------------------------------------------------------

constexpr std::string_view kBeat = "k.h.s.h.k.hks.h.";
constexpr std::string_view kBeatTurn = "k.h.s.h.k.hks.gs";
// The drum voice cuts one sound with the next, so the crash gets the first beat to itself.
constexpr std::string_view kCrashBeat = "c...s.h.k.hks.h.";
// The chorus lifts with open hats on the off-beats.
constexpr std::string_view kChorusBeat = "k.o.s.o.k.oks.o.";
constexpr std::string_view kChorusCrash = "c...s.o.k.oks.o.";
constexpr std::string_view kFloor = "k.h.k.h.k.h.k.h.";
constexpr std::string_view kFill = "k.h.s.h.s.sstmml";
constexpr std::string_view kBigFill = "k.s.s.h.sssstmml";

// Bass rows shared by several sections: the octave bounce and the syncopated verse walk, each
// walking into the next bar's root on its last note.
constexpr std::string_view kBounceAm = "A1 - A2 - A1 - A2 - A1 - A2 - A1 - A2 -";
constexpr std::string_view kBounceF = "F1 - F2 - F1 - F2 - F1 - F2 - F1 - F2 -";
constexpr std::string_view kBounceG = "G1 - G2 - G1 - G2 - G1 - G2 - G1 - G2 -";
constexpr std::string_view kBounceE = "E1 - E2 - E1 - E2 - E1 - E2 - E1 - E2 -";
constexpr std::string_view kWalkAm = "A1 - - A2 - - A1 - C2 - - A1 - - G1 -";
constexpr std::string_view kWalkF = "F1 - - F2 - - F1 - A1 - - F1 - - B1 -";
constexpr std::string_view kWalkC = "C2 - - C3 - - C2 - E2 - - C2 - - A1 -";
constexpr std::string_view kWalkG = "G1 - - G2 - - G1 - B1 - - D2 - - G#1 -";

// The hook's first two bars, over F and G: the same figure a step apart.
constexpr std::string_view kHookF = "C3 - - F3 - - A3 - G3 - - F3 - - E3 -";
constexpr std::string_view kHookG = "D3 - - G3 - - B3 - A3 - - G3 - - D3 -";
constexpr std::string_view kHookE = "B3 - - G#3 - - E3 - G#3 - - B3 - - - -";

// The pad's slow line over Am F C G, the intro's top voice.
void PadLine(Pattern& pattern) {
    Line(pattern, kLeadVoice, kPad,
         {"E3 . . . . . . . . . . . . . . .", "F3 . . . . . . . . . . . . . . .",
          "E3 . . . . . . . . . . . . . . .", "D3 . . . . . . . . . . . . . . ."},
         false);
}

Pattern IntroStrings() {
    Pattern p;
    SetEffect(p.At(0, kDrumVoice), kSetSpeed, kSpeed);
    SetEffect(p.At(0, kBassVoice), kSetSpeed, kTempo);
    Drums(p, {"................", "................", "..h...h...h...h.", "..h...h...h.h.o."});
    Chords(p, kStrings, {kAm, kF, kC, kG}, kHeldTwice);
    PadLine(p);
    return p;
}

Pattern IntroGroove() {
    Pattern p;
    Line(p, kBassVoice, kBass,
         {"A1 - A2 - A1 - A2 - A1 - A2 - A1 - G1 -", "F1 - F2 - F1 - F2 - F1 - F2 - F1 - B1 -",
          "C2 - C3 - C2 - C3 - C2 - C3 - C2 - A1 -", "G1 - G2 - G1 - G2 - G1 - G2 - G1 - G#1 -"},
         false);
    Drums(p, {kFloor, kFloor, kFloor, "k.h.k.h.s.sstmml"});
    Chords(p, kPluck, {kAm, kF, kC, kG}, kTresillo);
    PadLine(p);
    return p;
}

void VerseRhythm(Pattern& p, std::string_view last_drum_bar, std::string_view first_drum_bar) {
    Line(p, kBassVoice, kBass, {kWalkAm, kWalkF, kWalkC, kWalkG}, false);
    Drums(p, {first_drum_bar, kBeat, kBeat, last_drum_bar});
}

Pattern VerseOne() {
    Pattern p;
    VerseRhythm(p, kBeatTurn, kBeat);
    Chords(p, kPluck, {kAm, kF, kC, kG}, kOffbeats);
    Line(p, kLeadVoice, kLead,
         {"E3 - - - - - D3 - C3 - - - B2 - C3 -", "A2 - - - - - G2 - A2 - - - C3 - - -",
          "G2 - - - E2 - G2 - C3 - - - - - D3 -", "B2 - - - - - - - A2 - B2 - D3 - - -"});
    return p;
}

// The verse's answer, ending on a pickup into the chorus.
Pattern VerseTwo() {
    Pattern p;
    VerseRhythm(p, kFill, kBeat);
    Chords(p, kPluck, {kAm, kF, kC, kG}, kOffbeats);
    Line(p, kLeadVoice, kLead,
         {"E3 - - - - - D3 - C3 - D3 - E3 - - -", "F3 - - - E3 - C3 - A2 - - - - - - -",
          "G2 - A2 - C3 - - - E3 - D3 - C3 - - -", "D3 - - - - - - - - - - - G2 - A2 -"});
    return p;
}

// After a chorus: the first verse's tune, ornamented, with the lead echoed instead of chords.
Pattern VerseThree() {
    Pattern p;
    VerseRhythm(p, kBeatTurn, kCrashBeat);
    Line(p, kLeadVoice, kLead,
         {"E3 - - - - - D3 - C3 - - - B2 - C3 -", "A2 - - - - - G2 - A2 - C3 - F3 - E3 -",
          "G2 - - - E2 - G2 - C3 - - - E3 - D3 -", "D3 - - - - - - - B2 - - - - - - -"});
    Echo(p, 3, 0x12);
    return p;
}

Pattern ChorusOne() {
    Pattern p;
    Line(p, kBassVoice, kBass,
         {kBounceF, kBounceG, kBounceAm, "A1 - A2 - A1 - A2 - G1 - G2 - E1 - E2 -"}, false);
    Drums(p, {kChorusCrash, kChorusBeat, kChorusBeat, kBeatTurn});
    Chords(p, kPluck, {kF, kG, kAm, kAm}, kEighths);
    Line(p, kLeadVoice, kLead,
         {kHookF, kHookG, "E3 - - - - - C3 - E3 - - A3 - - - -",
          "- - - - - - - - G3 - E3 - D3 - B2 -"});
    return p;
}

// The hook again, turning to E major so that it wants to come home.
Pattern ChorusTwo() {
    Pattern p;
    Line(p, kBassVoice, kBass,
         {kBounceF, kBounceG, kBounceE, "E1 - E2 - E1 - E2 - E1 - E2 - G#1 - B1 -"}, false);
    Drums(p, {kChorusCrash, kChorusBeat, kChorusBeat, kBigFill});
    Chords(p, kPluck, {kF, kG, kE, kE}, kEighths);
    Line(p, kLeadVoice, kLead, {kHookF, kHookG, kHookE, "A3 - - - G#3 - - - - - - - - - - -"});
    return p;
}

// The last chorus comes home to A minor.
Pattern ChorusHome() {
    Pattern p;
    Line(p, kBassVoice, kBass,
         {kBounceF, kBounceG, kBounceE, "A1 - A2 - A1 - A2 - A1 - A2 - E1 - G#1 -"}, false);
    Drums(p, {kChorusCrash, kChorusBeat, kChorusBeat, kCrashBeat});
    Chords(p, kPluck, {kF, kG, kE, kAm}, kEighths);
    Line(p, kLeadVoice, kLead, {kHookF, kHookG, kHookE, "A3 - - - - - - - - - - - - - - -"});
    return p;
}

// Half time on the descending Am-G-F-E: long notes with glides, echoed across the stereo.
Pattern BreakEcho() {
    Pattern p;
    Line(p, kBassVoice, kBass,
         {"A1 - - - - - - - A2 - - - - - - -", "G1 - - - - - - - G2 - - - - - - -",
          "F1 - - - - - - - F2 - - - - - - -", "E1 - - - - - - - E2 - - - - - - -"},
         false);
    Drums(p, {"k...h...s...h...", "k...h...s...h..h", "k...h...s...h...", "k...h...s.s.sss."});
    Line(p, kLeadVoice, kLead,
         {"C3 - - - - - B2 - C3 - - - E3:30C - - -", "D3 - - - - - - - B2 - - - G2 - - -",
          "A2 - - - - - C3 - F3:310 - - - E3 - - -", "E3 - - - - - - - D3 - - - B2 - - -"});
    Echo(p, 3, 0x14);
    return p;
}

// The build: pedal bass, the lead climbing in broken chords, the snare rolling up to the chorus.
Pattern BreakBuild() {
    Pattern p;
    Line(p, kBassVoice, kBass,
         {"A1 - A1 - A1 - A1 - A1 - A1 - A1 - A1 -", "G1 - G1 - G1 - G1 - G1 - G1 - G1 - G1 -",
          "F1 - F1 - F1 - F1 - F1 - F1 - F1 - F1 -",
          "E1 E1 E1 E1 E1 E1 E1 E1 E2 E2 E2 E2 E2 E2 E2 E2"},
         false);
    Drums(p, {"k...s...k...s...", "k.s.k.s.k.s.k.s.", "s.s.s.s.s.s.s.s.", "ssssssssssssssss"},
          0x18);
    Chords(p, kPluck, {kAm, kG, kF, kE}, kEighths);
    Line(p, kLeadVoice, kLead,
         {"A2 - C3 - E3 - A3 - E3 - C3 - A2 - C3 -", "G2 - B2 - D3 - G3 - D3 - B2 - G2 - B2 -",
          "F2 - A2 - C3 - F3 - C3 - A2 - F2 - A2 -", "E2 - G#2 - B2 - E3 - G#3 - B3 - G#3 B3 - -"});
    return p;
}

Pattern Outro() {
    Pattern p;
    Line(p, kBassVoice, kBass,
         {kBounceAm, "F1 - F2 - F1 - F2 - F1 - F2 - F1 - B1 -", "C2 - - - - - - - C2 - - - - - - -",
          "G1 - - - - - - - - - - - ^ . . ."},
         false);
    Drums(p, {kBeat, kFloor, "..h...h...h...h.", "..h...h........."});
    Chords(p, kStrings, {kAm, kF, kC, kG}, kHeldTwice);
    PadLine(p);
    return p;
}

enum PatternId : uint8_t {
    kIntroStrings,
    kIntroGroove,
    kVerseOne,
    kVerseTwo,
    kChorusOne,
    kChorusTwo,
    kBreakEcho,
    kBreakBuild,
    kVerseThree,
    kChorusHome,
    kOutro,
    kPatternCount,
};

std::vector<Pattern> Patterns() {
    std::vector<Pattern> patterns(kPatternCount);
    patterns[kIntroStrings] = IntroStrings();
    patterns[kIntroGroove] = IntroGroove();
    patterns[kVerseOne] = VerseOne();
    patterns[kVerseTwo] = VerseTwo();
    patterns[kChorusOne] = ChorusOne();
    patterns[kChorusTwo] = ChorusTwo();
    patterns[kBreakEcho] = BreakEcho();
    patterns[kBreakBuild] = BreakBuild();
    patterns[kVerseThree] = VerseThree();
    patterns[kChorusHome] = ChorusHome();
    patterns[kOutro] = Outro();
    return patterns;
}

constexpr std::array<uint8_t, 15> kOrder = {
    kIntroStrings, kIntroGroove, kVerseOne,   kVerseTwo,   kChorusOne,
    kChorusTwo,    kBreakEcho,   kBreakBuild, kChorusOne,  kChorusTwo,
    kVerseThree,   kVerseTwo,    kChorusOne,  kChorusHome, kOutro,
};

// --- the file -----------------------------------------------------------------------------------

void PutText(std::vector<uint8_t>& out, std::string_view text, size_t width) {
    for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? text[i] : 0);
}

void PutWord(std::vector<uint8_t>& out, size_t value) {
    if (value > 0xFFFF) Fail("value does not fit a word", "");
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

}  // namespace

std::vector<uint8_t> ComposeModule() {
    const std::vector<Instrument> instruments = MakeInstruments();
    const std::vector<Pattern> patterns = Patterns();

    std::vector<uint8_t> out;
    PutText(out, "grimvault dentro", 20);
    for (size_t s = 0; s < 31; ++s) {
        const Instrument none{};
        const Instrument& instrument = s < instruments.size() ? instruments[s] : none;
        PutText(out, instrument.name, 22);
        PutWord(out, instrument.data.size() / 2);
        out.push_back(0);  // finetune
        out.push_back(instrument.volume);
        const bool loops = instrument.loop_length > 0;
        PutWord(out, loops ? instrument.loop_start / 2 : 0);
        PutWord(out, loops ? instrument.loop_length / 2 : 1);  // one word: no loop
    }
    out.push_back(static_cast<uint8_t>(kOrder.size()));
    out.push_back(127);  // the restart byte ProTracker writes; the song loops to its start
    for (size_t i = 0; i < 128; ++i) out.push_back(i < kOrder.size() ? kOrder[i] : 0);
    PutText(out, "M.K.", 4);

    for (const Pattern& pattern : patterns) {
        for (const auto& row : pattern.rows) {
            for (const Cell& cell : row) {
                out.push_back(static_cast<uint8_t>((cell.sample & 0xF0) | (cell.period >> 8)));
                out.push_back(static_cast<uint8_t>(cell.period));
                out.push_back(static_cast<uint8_t>((cell.sample & 0x0F) << 4 | cell.effect));
                out.push_back(cell.param);
            }
        }
    }
    for (const Instrument& instrument : instruments) {
        for (int8_t value : instrument.data) out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

}  // namespace assets
