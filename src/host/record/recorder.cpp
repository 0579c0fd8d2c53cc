/*
 * Runs the show on a virtual clock with a scripted keyboard and passes what it shows, plays and
 * reports to a set of output sinks. Record makes the output directory, checks the free space,
 * builds the sinks in kSinkMakers order and hands them to ScriptedShow::Run, which installs a
 * Recorder as the machine's host and observer for the length of the run. On each refresh the
 * Recorder sends the scripted key, break and interrupt, renders sound up to the machine's time and
 * gives the screen to each sink. Afterwards Record finishes every sink and writes screen.txt. The
 * flags g_stop and g_running are shared with StopRecording, which the signal handlers call, so a
 * stop can end a show that is already running.
 */
#include "host/record/recorder.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "host/common/posix_directory.h"
#include "host/common/run.h"
#include "host/record/room.h"
#include "host/record/sink.h"
#include "machine/machine.h"

namespace host {

namespace {

bool MakeDirectory(const std::string& path, std::string& error) {
    // EEXIST counts as success, so a second recording reuses the same directory. Only the last
    // component is created, so a missing parent fails with errno's text.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

namespace {

// Written by StopRecording, which runs from signal handlers, and read before the run, on each
// refresh and at the end.
std::atomic<bool> g_stop{false};
// Points at the machine only while RunShowOn is under way, so a stop that comes at any other time
// only sets the flag.
std::atomic<machine::Machine*> g_running{nullptr};

}  // namespace

void StopRecording() {
    g_stop.store(true);
    // The flag is set first, so a machine that is not yet published is still interrupted by Run's
    // later check of g_stop.
    if (machine::Machine* pc = g_running.load()) pc->SignalInterrupt();
}

const std::atomic<bool>& RecordingStopped() {
    return g_stop;
}

namespace {

// Every output the recorder can make, in the order they are opened (and so the order in which
// their failures are reported).
constexpr SinkMaker kSinkMakers[] = {MakeTraceSink, MakeFramesSink, MakeWavSink,
                                     MakeGifSink,   MakeVideoSink,  MakeSnapshotSink};

// The machine's host for a recording: plays the script, pulls the sound along the virtual
// clock, and passes everything to the sinks.
class Recorder : public machine::Host, public machine::Observer {
  public:
    Recorder(const RecordOptions& options, machine::Machine& pc,
             const std::vector<RecordSink*>& sinks, bool progress)
        : options_(options), pc_(pc), sinks_(sinks), progress_(progress) {
        // Sound is rendered only when at least one sink asks for it, and each sink is asked only
        // once, here.
        for (RecordSink* sink : sinks_) wants_audio_ |= sink->WantsAudio();
    }

    // --- Host ---
    void OnRefresh(machine::Machine& m) override {
        uint64_t now_ms = m.NowUs() / 1000;
        // Each scripted input is sent once, on the first refresh at or after its time, so it lands
        // on a refresh boundary. With key_first the key was pressed before the run and none is
        // sent here.
        if (!key_sent_ && !options_.key_first && now_ms >= options_.key_at_ms) {
            key_sent_ = true;
            m.PressKey({' ', 0x39});
        }
        if (options_.break_at_ms && !break_sent_ && now_ms >= *options_.break_at_ms) {
            break_sent_ = true;
            m.PressCtrlBreak();
        }
        if (options_.interrupt_at_ms && !interrupt_sent_ && now_ms >= *options_.interrupt_at_ms) {
            interrupt_sent_ = true;
            m.SignalInterrupt();
        }
        // Sound is brought up to the machine's time before the sinks see the screen, so the audio
        // and pictures written for this refresh cover the same span.
        RenderAudio();
        for (RecordSink* sink : sinks_) sink->OnScreen(m, RecordSink::When::kRefresh);
        // Checked after the sinks have written, so a write that has just failed stops the show on
        // this same refresh.
        StopOnFailure(m);
        Progress(false);
    }
    void OnConsoleFlush(machine::Machine& m) override {
        for (RecordSink* sink : sinks_) sink->OnScreen(m, RecordSink::When::kConsoleFlush);
        StopOnFailure(m);
    }
    void OnStdout(std::string_view bytes) override {
        if (options_.pass_stdout) {
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
            std::fflush(stdout);
        }
    }

    // --- Observer: to every sink ---
    void OnLine(uint64_t t, int row, const std::string& text) override {
        for (RecordSink* sink : sinks_) sink->Events().OnLine(t, row, text);
    }
    void OnKey(uint64_t t) override {
        for (RecordSink* sink : sinks_) sink->Events().OnKey(t);
    }
    void OnBreak(uint64_t t) override {
        for (RecordSink* sink : sinks_) sink->Events().OnBreak(t);
    }
    void OnExit(uint64_t t, int code) override {
        for (RecordSink* sink : sinks_) sink->Events().OnExit(t, code);
    }
    void OnMode(uint64_t t, int mode) override {
        for (RecordSink* sink : sinks_) sink->Events().OnMode(t, mode);
    }
    void OnDac(uint64_t t, int index, machine::DacColor c) override {
        for (RecordSink* sink : sinks_) sink->Events().OnDac(t, index, c);
    }
    void OnPaletteRun(uint64_t t, int first, int count) override {
        for (RecordSink* sink : sinks_) sink->Events().OnPaletteRun(t, first, count);
    }
    void OnFrame(uint64_t t, uint64_t n) override {
        for (RecordSink* sink : sinks_) sink->Events().OnFrame(t, n);
    }
    void OnPlayer(uint64_t t, int entry, bool called, int error) override {
        for (RecordSink* sink : sinks_) sink->Events().OnPlayer(t, entry, called, error);
    }
    void OnPlayerFault(uint64_t t, int entry, const std::string& what) override {
        for (RecordSink* sink : sinks_) sink->Events().OnPlayerFault(t, entry, what);
    }

    // Called once, after the show returns. It renders the sound up to the final time, gives every
    // sink the last screen, and prints the closing progress line with its newline.
    void End() {
        RenderAudio();
        for (RecordSink* sink : sinks_) sink->OnScreen(pc_, RecordSink::When::kEnd);
        Progress(true);
    }

  private:
    // A write that failed (a full disk) ends the show at once, as the operating system's
    // interrupt does; so does a stop from outside.
    void StopOnFailure(machine::Machine& m) {
        // stopping_ makes the interrupt fire only once, although the failure is still seen on
        // later refreshes.
        if (stopping_) return;
        bool failed = g_stop.load();
        for (RecordSink* sink : sinks_) failed = failed || sink->Failed();
        if (!failed) return;
        stopping_ = true;
        m.SignalInterrupt();
    }

    void RenderAudio() {
        if (!wants_audio_) return;
        // The frames due are counted from the start of the show, not per refresh, so rounding
        // never adds up. At 1.5 s and 44100 Hz that is 66150 frames, rendered as 16 chunks of 4096
        // and one of 614.
        uint64_t due = pc_.NowUs() * uint64_t(pc_.GetSound().SampleRate()) / 1000000;
        while (audio_frames_ < due) {
            size_t n = size_t(std::min<uint64_t>(due - audio_frames_, 4096));
            // Two int16 values per frame. The buffer is reused across calls and never holds more
            // than 8192 values.
            audio_buffer_.resize(n * 2);
            pc_.GetSound().Render(audio_buffer_.data(), n);
            for (RecordSink* sink : sinks_) {
                // The position passed is the number of frames already rendered, so each sink knows
                // where the block belongs in its output.
                if (sink->WantsAudio()) sink->OnAudio(audio_buffer_.data(), n, audio_frames_);
            }
            audio_frames_ += n;
        }
    }

    void Progress(bool last) {
        if (!progress_) return;
        auto now = std::chrono::steady_clock::now();
        // Limited by the wall clock to one line every 200 ms. The last call always prints and ends
        // the line.
        if (!last && now - last_progress_ < std::chrono::milliseconds(200)) return;
        last_progress_ = now;
        uint64_t frames = 0;
        for (RecordSink* sink : sinks_) frames += sink->FramesWritten();
        std::fprintf(stderr, "\rdentro-record: %7.2f s of the show, %llu frames%s",
                     double(pc_.NowUs()) / 1e6, (unsigned long long)frames, last ? "\n" : "");
        std::fflush(stderr);
    }

    const RecordOptions& options_;
    machine::Machine& pc_;
    // Held by reference, so the vector must outlive the Recorder, as it does in Run.
    const std::vector<RecordSink*>& sinks_;
    bool progress_ = false;
    bool wants_audio_ = false;
    bool key_sent_ = false, break_sent_ = false, interrupt_sent_ = false;
    bool stopping_ = false;
    uint64_t audio_frames_ = 0;
    std::vector<int16_t> audio_buffer_;
    std::chrono::steady_clock::time_point last_progress_{};
};

}  // namespace

struct ScriptedShow::State {
    // Members are built in declaration order, so clock exists before pc is constructed on it.
    // directory is built after pc and is handed to it in the body, once both exist.
    explicit State(const RecordOptions& options)
        : options(options), pc(clock, Settings(options)), directory(options.data_dir) {
        pc.GetFiles().SetDirectory(&directory);
    }
    static machine::MachineSettings Settings(const RecordOptions& options) {
        machine::MachineSettings settings;
        settings.heap_bytes = options.heap_bytes;
        return settings;
    }
    const RecordOptions& options;
    machine::VirtualClock clock;
    machine::Machine pc;
    PosixDirectory directory;
};

ScriptedShow::ScriptedShow(const RecordOptions& options)
    : state_(std::make_unique<State>(options)) {}
ScriptedShow::~ScriptedShow() = default;
const machine::Machine& ScriptedShow::Pc() const {
    return state_->pc;
}

int ScriptedShow::Run(const std::vector<RecordSink*>& sinks, bool progress) {
    machine::Machine& pc = state_->pc;
    Recorder recorder(state_->options, pc, sinks, progress);
    pc.SetHost(&recorder);
    pc.SetObserver(&recorder);
    // The key_first key is queued before the show starts, so the show's first read already finds
    // it.
    if (state_->options.key_first) pc.PressKey({' ', 0x39});
    // g_running is published before g_stop is checked, so a signal that arrives on either side of
    // this line still interrupts the show.
    g_running.store(&pc);
    if (g_stop.load()) pc.SignalInterrupt();
    int code = RunShowOn(pc);
    // Cleared before End and before the host is detached, so a later StopRecording no longer
    // touches the machine.
    g_running.store(nullptr);
    recorder.End();
    pc.SetHost(nullptr);
    pc.SetObserver(nullptr);
    return code;
}

bool Record(const RecordOptions& options, RecordResult& result, std::string& error) {
    // The flag is cleared at the start of each recording, so a stop from an earlier one does not
    // carry over.
    g_stop.store(false);
    if (!MakeDirectory(options.out_dir, error)) return false;
    // The room is checked before the machine or any sink exists, so a refused recording leaves
    // only the output directory behind.
    if (!CheckRoom(options, machine::MachineSettings{}.sample_rate_hz, error)) return false;
    ScriptedShow show(options);
    std::vector<std::unique_ptr<RecordSink>> owned;
    std::vector<RecordSink*> sinks;
    for (SinkMaker make : kSinkMakers) {
        std::unique_ptr<RecordSink> sink = make(options, show.Pc(), error);
        // A maker reports failure through error, and "not asked for" through a null sink. On
        // failure, the sinks built so far are destroyed when owned goes out of scope.
        if (!error.empty()) return false;
        // owned keeps every sink alive for the whole function, while sinks is the plain list the
        // Recorder iterates.
        if (sink) sinks.push_back(sink.get()), owned.push_back(std::move(sink));
    }

    result.exit_code = show.Run(sinks, options.progress);
    result.module_problem = show.Pc().ModuleProblem();
    result.end_ms = show.Pc().NowUs() / 1000;
    std::string first_error;
    // Every sink is finished and reported even after an earlier one failed. Only the first message
    // is kept, and a generic one is used when a failing sink gave none.
    for (RecordSink* sink : sinks) {
        std::string sink_error;
        if (!sink->Finish(show.Pc(), sink_error) && first_error.empty()) {
            first_error = sink_error.empty() ? "can't write the recording" : sink_error;
        }
        sink->Report(result);
    }

    // screen.txt is written whatever the outcome. Its own failure, and a stop, are reported only
    // when no sink error came first.
    std::ofstream screen(options.out_dir + "/screen.txt", std::ios::trunc);
    for (int row = 0; row < machine::kTextRows; ++row) {
        screen << show.Pc().GetText().RowText(row) << "\n";
    }
    if (first_error.empty() && !screen)
        first_error = options.out_dir + ": can't write the recording";
    if (first_error.empty() && g_stop.load()) first_error = "the recording was stopped";
    error = first_error;
    return first_error.empty();
}

}  // namespace host
