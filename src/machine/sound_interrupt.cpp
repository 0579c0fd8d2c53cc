// INT 66h: the sound driver's services as the player's code calls them, with the work each
// one does charged against the calling entry's step budget.
#include <cstdint>
#include <string>
#include <vector>

#include "machine/sound_driver.h"

namespace machine {

namespace {

// The sound driver's work is charged against the player call that asked for it, in steps
// worth about the same time spent interpreting (bench/player_call_bench.cpp measures both):
// kRequestSteps for every request, whatever it does and whether or not it succeeds (reading the
// name, looking it up, the system calls of an open that may fail); kListedEntrySteps for each
// directory entry read when the folder had to be listed; one step for every kDriverBytesPerStep
// bytes read or decoded; and kDecodeSteps for each decode, whose fixed part (libopenmpt walks
// the whole song to learn its length) outweighs the bytes for a module like the show's. So a
// player that loads its module over and over, or fails to, ends about as soon as one that
// spins in place, and the charge is the same on every machine.
constexpr uint64_t kRequestSteps = 300;      // a refused open: 3.6 us, an instruction 12 ns
constexpr uint64_t kListedEntrySteps = 120;  // 1.45 us a name, for 10,000 of them
constexpr uint64_t kDriverBytesPerStep = 4;
constexpr uint64_t kDecodeSteps = 250'000;
uint64_t ReadSteps(size_t bytes) {
    return bytes / kDriverBytesPerStep;
}
uint64_t DecodeSteps(size_t bytes) {
    return kDecodeSteps + bytes / kDriverBytesPerStep;
}

// The largest size as a person would say it: "16 MiB".
std::string Mebibytes(uint64_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

uint64_t SoundLoadSteps(size_t module_bytes) {
    return kRequestSteps + ReadSteps(module_bytes) + DecodeSteps(module_bytes);
}

bool SoundInterrupt(SoundDriver& sound, Registers& regs, SoundCall& call) {
    auto set_result = [&](uint16_t error) {
        if (error != 0) {
            regs.ax = error;
            regs.flags |= Registers::kCarry;
        } else {
            regs.flags &= uint16_t(~Registers::kCarry);
        }
    };
    call.charged_steps += kRequestSteps;
    switch (regs.ax >> 8) {
        case 0x00:
            sound.Reset();
            regs.ax = kSoundDriverVersion;
            set_result(0);
            return true;
        case 0x01:
            sound.OpenOutput();
            set_result(0);
            return true;
        case kSoundLoadFunction: {
            std::string name;
            for (uint16_t i = 0; i < 256; ++i) {
                uint8_t c = call.memory.Read8(regs.ds, uint16_t(regs.dx + i));
                if (c == 0) break;
                name.push_back(char(c));
            }
            std::vector<uint8_t> bytes;
            uint64_t file_bytes = 0;
            const uint64_t listed = call.files.EntriesListed();
            // One byte past the largest tells a module that is too large from one that fits.
            uint16_t error =
                call.files.ReadWhole(name, bytes, kLargestModuleBytes + 1, call.stop, &file_bytes);
            call.charged_steps += (call.files.EntriesListed() - listed) * kListedEntrySteps;
            call.charged_steps += ReadSteps(bytes.size());
            if (error == 0 && call.stop != nullptr && call.stop->load())
                error = kDosFileNotFound;  // the call ends now
            std::string why;
            if (error == 0 && bytes.size() > kLargestModuleBytes) {
                error = kSoundErrorTooLarge;
                why = "the module is " + std::to_string(file_bytes) +
                      " bytes; the sound driver takes modules of up to " +
                      Mebibytes(kLargestModuleBytes) + " (" + std::to_string(kLargestModuleBytes) +
                      " bytes)";
            }
            if (error == 0) {
                error = sound.LoadModule(bytes);
                call.charged_steps += DecodeSteps(bytes.size());
                if (error != 0) why = sound.Refusal();
            }
            if (why.empty() && error != 0) why = DosErrorText(error);
            set_result(error);
            if (error == 0) {
                call.module_problem.clear();
            } else {
                call.module_problem = name + ": " + why;
            }
            return true;
        }
        case 0x03:
            // Starting decodes the loaded module afresh.
            if (sound.ModuleLoaded()) call.charged_steps += DecodeSteps(sound.ModuleBytes());
            sound.Start();
            set_result(0);
            return true;
        case 0x04:
            sound.Stop();
            set_result(0);
            return true;
        case 0x05:
            sound.CloseOutput();
            set_result(0);
            return true;
        case 0x06: {
            uint8_t previous = sound.SetVolume(uint8_t(regs.ax & 0xFF));
            regs.ax = uint16_t((regs.ax & 0xFF00) | previous);
            set_result(0);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace machine
