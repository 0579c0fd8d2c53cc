// The window host: the machine shown in a window of its own, the way a VGA monitor showed it.
//
// Both modes fill a 4:3 picture, as the monitor stretched them: mode 13h's 320 x 200 and the
// text mode's 720 x 400 (80 x 25 cells of 9 x 16, with the ninth column and the underline
// cursor blinking every 16 refreshes). Scaling is done in two steps so the pixels stay
// sharp: nearest neighbour up to the largest whole multiple that fits the picture, then
// linear to the final 4:3 rectangle, which is centred between black bars. With a GPU the
// steps are SDL's renderer and a target texture; without one (a software rasterizer such as
// llvmpipe, or none at all) the host folds them into one pass of its own over the window's
// buffer and redraws only what changed. The window can be resized; Alt+Enter switches to
// and from fullscreen.
//
// Pacing: the machine refreshes at 70 Hz, the display at its own rate (often 60 Hz). The
// picture is converted and uploaded only when what the machine shows has changed, and at
// most one frame goes out per display refresh: with vsync the machine refresh that comes last
// before the blank, so that the present, waiting for the blank, never holds the machine past
// its next refresh; without vsync the one nearest to the display's refresh. Nothing here
// waits for anything but the blank: the machine's clock sleeps between refreshes.
//
// Keys go to the machine's keyboard buffer as BIOS keystrokes (character and set-1 scan
// code). Ctrl+Break and Ctrl+C mark a break; closing the window is the operating system's
// interrupt and ends the program at once with 255, as SIGTERM and SIGHUP do; SIGINT marks a
// break. When the show has ended by itself, its last screen stays until a key or a close.
//
// The window's own keys (comfort_keys.h: pause, screenshot, volume, look) are acted on here
// and never reach the machine (comforts.cpp). A pause (host/common/pause.h) holds the show
// inside the refresh it came in while the host waits for events without a timer of its own. The
// look (looks.h) starts as DENTRO_LOOK says (sharp, integer or crt; sharp by default) and F10 goes
// through them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/screen/watcher.h"
#include "host/window/comfort_keys.h"
#include "host/window/looks.h"
#include "machine/machine.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Rect;
union SDL_Event;
struct SDL_Keysym;

namespace host {

class AudioDevice;
class CpuScaler;
class SignalScope;

// The BIOS keystroke for a key pressed with modifiers (SDL scancode, keycode and KMOD_*
// bits) through the PC key table (pc_keys.h); nothing for keys that put nothing in the
// buffer (Shift, Ctrl, locks, Pause).
std::optional<machine::Keystroke> PcKeystrokeOfSdl(int sdl_scancode, int sdl_keycode,
                                                   uint16_t sdl_modifiers);

class WindowHost : public machine::Host {
  public:
    // Opens the window when SDL finds a real display; nullptr with the reason otherwise (no
    // display at all, or only SDL's offscreen or dummy driver).
    static std::unique_ptr<WindowHost> Open(std::string& error);
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Runs the show on `pc` (already given its directory); returns the exit code. When the
    // show ended by itself, returns after a key or a close with the show's code.
    int Run(machine::Machine& pc);

    // Host
    void OnRefresh(machine::Machine& m) override;
    void OnConsoleFlush(machine::Machine& m) override;
    void OnStdout(std::string_view bytes) override;

    // The sound card whose level and pause the window's keys work (none: the show is silent).
    void SetAudio(AudioDevice* audio) { audio_ = audio; }
    Look CurrentLook() const { return look_; }
    void SetLook(Look look);

    // Draws what `m` shows and presents it now, whatever the pacing (the end screen, tests).
    void ShowNow(const machine::Machine& m);
    SDL_Window* Window() const { return window_; }
    // How the window is drawn: "cpu" for the host's own scaler, otherwise SDL's renderer
    // ("opengl", "software", ...).
    std::string RendererName() const;

  private:
    WindowHost() = default;
    bool Create(std::string& error);
    bool CreateSourceTextures();
    void DestroyTextures();
    void Update(machine::Machine& m);
    void PumpEvents(machine::Machine* m);
    // Acts on one event; with no machine (the show is over) true when it ends the wait.
    bool HandleEvent(const SDL_Event& event, machine::Machine* m);
    void TakeSignals(machine::Machine& m);
    // Brings the picture (and its texture) up to date with the machine's screen; true when
    // that changed what the window should show.
    bool Upload(const machine::Machine& m);
    void UpdateTexture(SDL_Texture* texture, const std::vector<uint32_t>& pixels);
    SDL_Rect BlankWindow();
    void Compose();
    void Present();
    bool Visible() const;
    void ToggleFullscreen();
    void ReadDisplayRate();
    void WaitForDismiss(machine::Machine& pc);
    bool CursorOn(const machine::Machine& m) const;
    // The X server connection's descriptor, or -1 when the window isn't on X.
    int XConnection() const;
    // Sleeps until an event may have come, at most `timeout_ms`, and handles one that SDL
    // hands over; true when that event ends the wait for a dismissal.
    bool WaitForEvents(int timeout_ms, machine::Machine* m);
    // The look's pixels from the machine's picture, into the texture when there is one.
    void Shade(bool graphics);
    void DrawScanlines(const SDL_Rect& area, int source_h);

    // The window's own keys (comforts.cpp). True when `key` was one of them.
    bool TakeComfortKey(const SDL_Keysym& key, bool repeat, machine::Machine* m);
    void PauseUntilResumed(machine::Machine& m);
    void TakeScreenshot(const machine::Machine& m);
    void SetVolume(Volume volume);
    // A few words in the title for a moment ("volume 70%"), after "paused" if it is.
    void ShowNote(const std::string& note);
    void UpdateTitle();
    // Milliseconds until the note goes (at most `cap`), taking it down when its time is up.
    int NoteTimeoutMs(int cap);

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* graphics_texture_ = nullptr;  // 320 x 200
    SDL_Texture* text_texture_ = nullptr;      // 720 x 400
    SDL_Texture* scaled_ = nullptr;            // the integer-scaled step
    std::unique_ptr<CpuScaler> scaler_;        // instead of a renderer, where there's no GPU
    int scaled_w_ = 0, scaled_h_ = 0;
    bool targets_ = false;  // the renderer can draw into textures
    bool vsync_ = false;
    int max_texture_w_ = 0, max_texture_h_ = 0;
    bool video_ = false;  // SDL's video subsystem is ours to quit

    // What the window shows, or will at the next present.
    bool graphics_shown_ = false;  // the window shows mode 13h, not the text screen
    bool graphics_valid_ = false, text_valid_ = false;
    std::vector<uint32_t> graphics_picture_, text_picture_;  // what the screens show
    std::vector<uint32_t> graphics_pixels_, text_pixels_;    // ... in the look
    ScreenWatcher watcher_;  // what the pictures were last drawn from

    // Pacing: the display refresh the next present is for, and the display's period.
    using Clock = std::chrono::steady_clock;
    bool unpresented_ = false;  // the window doesn't show the latest picture yet
    bool redraw_ = true;        // the window needs all of the picture again
    Clock::time_point next_slot_{};
    Clock::duration display_period_ = std::chrono::microseconds(16667);

    SignalScope* signals_ = nullptr;    // while the show runs
    bool close_requested_ = false;      // the window was closed: no waiting at the end
    bool terminated_ = false;           // SIGTERM or SIGHUP: no waiting either
    std::FILE* present_log_ = nullptr;  // DENTRO_PRESENT_LOG: one line per present
    uint64_t machine_us_ = 0;           // the machine's time at the update, for the log
    uint64_t frames_ = 0;               // the machine's frame count at the update, likewise

    // The comforts.
    machine::Machine* pc_ = nullptr;  // while the show runs or its last screen stays
    AudioDevice* audio_ = nullptr;
    Look look_ = Look::kSharp;
    SDL_Texture* scanlines_ = nullptr;  // crt on the renderer: each window row's brightness
    int scanlines_h_ = 0, scanlines_source_h_ = 0;
    Volume volume_;
    bool pause_wanted_ = false;  // the pause key was pressed (and not yet again)
    bool paused_ = false;        // the show is held
    std::string note_, title_;
    Clock::time_point note_until_{};
};

}  // namespace host
