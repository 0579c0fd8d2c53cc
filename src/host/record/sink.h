// The recorder's outputs. The recorder runs the show and hands every sink the same stream of
// what happened: the machine's events (as an Observer), the screen at each refresh and console
// flush, and the sound as it is rendered. Each sink turns that into one kind of file.
//
// Adding an output: write a sink in a file of its own, with a Make...Sink function that returns
// nullptr when its option is off, and list that function in kSinkMakers (recorder.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/common/monitor_layout.h"
#include "host/record/recorder.h"
#include "machine/machine.h"

namespace host {

// A recording that runs to the end of the show keeps its last screen this long (machine time
// stands still), as the window keeps it until a key.
constexpr uint64_t kFinalHoldUs = 3000000;

class RecordSink : public machine::Observer {
  public:
    // Where the machine's events go: the sink itself, unless it hands them to a part of its own.
    virtual machine::Observer& Events() { return *this; }
    enum class When { kRefresh, kConsoleFlush, kEnd };
    // The machine after a refresh or a console flush, and once more when the show is over.
    virtual void OnScreen(const machine::Machine& /*pc*/, When /*when*/) {}
    // Sinks that want the sound say so; it then comes in order from the first sample frame on
    // (interleaved stereo, `first_frame` counted from the start of the show).
    virtual bool WantsAudio() const { return false; }
    virtual void OnAudio(const int16_t* /*samples*/, size_t /*frames*/, uint64_t /*first_frame*/) {}
    // A write has failed (a full disk): the recording stops at once, and Finish says why.
    virtual bool Failed() const { return false; }
    // After the show: completes the file. Returns false with a message when it couldn't.
    virtual bool Finish(const machine::Machine& /*pc*/, std::string& /*error*/) { return true; }
    // What it wrote, for the result and the progress line.
    virtual void Report(RecordResult& /*result*/) const {}
    virtual uint64_t FramesWritten() const { return 0; }
};

// Each returns nullptr when its output was not asked for; nullptr with `error` set when it
// can't be written. The machine is built but the show has not started.
using SinkMaker = std::unique_ptr<RecordSink> (*)(const RecordOptions&, const machine::Machine&,
                                                  std::string& error);
std::unique_ptr<RecordSink> MakeTraceSink(const RecordOptions&, const machine::Machine&,
                                          std::string& error);
std::unique_ptr<RecordSink> MakeFramesSink(const RecordOptions&, const machine::Machine&,
                                           std::string& error);
std::unique_ptr<RecordSink> MakeWavSink(const RecordOptions&, const machine::Machine&,
                                        std::string& error);
std::unique_ptr<RecordSink> MakeGifSink(const RecordOptions&, const machine::Machine&,
                                        std::string& error);
std::unique_ptr<RecordSink> MakeVideoSink(const RecordOptions&, const machine::Machine&,
                                          std::string& error);
std::unique_ptr<RecordSink> MakeSnapshotSink(const RecordOptions&, const machine::Machine&,
                                             std::string& error);

// The show on a machine of its own with a virtual clock, the options' data folder, heap and
// scripted input (the key, the break, the interrupt). The sinks are made for its machine before
// it runs.
class ScriptedShow {
  public:
    explicit ScriptedShow(const RecordOptions& options);
    ~ScriptedShow();
    const machine::Machine& Pc() const;
    // Runs the show to its end, feeding `sinks`; returns the exit code.
    int Run(const std::vector<RecordSink*>& sinks, bool progress);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The sound of the whole show, cut to --from / --to, as a WAV file: what a video needs before
// its first frame is encoded.
bool RenderSoundTrack(const RecordOptions& options, const std::string& path, std::string& error);

}  // namespace host
