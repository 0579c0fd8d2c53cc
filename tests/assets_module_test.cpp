/*
 * Checks the music module that the asset composer builds. Its bytes are parsed here by hand, as a
 * ProTracker loader reads them, and its note cells are checked for standard periods, real samples
 * and arpeggios. libopenmpt then decodes it, and the show's own sound driver renders it.
 * SetUpTestSuite composes the module once and renders the whole song plus ten seconds into a
 * stereo buffer that the tests share through the static pointers. If the driver refuses the
 * module, that buffer stays null. The last test composes twice and compares the bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <libopenmpt/libopenmpt.hpp>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "machine/sound_driver.h"

namespace {

// 20 title bytes, 31 sample headers of 30 bytes, the song length, one more byte, 128 order entries
// and the 4-byte tag: 20 + 930 + 2 + 128 + 4 = 1084.
constexpr size_t kHeaderBytes = 1084;
// 64 rows of 4 voices at 4 bytes a cell, so 1024 bytes a pattern.
constexpr size_t kPatternBytes = 64 * 4 * 4;
// Right after the title, the sample headers and two bytes: 20 + 930 + 2 = 952.
constexpr size_t kOrdersAt = 952;

// The module as a ProTracker loader reads it.
struct SampleHeader {
    std::string name;
    size_t length, loop_start, loop_length;  // bytes
    uint8_t finetune, volume;
};

struct Layout {
    std::string title;
    std::vector<SampleHeader> samples;
    int song_length;
    std::vector<int> orders;  // all 128
    std::string tag;
    int patterns;  // the highest entry of the order table, plus one
    size_t sample_bytes;

    // Lengths and loop points are stored as big-endian counts of words, so they are doubled into
    // bytes. Text fields stop at their first NUL. The pattern count comes from all 128 order
    // entries, not only the played ones, and the file-size check relies on that count.
    explicit Layout(const std::vector<uint8_t>& m) {
        auto text = [&](size_t at, size_t width) {
            std::string s(m.begin() + at, m.begin() + at + width);
            return s.substr(0, s.find('\0'));
        };
        auto word = [&](size_t at) { return size_t{m[at]} << 8 | m[at + 1]; };
        title = text(0, 20);
        sample_bytes = 0;
        for (size_t s = 0; s < 31; ++s) {
            const size_t at = 20 + 30 * s;
            // Within each 30-byte header the name takes 22 bytes, the length is at +22, finetune
            // at +24, volume at +25, loop start at +26 and loop length at +28.
            samples.push_back({text(at, 22), 2 * word(at + 22), 2 * word(at + 26),
                               2 * word(at + 28), m[at + 24], m[at + 25]});
            sample_bytes += samples.back().length;
        }
        song_length = m[950];
        orders.assign(m.begin() + kOrdersAt, m.begin() + kOrdersAt + 128);
        tag = text(1080, 4);
        patterns = *std::max_element(orders.begin(), orders.end()) + 1;
    }
};

// A note cell of a pattern.
struct Note {
    int sample, period, effect, param;
};
// The sample number is split over the high nibbles of bytes 0 and 2, and the period is 12 bits.
// Example: bytes 11 AC 30 40 give sample 0x10 | 3 = 19, period 0x1AC = 428, effect 0 and parameter
// 0x40.
Note CellAt(const std::vector<uint8_t>& m, int pattern, int row, int voice) {
    const uint8_t* c = &m[kHeaderBytes + pattern * kPatternBytes + (row * 4 + voice) * 4];
    return {(c[0] & 0xF0) | c[2] >> 4, (c[0] & 0x0F) << 8 | c[1], c[2] & 0x0F, c[3]};
}

class ComposedModule : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        module_ = new std::vector<uint8_t>(assets::ComposeModule());
        // The whole song and a stretch of its second time round, as the show's driver plays it.
        std::ostringstream quiet;
        const openmpt::module decoded(*module_, quiet);
        song_seconds_ = decoded.get_duration_seconds();
        machine::SoundDriver driver(kRate);
        // On refusal pcm_ stays null, and the render test reports that through its ASSERT instead
        // of dereferencing it.
        if (driver.LoadModule(*module_) != 0) return;
        driver.Start();
        // The samples are stereo interleaved, so the buffer holds twice as many samples as frames.
        // The extra ten seconds cover the loop back to the start.
        const size_t frames = static_cast<size_t>((song_seconds_ + 10.0) * kRate);
        pcm_ = new std::vector<int16_t>(2 * frames);
        driver.Render(pcm_->data(), frames);
    }
    static void TearDownTestSuite() {
        delete module_;
        delete pcm_;
        module_ = nullptr;
        pcm_ = nullptr;
    }

    static constexpr int kRate = 48000;
    static std::vector<uint8_t>* module_;
    static std::vector<int16_t>* pcm_;
    static double song_seconds_;
};
std::vector<uint8_t>* ComposedModule::module_ = nullptr;
std::vector<int16_t>* ComposedModule::pcm_ = nullptr;
double ComposedModule::song_seconds_ = 0.0;

TEST_F(ComposedModule, HasProTrackersFourVoiceLayout) {
    const std::vector<uint8_t>& m = *module_;
    ASSERT_GE(m.size(), kHeaderBytes);
    const Layout layout(m);
    EXPECT_EQ(layout.tag, "M.K.");
    // The file must end exactly after the last sample's data, with nothing extra and nothing
    // short.
    EXPECT_EQ(m.size(), kHeaderBytes + layout.patterns * kPatternBytes + layout.sample_bytes);
    ASSERT_GE(layout.song_length, 1);
    ASSERT_LE(layout.song_length, 128);
    // Every pattern stored is played somewhere.
    std::set<int> played(layout.orders.begin(), layout.orders.begin() + layout.song_length);
    // No played index exceeds the maximum, so a set of max + 1 entries means every pattern from 0
    // up to the maximum is played.
    EXPECT_EQ(static_cast<int>(played.size()), layout.patterns);
    EXPECT_GE(layout.song_length, 8);
}

TEST_F(ComposedModule, SampleHeadersAreConsistent) {
    const Layout layout(*module_);
    int instruments = 0;
    for (const SampleHeader& s : layout.samples) {
        SCOPED_TRACE(s.name);
        EXPECT_LE(s.volume, 64);
        EXPECT_EQ(s.finetune, 0);
        // An empty sample may still carry a one-word loop, hence the floor of 2.
        EXPECT_LE(s.loop_start + s.loop_length, std::max<size_t>(s.length, 2));
        EXPECT_GE(s.loop_length, 2u);  // one word means "no loop"; zero is malformed
        instruments += s.length > 0;
    }
    EXPECT_GE(instruments, 6);  // bass, lead, chords and at least three drums
}

TEST_F(ComposedModule, CarriesTheTitleAndCredits) {
    const Layout layout(*module_);
    EXPECT_NE(layout.title.find("grimvault dentro"), std::string::npos);
    std::string names;
    for (const SampleHeader& s : layout.samples) names += s.name + "\n";
    EXPECT_NE(names.find("kael v."), std::string::npos) << names;
    EXPECT_NE(names.find("grimvault bbs"), std::string::npos) << names;
}

TEST_F(ComposedModule, NotesUseProTrackerPeriodsAndRealSamples) {
    // 36 periods: three octaves of ProTracker's finetune-0 table, matching the finetune of 0
    // checked above.
    static const std::set<int> kPeriods = {
        856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
        302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
    const std::vector<uint8_t>& m = *module_;
    const Layout layout(m);
    std::set<int> voices_used;
    int arpeggios = 0;
    for (int p = 0; p < layout.patterns; ++p) {
        for (int row = 0; row < 64; ++row) {
            for (int voice = 0; voice < 4; ++voice) {
                const Note n = CellAt(m, p, row, voice);
                SCOPED_TRACE(::testing::Message()
                             << "pattern " << p << " row " << row << " voice " << voice);
                if (n.period != 0) {
                    EXPECT_TRUE(kPeriods.count(n.period)) << n.period;
                    voices_used.insert(voice);
                }
                if (n.sample != 0) {
                    ASSERT_LE(n.sample, 31);
                    // Sample numbers count from 1, and the sample used must hold more than one
                    // word.
                    EXPECT_GT(layout.samples[n.sample - 1].length, 2u);
                }
                // Effect 0 with a nonzero parameter is ProTracker's arpeggio.
                arpeggios += n.effect == 0 && n.param != 0;
            }
        }
    }
    EXPECT_EQ(voices_used.size(), 4u);
    EXPECT_GT(arpeggios, 0);  // chords are played as arpeggios
}

TEST_F(ComposedModule, LibopenmptPlaysItForOverAMinuteOnFourVoices) {
    std::ostringstream log;
    const openmpt::module decoded(*module_, log);
    EXPECT_EQ(decoded.get_num_channels(), 4);
    EXPECT_EQ(decoded.get_metadata("type"), "mod");
    EXPECT_GE(decoded.get_duration_seconds(), 60.0);
    // "rror" matches both "error" and "Error" in libopenmpt's log.
    EXPECT_EQ(log.str().find("rror"), std::string::npos) << log.str();
}

TEST_F(ComposedModule, RendersWithoutClippingOrSilentStretches) {
    ASSERT_NE(pcm_, nullptr) << "the driver refused the module";
    const std::vector<int16_t>& pcm = *pcm_;
    // Comparing by magnitude finds the loudest sample of either sign. std::abs works on the
    // promoted int, so -32768 gives 32768.
    const int peak = std::abs(*std::max_element(
        pcm.begin(), pcm.end(), [](int16_t a, int16_t b) { return std::abs(a) < std::abs(b); }));
    EXPECT_LT(peak, 32000);
    EXPECT_GT(peak, 8000);  // and not timid either

    // No five-second stretch, the loop back to the start included, falls quiet.
    constexpr size_t kWindow = 5 * kRate;
    const size_t frames = pcm.size() / 2;
    // Windows start every second. For a 60-second song the buffer holds 70 s, or 3,360,000 frames,
    // so windows start at 0 through 65 s.
    for (size_t start = 0; start + kWindow <= frames; start += kRate) {
        double energy = 0.0;
        for (size_t i = 2 * start; i < 2 * (start + kWindow); ++i)
            energy += static_cast<double>(pcm[i]) * pcm[i];
        // Both channels count, so the mean is taken over 2 × kWindow samples.
        const double rms = std::sqrt(energy / (2 * kWindow));
        EXPECT_GT(rms, 300.0) << "quiet from " << start / kRate << " s";
    }
}

TEST(ComposeModule, IsDeterministic) {
    EXPECT_EQ(assets::ComposeModule(), assets::ComposeModule());
}

}  // namespace
