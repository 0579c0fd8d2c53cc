#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "machine/sound_driver.h"

namespace {

using machine::kSoundErrorNotAModule;
using machine::SoundDriver;

constexpr int kRate = 48000;
constexpr uint16_t kPeriodC2 = 428;

// What goes into a test module: one square-wave sample and one pattern in which the chosen voices
// strike it on the first row. At speed 1 the 64 rows last 64 ticks of 20 ms: a 1.28 s song.
struct TinyModule {
    const char* tag = "M.K.";
    int channels = 4;
    unsigned voices = 0b0001;  // bit n: voice n plays the note
    bool looping_sample = false;
    uint8_t sample_volume = 64;
    int sample_bytes = 512;
};
constexpr double kTinySongSeconds = 64 * 0.02;

void PutWord(std::vector<uint8_t>& bytes, size_t at, int value) {
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value);
}

std::vector<uint8_t> BuildModule(const TinyModule& m) {
    std::vector<uint8_t> bytes(1084, 0);
    std::memcpy(bytes.data(), "driver test", 11);
    const int words = m.sample_bytes / 2;
    for (int s = 0; s < 31; ++s) {
        const size_t header = 20 + 30 * s;
        PutWord(bytes, header + 28, 1);  // loop length 1 word: no loop
        if (s != 0) continue;
        std::memcpy(&bytes[header], "square", 6);
        PutWord(bytes, header + 22, words);
        bytes[header + 25] = m.sample_volume;
        if (m.looping_sample) PutWord(bytes, header + 28, words);
    }
    bytes[950] = 1;    // one position in the order list
    bytes[951] = 127;  // restart byte as ProTracker writes it
    std::memcpy(&bytes[1080], m.tag, 4);

    std::vector<uint8_t> pattern(64 * m.channels * 4, 0);
    for (int voice = 0; voice < m.channels; ++voice) {
        uint8_t* cell = &pattern[voice * 4];
        if (m.voices & (1u << voice)) {
            cell[0] = kPeriodC2 >> 8;
            cell[1] = kPeriodC2 & 0xFF;
            cell[2] = 0x10;  // sample 1
        }
    }
    pattern[2 + 4 * (m.channels - 1)] |= 0x0F;  // Fxx on the last voice of row 0: speed 1
    pattern[3 + 4 * (m.channels - 1)] = 0x01;
    bytes.insert(bytes.end(), pattern.begin(), pattern.end());

    for (int i = 0; i < m.sample_bytes; ++i) {
        bytes.push_back((i / 16) % 2 ? 0x81 : 0x7F);  // full-scale square, 32 bytes a cycle
    }
    return bytes;
}

std::vector<int16_t> Render(SoundDriver& driver, double seconds) {
    const size_t frames = static_cast<size_t>(seconds * driver.SampleRate());
    std::vector<int16_t> pcm(2 * frames, 123);  // not zero: Render must write every sample
    driver.Render(pcm.data(), frames);
    return pcm;
}

int Peak(const std::vector<int16_t>& pcm, size_t first = 0, size_t step = 1) {
    int peak = 0;
    for (size_t i = first; i < pcm.size(); i += step) peak = std::max(peak, std::abs(pcm[i]));
    return peak;
}

bool Silent(const std::vector<int16_t>& pcm) {
    return std::all_of(pcm.begin(), pcm.end(), [](int16_t s) { return s == 0; });
}

class LoadedDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        driver.OpenOutput();
        ASSERT_EQ(driver.LoadModule(BuildModule({})), 0);
    }
    SoundDriver driver{kRate};
};

// --- files the driver must refuse ---------------------------------------------------------

struct RefusedFile {
    const char* name;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Truncated(size_t length) {
    std::vector<uint8_t> bytes = BuildModule({});
    bytes.resize(length);
    return bytes;
}

std::vector<uint8_t> Noise(size_t length, uint32_t seed) {
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return bytes;
}

std::vector<uint8_t> WithTag(const char* tag, int channels) {
    TinyModule m;
    m.tag = tag;
    m.channels = channels;
    return BuildModule(m);
}

class RefusedFiles : public ::testing::TestWithParam<RefusedFile> {};

TEST_P(RefusedFiles, AreNotModulesAndLeaveTheDriverEmpty) {
    SoundDriver driver(kRate);
    EXPECT_EQ(driver.LoadModule(GetParam().bytes), kSoundErrorNotAModule);
    EXPECT_FALSE(driver.ModuleLoaded());
    EXPECT_FALSE(driver.Refusal().empty()) << "the driver must say why";
    driver.Start();
    EXPECT_FALSE(driver.Playing());
    EXPECT_TRUE(Silent(Render(driver, 0.1)));
}

INSTANTIATE_TEST_SUITE_P(SoundDriver, RefusedFiles,
                         ::testing::Values(RefusedFile{"empty", {}},
                                           RefusedFile{"one_byte", {0x4D}},
                                           RefusedFile{"zeros", std::vector<uint8_t>(4096, 0)},
                                           RefusedFile{"noise", Noise(70000, 7)},
                                           RefusedFile{"text", std::vector<uint8_t>(2000, 'M')},
                                           RefusedFile{"cut_in_sample_headers", Truncated(400)},
                                           RefusedFile{"cut_before_tag", Truncated(1080)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SoundDriver, SurvivesEveryTruncationAndCorruptionOfAModule) {
    // Whatever libopenmpt makes of a damaged file, the driver must neither crash nor play
    // something it reported as refused.
    const std::vector<uint8_t> good = BuildModule({.voices = 0b1111});
    SoundDriver driver(kRate);
    std::vector<int16_t> pcm(2 * 256);
    auto exercise = [&](const std::vector<uint8_t>& bytes) {
        const uint16_t result = driver.LoadModule(bytes);
        ASSERT_TRUE(result == 0 || result == kSoundErrorNotAModule);
        ASSERT_EQ(driver.ModuleLoaded(), result == 0);
        driver.Start();
        driver.Render(pcm.data(), 256);
        driver.Reset();
    };
    for (size_t length = 0; length <= good.size(); length += 7) {
        exercise(std::vector<uint8_t>(good.begin(), good.begin() + length));
    }
    uint32_t seed = 99;
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<uint8_t> bytes = good;
        for (int flip = 0; flip < 8; ++flip) {
            seed = seed * 1664525u + 1013904223u;
            bytes[(seed >> 8) % 1084] = static_cast<uint8_t>(seed >> 24);
        }
        exercise(bytes);
    }
}

// --- modules the driver plays --------------------------------------------------------------

// Other trackers' formats, each the least its loader takes: one looping square-wave sample
// (32 bytes a cycle) struck on the first voice in the first row of the only pattern.
constexpr int kSquareBytes = 512;

void PutLe(std::vector<uint8_t>& bytes, size_t at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> Square(bool is_signed, bool delta) {
    std::vector<uint8_t> data(kSquareBytes);
    int previous = 0;
    for (int i = 0; i < kSquareBytes; ++i) {
        int value = (i / 16) % 2 ? -127 : 127;
        data[i] = static_cast<uint8_t>(delta ? value - previous : is_signed ? value : value + 128);
        previous = value;
    }
    return data;
}

std::vector<uint8_t> BuildXm(int channels) {
    std::vector<uint8_t> b(60 + 276, 0);
    std::memcpy(b.data(), "Extended Module: driver test", 28);
    b[37] = 0x1A;
    PutLe(b, 58, 0x0104, 2);
    PutLe(b, 60, 276, 4);  // header size from here
    PutLe(b, 64, 1, 2);    // song length
    PutLe(b, 68, channels, 2);
    PutLe(b, 70, 1, 2);  // patterns
    PutLe(b, 72, 1, 2);  // instruments
    PutLe(b, 74, 1, 2);  // linear frequencies
    PutLe(b, 76, 6, 2);  // speed
    PutLe(b, 78, 125, 2);
    // The pattern: 64 rows, unpacked (five bytes a voice), C-4 of instrument 1 on voice 0.
    std::vector<uint8_t> pattern(9, 0), rows(64 * channels * 5, 0);
    PutLe(pattern, 0, 9, 4);
    PutLe(pattern, 5, 64, 2);
    PutLe(pattern, 7, static_cast<uint32_t>(rows.size()), 2);
    rows[0] = 49, rows[1] = 1;
    b.insert(b.end(), pattern.begin(), pattern.end());
    b.insert(b.end(), rows.begin(), rows.end());
    std::vector<uint8_t> instrument(263 + 40, 0);
    PutLe(instrument, 0, 263, 4);
    PutLe(instrument, 27, 1, 2);   // samples
    PutLe(instrument, 29, 40, 4);  // sample header size
    uint8_t* sample = &instrument[263];
    PutLe(instrument, 263, kSquareBytes, 4);
    PutLe(instrument, 267, 0, 4);
    PutLe(instrument, 271, kSquareBytes, 4);  // loop over the whole sample
    sample[12] = 64;                          // volume
    sample[14] = 1;                           // forward loop, 8-bit
    sample[15] = 128;                         // centre
    b.insert(b.end(), instrument.begin(), instrument.end());
    const std::vector<uint8_t> data = Square(true, true);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::vector<uint8_t> BuildS3m() {
    // Header, one order, one instrument at paragraph 7, the pattern at 12, the sample at 16.
    std::vector<uint8_t> b(16 * 16 + kSquareBytes, 0);
    std::memcpy(b.data(), "driver test", 11);
    b[28] = 0x1A, b[29] = 16;
    PutLe(b, 32, 2, 2);  // orders (the second one ends the song)
    PutLe(b, 34, 1, 2);  // instruments
    PutLe(b, 36, 1, 2);  // patterns
    PutLe(b, 40, 0x1320, 2);
    PutLe(b, 42, 2, 2);  // unsigned samples
    std::memcpy(&b[44], "SCRM", 4);
    b[48] = 64, b[49] = 6, b[50] = 125, b[51] = 0x80 | 48;
    for (int c = 0; c < 32; ++c) b[64 + c] = c < 4 ? static_cast<uint8_t>(c) : 255;
    b[96] = 0, b[97] = 255;
    PutLe(b, 98, 7, 2);    // the instrument's paragraph
    PutLe(b, 100, 12, 2);  // the pattern's
    uint8_t* ins = &b[7 * 16];
    ins[0] = 1;
    ins[14] = 16;  // the sample's paragraph (low word of the 24-bit pointer)
    PutLe(b, 7 * 16 + 16, kSquareBytes, 4);
    PutLe(b, 7 * 16 + 20, 0, 4);
    PutLe(b, 7 * 16 + 24, kSquareBytes, 4);
    ins[28] = 64, ins[31] = 1;  // volume, looping
    PutLe(b, 7 * 16 + 32, 8363, 4);
    std::memcpy(&ins[76], "SCRS", 4);
    // Packed pattern: row 0 has a note on voice 0, rows 1 to 63 are empty.
    std::vector<uint8_t> pattern = {0, 0, 0x20, 0x40, 1, 0};
    pattern.insert(pattern.end(), 63, 0);
    PutLe(pattern, 0, static_cast<uint32_t>(pattern.size()), 2);
    std::copy(pattern.begin(), pattern.end(), b.begin() + 12 * 16);
    const std::vector<uint8_t> data = Square(false, false);
    std::copy(data.begin(), data.end(), b.begin() + 16 * 16);
    return b;
}

std::vector<uint8_t> BuildIt() {
    constexpr size_t kSampleAt = 0xC0 + 2 + 4 + 4;
    constexpr size_t kPatternAt = kSampleAt + 80;
    std::vector<uint8_t> b(kSampleAt, 0);
    std::memcpy(b.data(),
                "IMPM"
                "driver test",
                15);
    PutLe(b, 0x20, 2, 2);  // orders
    PutLe(b, 0x24, 1, 2);  // samples
    PutLe(b, 0x26, 1, 2);  // patterns
    PutLe(b, 0x28, 0x0214, 2);
    PutLe(b, 0x2A, 0x0200, 2);
    PutLe(b, 0x2C, 1, 2);  // stereo, samples without instruments
    b[0x30] = 128, b[0x31] = 48, b[0x32] = 6, b[0x33] = 125, b[0x34] = 128;
    for (int c = 0; c < 64; ++c) b[0x40 + c] = 32, b[0x80 + c] = 64;
    b[0xC0] = 0, b[0xC1] = 255;
    PutLe(b, 0xC2, static_cast<uint32_t>(kSampleAt), 4);
    PutLe(b, 0xC6, static_cast<uint32_t>(kPatternAt), 4);
    std::vector<uint8_t> sample(80, 0);
    std::memcpy(sample.data(), "IMPS", 4);
    sample[0x11] = 64, sample[0x12] = 1 | 0x10, sample[0x13] = 64;  // global vol, loop, vol
    sample[0x2E] = 1;                                               // signed
    PutLe(sample, 0x30, kSquareBytes, 4);
    PutLe(sample, 0x34, 0, 4);
    PutLe(sample, 0x38, kSquareBytes, 4);
    PutLe(sample, 0x3C, 8363, 4);
    std::vector<uint8_t> rows = {0x81, 0x03, 60, 1, 0};  // voice 0: note C-5, sample 1; row end
    rows.insert(rows.end(), 63, 0);
    std::vector<uint8_t> pattern(8, 0);
    PutLe(pattern, 0, static_cast<uint32_t>(rows.size()), 2);
    PutLe(pattern, 2, 64, 2);
    PutLe(sample, 0x48, static_cast<uint32_t>(kPatternAt + pattern.size() + rows.size()), 4);
    b.insert(b.end(), sample.begin(), sample.end());
    b.insert(b.end(), pattern.begin(), pattern.end());
    b.insert(b.end(), rows.begin(), rows.end());
    const std::vector<uint8_t> data = Square(true, false);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

struct PlayedModule {
    const char* name;
    std::vector<uint8_t> bytes;
    bool amiga;  // hard panning: voice 0 on the left only
};

class PlayedModules : public ::testing::TestWithParam<PlayedModule> {};

TEST_P(PlayedModules, LoadPlayAndGetTheAmigasPanningOnlyIfTheyAreAmigaModules) {
    const PlayedModule& m = GetParam();
    SoundDriver driver(kRate);
    ASSERT_EQ(driver.LoadModule(m.bytes), 0) << driver.Refusal();
    EXPECT_TRUE(driver.Refusal().empty());
    driver.Start();
    const std::vector<int16_t> pcm = Render(driver, 0.1);
    const int left = Peak(pcm, 0, 2), right = Peak(pcm, 1, 2);
    EXPECT_GT(left, 1000);
    if (m.amiga) {
        EXPECT_LT(right, left / 100);
    } else {
        EXPECT_GT(right, left / 10) << "panned as hard as an Amiga";
    }
}

std::vector<uint8_t> CutShort(std::vector<uint8_t> bytes, size_t missing) {
    bytes.resize(bytes.size() - missing);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    SoundDriver, PlayedModules,
    ::testing::Values(PlayedModule{"protracker", BuildModule({.looping_sample = true}), true},
                      PlayedModule{"six_voice_mod", WithTag("6CHN", 6), false},
                      PlayedModule{"eight_voice_mod", WithTag("8CHN", 8), false},
                      PlayedModule{"mod_100_bytes_short", CutShort(BuildModule({}), 100), true},
                      PlayedModule{"mod_cut_by_one_byte", CutShort(BuildModule({}), 1), true},
                      PlayedModule{"fasttracker_xm_4_voices", BuildXm(4), false},
                      PlayedModule{"fasttracker_xm_8_voices", BuildXm(8), false},
                      PlayedModule{"screamtracker_s3m", BuildS3m(), false},
                      PlayedModule{"impulsetracker_it", BuildIt(), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoundDriver, ModulesCutInsideTheirPatternsOrSamplesLoadAndNeverCrash) {
    // libopenmpt makes the best of a file that ends early, as trackers do: what is there plays.
    for (size_t length : {size_t{1084}, size_t{1084 + 300}, size_t{1084 + 1024 + 100}}) {
        SoundDriver driver(kRate);
        EXPECT_EQ(driver.LoadModule(Truncated(length)), 0) << length << " bytes";
        driver.Start();
        EXPECT_TRUE(driver.Playing());
        Render(driver, 0.05);
    }
}

struct AcceptedTag {
    const char* name;
    const char* tag;
};

class AcceptedTags : public ::testing::TestWithParam<AcceptedTag> {};

TEST_P(AcceptedTags, LoadAndPlay) {
    TinyModule m;
    m.tag = GetParam().tag;
    SoundDriver driver(kRate);
    ASSERT_EQ(driver.LoadModule(BuildModule(m)), 0);
    EXPECT_TRUE(driver.ModuleLoaded());
    driver.Start();
    EXPECT_GT(Peak(Render(driver, 0.05)), 1000);
}

INSTANTIATE_TEST_SUITE_P(SoundDriver, AcceptedTags,
                         ::testing::Values(AcceptedTag{"protracker", "M.K."},
                                           AcceptedTag{"protracker_big", "M!K!"},
                                           AcceptedTag{"startrekker", "FLT4"},
                                           AcceptedTag{"pc_four_voices", "4CHN"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadedDriver, IsSilentUntilStartedAndAfterStopped) {
    EXPECT_FALSE(driver.Playing());
    EXPECT_TRUE(Silent(Render(driver, 0.1)));

    driver.Start();
    EXPECT_TRUE(driver.Playing());
    EXPECT_GT(Peak(Render(driver, 0.02)), 1000);

    driver.Stop();
    EXPECT_FALSE(driver.Playing());
    EXPECT_TRUE(driver.ModuleLoaded());
    EXPECT_TRUE(Silent(Render(driver, 0.1)));
}

TEST_F(LoadedDriver, StartPlaysFromTheSongsStartAgain) {
    driver.Start();
    const std::vector<int16_t> first = Render(driver, 0.05);
    Render(driver, 0.5);  // well past the note
    driver.Stop();
    driver.Start();
    EXPECT_EQ(Render(driver, 0.05), first);
    Render(driver, 0.3);
    driver.Start();  // restarting while playing also goes back to the start
    EXPECT_EQ(Render(driver, 0.05), first);
}

TEST_F(LoadedDriver, KeepsLoopingPastTheSongsEnd) {
    driver.Start();
    const std::vector<int16_t> song = Render(driver, kTinySongSeconds);
    ASSERT_GT(Peak(song), 1000);
    // The note is struck once a pass: every later pass has it again, long after the first end.
    for (int pass = 1; pass <= 6; ++pass) {
        EXPECT_GT(Peak(Render(driver, kTinySongSeconds)), Peak(song) / 2) << "pass " << pass;
    }
    EXPECT_TRUE(driver.Playing());
}

TEST_F(LoadedDriver, VolumeScalesTheOutput) {
    driver.Start();
    const int full = Peak(Render(driver, 0.02));
    ASSERT_GT(full, 1000);

    EXPECT_EQ(driver.SetVolume(32), 64);
    driver.Start();
    EXPECT_NEAR(Peak(Render(driver, 0.02)), full / 2, full / 50);

    EXPECT_EQ(driver.SetVolume(0), 32);
    driver.Start();
    EXPECT_TRUE(Silent(Render(driver, 0.1)));
    EXPECT_TRUE(driver.Playing());  // muted, not stopped

    EXPECT_EQ(driver.SetVolume(200), 0);
    EXPECT_EQ(driver.SetVolume(64), 64);  // beyond full is full
}

TEST_F(LoadedDriver, ResetForgetsTheModuleAndTheVolume) {
    driver.SetVolume(10);
    driver.Start();
    driver.Reset();
    EXPECT_FALSE(driver.ModuleLoaded());
    EXPECT_FALSE(driver.Playing());
    EXPECT_TRUE(Silent(Render(driver, 0.05)));
    driver.Start();
    EXPECT_FALSE(driver.Playing());
    EXPECT_EQ(driver.SetVolume(64), 64);
}

TEST_F(LoadedDriver, CloseOutputReleasesTheModule) {
    driver.Start();
    driver.CloseOutput();
    EXPECT_FALSE(driver.ModuleLoaded());
    EXPECT_FALSE(driver.Playing());
    EXPECT_TRUE(Silent(Render(driver, 0.05)));
}

TEST_F(LoadedDriver, LoadingAnotherModuleStopsThePlayingOne) {
    driver.Start();
    ASSERT_EQ(driver.LoadModule(BuildModule({.voices = 0b0010})), 0);
    EXPECT_FALSE(driver.Playing());
    EXPECT_TRUE(Silent(Render(driver, 0.05)));
}

TEST_F(LoadedDriver, RefusedFileKeepsTheLoadedModule) {
    EXPECT_EQ(driver.LoadModule(Noise(3000, 1)), kSoundErrorNotAModule);
    EXPECT_TRUE(driver.ModuleLoaded());
    driver.Start();
    EXPECT_GT(Peak(Render(driver, 0.02)), 1000);
}

TEST(SoundDriver, RendersAtItsOwnSampleRate) {
    // One 32-byte cycle at period 428 is 3546895 / 428 / 32 = 259 Hz whatever the output rate;
    // count the sign changes of the left side over a tenth of a second.
    for (int rate : {22050, 44100, 48000}) {
        SoundDriver driver(rate);
        ASSERT_EQ(driver.LoadModule(BuildModule({.looping_sample = true})), 0);
        driver.Start();
        Render(driver, 0.05);  // past the attack
        const std::vector<int16_t> pcm = Render(driver, 0.1);
        int crossings = 0;
        for (size_t i = 2; i < pcm.size(); i += 2) crossings += (pcm[i - 2] < 0) != (pcm[i] < 0);
        EXPECT_NEAR(crossings / 2.0 / 0.1, 259.0, 15.0) << rate << " Hz";
    }
}

TEST(SoundDriver, AnUnusableSampleRateGivesSilenceNotACrash) {
    SoundDriver driver(0);
    ASSERT_EQ(driver.LoadModule(BuildModule({})), 0);
    driver.Start();
    std::vector<int16_t> pcm(2 * 512, 7);
    driver.Render(pcm.data(), 512);
    EXPECT_TRUE(Silent(pcm));
}

// --- the Amiga's stereo and the driver's headroom ---------------------------------------------

struct VoiceSide {
    int voice;
    bool left;
};

class HardPanning : public ::testing::TestWithParam<VoiceSide> {};

TEST_P(HardPanning, EachVoiceSoundsOnOneSideOnly) {
    const auto [voice, left] = GetParam();
    SoundDriver driver(kRate);
    ASSERT_EQ(driver.LoadModule(BuildModule({.voices = 1u << voice})), 0);
    driver.Start();
    const std::vector<int16_t> pcm = Render(driver, 0.03);
    const int own = Peak(pcm, left ? 0 : 1, 2);
    const int other = Peak(pcm, left ? 1 : 0, 2);
    EXPECT_GT(own, 1000);
    EXPECT_LT(other, own / 100);
}

INSTANTIATE_TEST_SUITE_P(SoundDriver, HardPanning,
                         ::testing::Values(VoiceSide{0, true}, VoiceSide{1, false},
                                           VoiceSide{2, false}, VoiceSide{3, true}));

TEST(SoundDriver, FourFullScaleVoicesDoNotClip) {
    // Two full-scale voices on each side go past full scale at the driver's level; the limiter
    // bends them below it instead of cutting them off at the clamp.
    SoundDriver driver(kRate);
    ASSERT_EQ(driver.LoadModule(BuildModule({.voices = 0b1111, .looping_sample = true})), 0);
    driver.Start();
    const std::vector<int16_t> pcm = Render(driver, 0.5);
    const int peak = Peak(pcm);
    EXPECT_LT(peak, 32767 * 999 / 1000);
    EXPECT_GT(peak, 32767 * 9 / 10);  // loud, as loud modules are, not pushed down
}

TEST(SoundDriver, OneVoiceIsNotTouchedByTheLimiter) {
    // Below the limiter's knee the output scales exactly: one voice at half its sample volume
    // comes out at half the peak of one at full volume.
    auto peak_at = [](uint8_t sample_volume) {
        SoundDriver driver(kRate);
        EXPECT_EQ(driver.LoadModule(BuildModule({.sample_volume = sample_volume})), 0);
        driver.Start();
        return Peak(Render(driver, 0.02));
    };
    const int full = peak_at(64);
    EXPECT_GT(full, 32767 / 3);
    EXPECT_NEAR(peak_at(32), full / 2, full / 50);
}

// --- the audio thread ---------------------------------------------------------------------------

TEST(SoundDriver, RenderFromAnotherThreadWhileTheShowDrivesIt) {
    SoundDriver driver(kRate);
    const std::vector<uint8_t> module = BuildModule({.voices = 0b1111, .looping_sample = true});
    std::atomic<bool> done{false};
    std::atomic<long> renders{0};
    std::atomic<int> last_peak{0};
    std::thread audio([&] {
        std::vector<int16_t> pcm(2 * 300);
        while (!done.load()) {
            driver.Render(pcm.data(), 300);
            last_peak = Peak(pcm);
            renders.fetch_add(1);
            std::this_thread::yield();  // a real device asks now and then, not back to back
        }
    });
    for (int round = 0; round < 100; ++round) {
        driver.OpenOutput();
        ASSERT_EQ(driver.LoadModule(module), 0);
        driver.Start();
        driver.SetVolume(static_cast<uint8_t>(round % 65));
        driver.Stop();
        driver.Start();
        if (round % 3 == 0) driver.CloseOutput();
        if (round % 5 == 0) driver.Reset();
    }
    // The show's last word is to play at full volume: the audio thread must hear it.
    driver.SetVolume(64);
    ASSERT_EQ(driver.LoadModule(module), 0);
    driver.Start();
    const long seen = renders.load();
    while (renders.load() < seen + 2) std::this_thread::yield();
    done = true;
    audio.join();
    EXPECT_GT(last_peak.load(), 1000);
}

}  // namespace
