// INT 66h: the sound driver's services as the player's code calls them, with the work each
// one does charged against the calling entry's step budget.
#include <string>
#include <vector>

#include "machine/sound_driver.h"

namespace machine {

namespace {

// The sound driver's work is charged against the player call that asked for it, in steps
// worth about the same time spent interpreting (bench/player_call_bench.cpp measures both):
// one step for every kDriverBytesPerStep bytes read or decoded, and kDecodeSteps for each
// decode, whose fixed part (libopenmpt walks the whole song to learn its length) outweighs the
// bytes for a module like the show's. So a player that loads its module over and over ends
// about as soon as one that spins in place, and the charge is the same on every machine.
constexpr uint64_t kDriverBytesPerStep = 4;
constexpr uint64_t kDecodeSteps = 250'000;
uint64_t ReadSteps(size_t bytes) {
    return 1 + bytes / kDriverBytesPerStep;
}
uint64_t DecodeSteps(size_t bytes) {
    return kDecodeSteps + bytes / kDriverBytesPerStep;
}
}  // namespace

bool SoundInterrupt(SoundDriver& sound, Registers& regs, SoundCall& call) {
    auto set_result = [&](uint16_t error) {
        if (error != 0) {
            regs.ax = error;
            regs.flags |= Registers::kCarry;
        } else {
            regs.flags &= uint16_t(~Registers::kCarry);
        }
    };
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
        case 0x02: {
            std::string name;
            for (uint16_t i = 0; i < 256; ++i) {
                uint8_t c = call.memory.Read8(regs.ds, uint16_t(regs.dx + i));
                if (c == 0) break;
                name.push_back(char(c));
            }
            std::vector<uint8_t> bytes;
            uint16_t error = call.files.ReadWhole(name, bytes, kLargestModuleBytes, call.stop);
            call.charged_steps += ReadSteps(bytes.size());
            if (error == 0 && call.stop != nullptr && call.stop->load())
                error = kDosFileNotFound;  // the call ends now
            if (error == 0) {
                error = sound.LoadModule(bytes);
                call.charged_steps += DecodeSteps(bytes.size());
            }
            set_result(error);
            if (error == 0) {
                call.module_problem.clear();
            } else {
                call.module_problem =
                    name + ": " +
                    (error == kSoundErrorNotAModule ? sound.Refusal() : DosErrorText(error));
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
