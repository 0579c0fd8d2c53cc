#include "assets/module_samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <stdexcept>

namespace assets::tune {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// C-3 is period 214: the rate every drum is synthesised at.
constexpr double kDrumRateHz = kPalClockHz / 214.0;

// Fixed-seed noise, so the module comes out byte for byte the same on every run.
class Noise {
  public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    double Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

  private:
    uint32_t state_;
};

// A two-pole low-pass seen as a gain per harmonic: `cutoff` in harmonics of the cycle, `q` the
// resonance. The bass's squelch is this curve sliding down over the note.
double LowPass(double harmonic, double cutoff, double q) {
    const double ratio = harmonic / cutoff;
    return 1.0 /
           std::sqrt((1.0 - ratio * ratio) * (1.0 - ratio * ratio) + (ratio / q) * (ratio / q));
}

// One sample of a band-limited waveform made of harmonics 1..`top` at phase `phase` (cycles).
// Building tones from harmonics keeps them free of the aliasing a stepped wave would bring, and
// makes a sweeping filter or pulse width a matter of changing the weights.
using HarmonicWeight = std::function<double(int harmonic)>;
double Additive(double phase, int top, const HarmonicWeight& weight) {
    double sum = 0.0;
    for (int n = 1; n <= top; ++n) sum += weight(n) * std::sin(kTwoPi * n * phase);
    return sum;
}

// Pulse of duty `duty` as sine terms, with its phase chosen so that every width starts its cycle
// at the same edge: a width sweep then never jumps.
double PulseTerm(int n, double duty, double phase) {
    return 2.0 / (n * std::numbers::pi) * std::sin(std::numbers::pi * n * duty) *
           std::cos(kTwoPi * n * (phase - duty / 2.0));
}

// Scales `wave` so that its largest excursion is `peak` of full scale, then quantises.
std::vector<int8_t> Quantise(const std::vector<double>& wave, double peak) {
    double largest = 0.0;
    for (double v : wave) largest = std::max(largest, std::abs(v));
    const double scale = largest > 0.0 ? peak * 127.0 / largest : 0.0;
    std::vector<int8_t> data(wave.size() + wave.size() % 2, 0);  // whole words only
    for (size_t i = 0; i < wave.size(); ++i) {
        data[i] = static_cast<int8_t>(std::clamp(std::lround(wave[i] * scale), -127L, 127L));
    }
    return data;
}

// A one-shot sound starts with two silent bytes: ProTracker parks a finished voice there.
std::vector<int8_t> OneShot(const std::vector<double>& wave, double peak) {
    std::vector<int8_t> data = Quantise(wave, peak);
    data[0] = data[1] = 0;
    return data;
}

// A tone whose timbre evolves over `evolving_cycles` cycles of `cycle` bytes and then holds
// still for one more cycle, which the sample loops: the note's attack is baked in and its
// sustain goes on for as long as the pattern holds it.
struct EvolvingTone {
    int cycle;
    int evolving_cycles;
    std::function<double(double cycles_elapsed, double phase)> sample;
};

Instrument Evolving(const char* name, const EvolvingTone& tone, double peak, uint8_t volume) {
    const int total = tone.cycle * (tone.evolving_cycles + 1);
    std::vector<double> wave(total);
    for (int i = 0; i < total; ++i) {
        const double elapsed = std::min(static_cast<double>(i) / tone.cycle,
                                        static_cast<double>(tone.evolving_cycles));
        wave[i] = tone.sample(elapsed, static_cast<double>(i % tone.cycle) / tone.cycle);
    }
    Instrument instrument{name, Quantise(wave, peak), volume};
    instrument.loop_start = static_cast<size_t>(tone.cycle) * tone.evolving_cycles;
    instrument.loop_length = static_cast<size_t>(tone.cycle);
    return instrument;
}

Instrument Bass() {
    // A saw through a resonant low-pass that snaps shut: bright "owww" on the attack, a round
    // dark tone underneath. 128 bytes a cycle puts A-1 at 55 Hz.
    EvolvingTone tone{
        128, 30, [](double t, double phase) {
            const double cutoff = 3.5 + 20.0 * std::exp(-t / 5.0);
            const double level = 0.8 + 0.2 * std::exp(-t / 3.0);
            return level * Additive(phase, 48, [&](int n) { return LowPass(n, cutoff, 2.4) / n; });
        }};
    return Evolving("bass.squelch", tone, 0.97, 62);
}

Instrument Lead() {
    // The pulse width sweeps from square to thin and back over 64 cycles: the whole sweep loops,
    // so a held note keeps moving. 32 bytes a cycle puts C-3 at 518 Hz.
    constexpr int kCycle = 32;
    constexpr int kSweepCycles = 64;
    std::vector<double> wave(kCycle * kSweepCycles);
    for (size_t i = 0; i < wave.size(); ++i) {
        const double t = static_cast<double>(i) / kCycle;
        const double duty = 0.3 + 0.18 * std::cos(kTwoPi * t / kSweepCycles);
        const double phase = std::fmod(t, 1.0);
        double sum = 0.0;
        for (int n = 1; n <= 15; ++n) sum += PulseTerm(n, duty, phase) * LowPass(n, 11.0, 0.8);
        wave[i] = sum;
    }
    Instrument instrument{"lead.pwm", Quantise(wave, 0.97), 46};
    instrument.loop_start = 0;
    instrument.loop_length = instrument.data.size();
    return instrument;
}

Instrument Pluck() {
    // A hollow narrow pulse whose filter and level fall fast: chord stabs that do not smear
    // into each other when the voice arpeggiates.
    EvolvingTone tone{64, 40, [](double t, double phase) {
                          const double cutoff = 3.0 + 18.0 * std::exp(-t / 7.0);
                          const double level = 0.3 + 0.7 * std::exp(-t / 9.0);
                          double sum = 0.0;
                          for (int n = 1; n <= 31; ++n) {
                              sum += PulseTerm(n, 0.28, phase) * LowPass(n, cutoff, 1.3);
                          }
                          return level * sum;
                      }};
    return Evolving("arp.pluck", tone, 0.97, 40);
}

Instrument Strings() {
    // The pluck's hollow pulse held steady, its width drifting slowly: the intro's and outro's
    // sustained arpeggios.
    constexpr int kCycle = 64;
    constexpr int kSweepCycles = 48;
    std::vector<double> wave(kCycle * kSweepCycles);
    for (size_t i = 0; i < wave.size(); ++i) {
        const double t = static_cast<double>(i) / kCycle;
        const double duty = 0.36 + 0.12 * std::sin(kTwoPi * t / kSweepCycles);
        const double phase = std::fmod(t, 1.0);
        double sum = 0.0;
        for (int n = 1; n <= 31; ++n) sum += PulseTerm(n, duty, phase) * LowPass(n, 7.0, 0.9);
        wave[i] = sum;
    }
    Instrument instrument{"arp.strings", Quantise(wave, 0.97), 36};
    instrument.loop_length = instrument.data.size();
    return instrument;
}

Instrument Pad() {
    // Three saws 7 cents apart. Over 16384 bytes they run 255, 256 and 257 cycles, so the slow
    // beating between them comes round exactly where the loop starts again.
    constexpr int kLength = 16384;
    constexpr std::array<int, 3> kCycles = {255, 256, 257};
    constexpr std::array<double, 3> kStartPhase = {0.0, 0.37, 0.71};
    std::vector<double> wave(kLength);
    for (int i = 0; i < kLength; ++i) {
        double sum = 0.0;
        for (size_t osc = 0; osc < kCycles.size(); ++osc) {
            const double phase = kStartPhase[osc] + static_cast<double>(kCycles[osc]) * i / kLength;
            sum +=
                Additive(std::fmod(phase, 1.0), 24, [](int n) { return LowPass(n, 6.0, 0.7) / n; });
        }
        wave[i] = sum;
    }
    Instrument instrument{"pad.supersaw", Quantise(wave, 0.97), 34};
    instrument.loop_length = instrument.data.size();
    return instrument;
}

// A sine whose pitch falls from `start_hz` to `end_hz`, with the click of a beater on top.
std::vector<double> Drum(double seconds, double start_hz, double end_hz, double sweep_s,
                         double decay_s, double click, uint32_t seed) {
    Noise noise(seed);
    std::vector<double> wave(static_cast<size_t>(seconds * kDrumRateHz));
    double phase = 0.0;
    for (size_t i = 0; i < wave.size(); ++i) {
        const double t = i / kDrumRateHz;
        const double hz = end_hz + (start_hz - end_hz) * std::exp(-t / sweep_s);
        phase += hz / kDrumRateHz;
        const double body = std::sin(kTwoPi * phase) * std::exp(-t / decay_s);
        const double beater = click * noise.Next() * std::exp(-t / 0.002);
        wave[i] = std::tanh(1.6 * (body + beater));  // a little drive for punch
    }
    return wave;
}

// Noise through one-pole high- and low-pass filters, shaped by an exponential decay.
std::vector<double> Hiss(double seconds, double decay_s, double high_pass, double low_pass,
                         uint32_t seed) {
    Noise noise(seed);
    std::vector<double> wave(static_cast<size_t>(seconds * kDrumRateHz));
    double low = 0.0, previous_in = 0.0, high = 0.0;
    for (size_t i = 0; i < wave.size(); ++i) {
        const double t = i / kDrumRateHz;
        const double in = noise.Next();
        high = high_pass * (high + in - previous_in);
        previous_in = in;
        low += low_pass * (high - low);
        wave[i] = low * std::exp(-t / decay_s);
    }
    return wave;
}

Instrument Kick() {
    return {"kick", OneShot(Drum(0.34, 150.0, 48.0, 0.035, 0.16, 0.35, 11), 0.97), 64};
}

Instrument Snare() {
    const std::vector<double> tone = Drum(0.24, 260.0, 185.0, 0.02, 0.045, 0.0, 12);
    const std::vector<double> rattle = Hiss(0.24, 0.085, 0.92, 0.55, 13);
    std::vector<double> wave(tone.size());
    for (size_t i = 0; i < wave.size(); ++i) wave[i] = 0.55 * tone[i] + 1.6 * rattle[i];
    return {"snare", OneShot(wave, 0.97), 50};
}

// Six square waves at unrelated pitches, as analogue drum machines make their metal, with noise.
std::vector<double> Metal(double seconds, double decay_s, uint32_t seed) {
    constexpr std::array<double, 6> kHz = {587.0, 845.0, 1127.0, 1473.0, 1821.0, 2434.0};
    const std::vector<double> hiss = Hiss(seconds, decay_s, 0.7, 0.9, seed);
    std::vector<double> wave(hiss.size());
    double previous = 0.0, high = 0.0;
    for (size_t i = 0; i < wave.size(); ++i) {
        const double t = i / kDrumRateHz;
        double squares = 0.0;
        for (double hz : kHz) squares += std::fmod(hz * t, 1.0) < 0.5 ? 1.0 : -1.0;
        high = 0.6 * (high + squares - previous);  // keep only the clang
        previous = squares;
        wave[i] = 0.5 * hiss[i] + 0.08 * high * std::exp(-t / decay_s);
    }
    return wave;
}

Instrument ClosedHat() {
    return {"hihat.closed", OneShot(Metal(0.1, 0.03, 14), 0.9), 40};
}

Instrument OpenHat() {
    return {"hihat.open", OneShot(Metal(0.36, 0.11, 15), 0.9), 34};
}

Instrument Tom() {
    return {"tom", OneShot(Drum(0.36, 190.0, 105.0, 0.07, 0.15, 0.2, 16), 0.97), 50};
}

Instrument KickCrash() {
    const std::vector<double> kick = Drum(0.34, 150.0, 48.0, 0.035, 0.16, 0.35, 11);
    const std::vector<double> crash = Metal(1.4, 0.45, 17);
    std::vector<double> wave(crash.size());
    for (size_t i = 0; i < wave.size(); ++i) {
        wave[i] = 1.25 * crash[i] + (i < kick.size() ? 0.8 * kick[i] : 0.0);
    }
    return {"kick+crash", OneShot(wave, 0.97), 54};
}

// Sample names were where a musician signed a module and greeted the scene; no sound needed.
constexpr std::array<const char*, 12> kCredits = {
    "----------------------", "grimvault dentro",       "music by kael v.",
    "for grimvault bbs",      "the vault never sleeps", "call in, stay online",
    "4 voices, 1 modem",      "every sound in here",    "was made from numbers",
    "no samples ripped",      "greets to all sysops",   "----------------------",
};

}  // namespace

std::vector<Instrument> MakeInstruments() {
    std::vector<Instrument> instruments = {Bass(),    Lead(), Pluck(),    Strings(),
                                           Pad(),     Kick(), Snare(),    ClosedHat(),
                                           OpenHat(), Tom(),  KickCrash()};
    if (instruments.size() != kFirstCreditSlot - 1) throw std::logic_error("sample list mismatch");
    for (const char* credit : kCredits) instruments.push_back({credit, {}, 0});
    for (const Instrument& instrument : instruments) {
        if (instrument.name.size() > 22) throw std::logic_error("sample name too long");
    }
    return instruments;
}

}  // namespace assets::tune
