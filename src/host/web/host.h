// The web host: the machine shown in a browser tab, the way the window shows it.
//
// Data flow. The show runs on the page's main thread; at every refresh the machine calls
// OnRefresh, which snapshots what the monitor would show (mode 13h through the DAC, or the
// text screen with the VGA font and its blinking cursor) into an RGBA picture, but only when
// that changed, and hands it to the page's script. The script draws the latest picture at
// the next animation frame: nearest neighbour to the largest whole multiple, then linear to
// the 4:3 rectangle between black bars, so at most one draw goes out per display frame and a
// frame the show is still drawing is never seen. Between refreshes the clock gives the
// browser the thread (see clock.h).
//
// Keys come from the page's keydown events on the screen (only while it has focus, so Tab
// and the page's buttons keep their ordinary meaning) and become BIOS keystrokes with the PC
// key table the window uses. Ctrl+Break and Ctrl+C mark a break. A tap or click on the screen
// is one press of the space bar. The key that started the show is the page's, not the show's:
// while it is held it is ignored.
//
// Pause: the page asks for it (its button, or the tab going into the background); the
// machine stops inside its next refresh as in the window (host/common/pause.h), the page's
// sound output stops taking samples, and the show goes on where it was when the page asks.
//
// Sound: the page's audio pulls samples from the machine's sound driver (dentro_audio_render
// in main.cpp), as the window's audio thread does.
//
// For the page's tests the host keeps the trace the recorder writes (host/trace), less the
// refreshes and with the page's own clock beside the machine's, and the work per refresh.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/pause.h"
#include "host/screen/watcher.h"
#include "host/trace/trace_writer.h"
#include "host/web/clock.h"
#include "machine/machine.h"

namespace host::web {

// A keydown or keyup as the page saw it (KeyboardEvent.code and .key).
struct PageKey {
    std::string_view code;
    std::string_view key;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};

// The page's sound output: paused, it takes no samples from the sound driver.
class PageSound : public PausableSound {
  public:
    void SetPaused(bool paused) override;
};

// The machine's events go to the trace writer, which the host is.
class WebHost : public machine::Host, public TraceWriter {
  public:
    // `ignore_code`: the DOM key code that started the show ("" for a click).
    WebHost(machine::Machine& pc, WebClock& clock, std::string ignore_code);
    ~WebHost() override;
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    // Runs the show from power-on; returns its exit code.
    int Run();
    // The show is over: keeps its last screen up to date (the cursor still blinks).
    void ShowLastScreen();

    // Keys on the screen; true when the page should not act on the key itself.
    bool KeyDown(const PageKey& key);
    void KeyUp(const PageKey& key);
    // A tap or click on the screen while the show runs: one press of the space bar.
    void Tap();
    // The space bar, now.
    void PressSpace();
    // The page wants the show held (true) or going on (false).
    void RequestPause(bool paused);
    bool Paused() const { return paused_; }

    const std::string& Trace() const { return trace_; }
    const WorkStats& GraphicsWork() const { return graphics_work_; }
    machine::Machine& Pc() { return pc_; }
    // Frames the program has finished in graphics mode (each key poll there ends one).
    uint64_t Frames() const { return frames_; }

    // Host
    void OnRefresh(machine::Machine& m) override;
    void OnConsoleFlush(machine::Machine& m) override;
    void OnStdout(std::string_view bytes) override;

    // Observer, beyond the trace
    void OnLine(uint64_t t_us, int row, const std::string& text) override;
    void OnPlayer(uint64_t t_us, int entry, bool called, int error) override;
    void OnFrame(uint64_t t_us, uint64_t n) override;

  private:
    void Present(const machine::Machine& m);
    void HandOver(int width, int height, uint64_t frame, bool graphics);
    // Hands the thread to the browser until the page has drawn the latest picture.
    void WaitForDraw();
    void PauseUntilResumed(machine::Machine& m);

    machine::Machine& pc_;
    WebClock& clock_;
    std::string ignore_code_;
    bool running_ = false;
    bool pause_wanted_ = false;
    bool paused_ = false;
    PageSound sound_;

    // What the page shows, to tell whether it changed.
    bool shown_ = false;
    bool graphics_shown_ = false;
    ScreenWatcher watcher_;  // what the page was last handed
    std::vector<uint8_t> rgba_;
    uint64_t serial_ = 0;  // pictures handed to the page
    uint64_t frames_ = 0;

    WorkStats graphics_work_;
    std::string trace_;
};

}  // namespace host::web
