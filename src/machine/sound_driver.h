// The machine's sound driver: what the player's code reaches through software interrupt 66h.
// It decodes any module libopenmpt reads (MOD, XM, S3M, IT and the rest; four-voice Amiga
// modules with the Amiga's resampler and hard panning) and plays it by its own means once
// started: the host pulls rendered samples from it (an audio device's thread, or a recorder
// that renders against the virtual clock). Everything the driver shares with that puller is
// behind one mutex.
//
// INT 66h services (function in AH; carry set on failure with an error number in AX):
//   AH=00h  reset          stop and forget everything; AX = driver version (0100h)
//   AH=01h  open output    claim the output; always succeeds (no device plays silence)
//   AH=02h  load module    DS:DX = NUL-terminated file name; errors: the DOS error of the
//                          open or read (2, 3, 4, 5, 100...), 0Bh (not a module it knows)
//                          or 0Ch (a file larger than kLargestModuleBytes)
//   AH=03h  start          play the loaded module from its start, looping until stopped
//   AH=04h  stop           stop playing; the next Render gives silence
//   AH=05h  close output   release the output and the module
//   AH=06h  set volume     AL = master volume 0..64 (64 = full); AL returns the previous one
//
// SoundInterrupt below turns a call's registers into these services; the machine routes
// INT 66h from the player's CPU to it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "machine/cpu8086.h"
#include "machine/dos_files.h"
#include "machine/memory.h"

namespace machine {

constexpr uint8_t kSoundInterrupt = 0x66;
constexpr uint16_t kSoundDriverVersion = 0x0100;
constexpr uint16_t kSoundErrorNotAModule = 0x0B;
constexpr uint16_t kSoundErrorTooLarge = 0x0C;
constexpr uint8_t kSoundLoadFunction = 0x02;  // AH of the module load

// The largest module file the sound driver takes; a larger one is refused, by its size.
constexpr size_t kLargestModuleBytes = 16u << 20;

class SoundDriver;

// What one INT 66h call reaches besides the driver.
struct SoundCall {
    Memory& memory;                 // the module's name at DS:DX
    DosFiles& files;                // the module's file
    const std::atomic<bool>* stop;  // the operating system's interrupt: a load gives up
    uint64_t& charged_steps;        // the driver's work, counted against the calling entry
    std::string& module_problem;    // why the last load failed ("" after one that loaded)
};

// What loading a module of `module_bytes` bytes is charged, in the CPU's steps: a call's first
// load is given up to this much for the largest module beside the call's own step budget.
uint64_t SoundLoadSteps(size_t module_bytes);

// Serves INT 66h with the registers as the player's code left them, as the table above says;
// false for a function the driver doesn't have (the CPU then faults the call).
bool SoundInterrupt(SoundDriver& driver, Registers& regs, SoundCall& call);

class SoundDriver {
  public:
    explicit SoundDriver(int sample_rate_hz = 48000);
    ~SoundDriver();
    SoundDriver(const SoundDriver&) = delete;
    SoundDriver& operator=(const SoundDriver&) = delete;

    // Driver services, called from the machine's INT 66h handler (the show's thread).
    void Reset();
    void OpenOutput();
    // Takes the module file's bytes; returns 0 or kSoundErrorNotAModule.
    uint16_t LoadModule(const std::vector<uint8_t>& file_bytes);
    void Start();
    void Stop();
    void CloseOutput();
    uint8_t SetVolume(uint8_t volume_0_64);  // returns the previous volume

    bool Playing() const;
    bool ModuleLoaded() const;
    size_t ModuleBytes() const;  // the loaded module file's size, 0 without one
    // Why the last LoadModule refused its file; empty after one that loaded.
    std::string Refusal() const;
    int SampleRate() const { return sample_rate_hz_; }

    // Host side: fills `frames` interleaved stereo frames (2 * frames samples). Silence when not
    // playing. Safe to call from any thread.
    void Render(int16_t* interleaved, size_t frames);

  private:
    struct Module;  // libopenmpt state
    int sample_rate_hz_;
    mutable std::mutex mutex_;
    std::unique_ptr<Module> module_;
    bool output_open_ = false;
    bool playing_ = false;
    uint8_t volume_ = 64;
    std::string refusal_;
};

}  // namespace machine
