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
// Keys come from the browser's keydown events and become BIOS keystrokes with the PC key
// table the window uses. Ctrl+Break and Ctrl+C mark a break. The key or click that started
// the show is the page's, not the show's: a key held from it is ignored until released.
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

#include "host/screen/watcher.h"
#include "host/trace/trace_writer.h"
#include "host/web/clock.h"
#include "machine/machine.h"

struct EmscriptenKeyboardEvent;

namespace host::web {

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

    // Browser keyboard events; true when the page should not act on the key itself.
    bool KeyDown(const EmscriptenKeyboardEvent& event);
    void KeyUp(const EmscriptenKeyboardEvent& event);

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
    void OnPlayer(uint64_t t_us, int entry, bool called, int error) override;
    void OnFrame(uint64_t t_us, uint64_t n) override;

  private:
    void Present(const machine::Machine& m);
    void HandOver(int width, int height, uint64_t frame, bool graphics);
    // Hands the thread to the browser until the page has drawn the latest picture.
    void WaitForDraw();

    machine::Machine& pc_;
    WebClock& clock_;
    std::string ignore_code_;
    bool running_ = false;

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
