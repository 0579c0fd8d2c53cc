// The music as the show played it: DIR/audio.wav, rendered against the virtual clock.
#include "host/record/sink.h"
#include "host/record/wav_writer.h"

namespace host {

namespace {

// Passes the show's sound straight into a WavWriter; answering true from WantsAudio is what makes
// the recorder hand it samples.
class WavSink : public RecordSink {
  public:
    bool Open(const std::string& path, int rate_hz, std::string& error) {
        return wav_.Open(path, rate_hz, error);
    }
    bool WantsAudio() const override { return true; }
    // The timestamp is ignored, so the samples land in the file in the order they arrive.
    void OnAudio(const int16_t* samples, size_t frames, uint64_t) override {
        wav_.Write(samples, frames);
    }
    bool Failed() const override { return wav_.Failed(); }
    bool Finish(const machine::Machine&, std::string& error) override { return wav_.Finish(error); }

  private:
    WavWriter wav_;
};

}  // namespace

// Returns null in two cases: with `error` untouched when audio recording is off, and with `error`
// set when the file can't be opened.
std::unique_ptr<RecordSink> MakeWavSink(const RecordOptions& options, const machine::Machine& pc,
                                        std::string& error) {
    if (!options.audio) return nullptr;
    std::string path = options.out_dir + "/audio.wav";
    auto sink = std::make_unique<WavSink>();
    // The WAV takes the machine's sound rate, so the samples are stored unresampled.
    if (!sink->Open(path, pc.GetSound().SampleRate(), error)) return nullptr;
    return sink;
}

}  // namespace host
