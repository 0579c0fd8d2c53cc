// The run-time services under the show: the console on the text screen, the millisecond wait,
// the key poll, checked file access with the fatal error report, the heap block, and the end
// of the program. They reach the PC only through the machine bound at start-up.
//
// File errors are not returned: a failed operation leaves its error number pending (a later
// failure replaces it, a later success leaves it) and FatalIoCheck ends the program with the
// run-time error report when one is pending.
//
// The report reads "Runtime error NNN at MMMM:SSSS." where NNN is the error number in three
// decimal digits and MMMM:SSSS names the check that failed: the module's number and the
// check's number within it, in hexadecimal. The numbers are fixed (they don't move when code
// is edited), so a report from any build points at the same check:
//
//   module 0001 pictures      0001 open grimvaul.001   0002 read grimvaul.001
//                             0003 open grimvaul.002   0004 read grimvaul.002
//   module 0002 player        0001 allocate the player block
//                             0002 open the player code file
//                             0003 close the player code file (reports any read error)
//                             0004 free the player block
#pragma once

#include <cstdint>
#include <string>

namespace machine {
class Machine;
struct Registers;
struct CallResult;
}  // namespace machine

struct CheckSite {
    uint16_t module;
    uint16_t check;
};

// A file of the run-time: a DOS handle and the record size it was opened with.
struct FileRecord {
    uint16_t handle = 0;
    uint16_t record_size = 1;
    bool open = false;
};

// Error numbers of the run-time that are its own, not DOS's.
constexpr uint16_t kErrorFileNotOpen = 103;
constexpr uint16_t kErrorHeapOverflow = 203;
constexpr uint16_t kErrorInvalidPointer = 204;

// The program image as DOS loads it: every module-level variable of the runtime back at its
// initial value. (Each module of the show has such a routine; LoadProgramImage calls them.)
void ResetRuntimeData();

// Start-up: binds the console to the machine's screen (text mode ensured), takes the console
// attribute from the cell at the cursor, and takes over the operating system's interrupt.
void StartUp(machine::Machine& pc);

void ClearTextScreen();
void WriteTextLine(const std::string& text);
void WaitMs(uint16_t ms);
bool KeyWaiting();

void OpenForReading(FileRecord& file, const std::string& name, uint16_t record_size);
void ReadRecord(FileRecord& file, uint8_t* record);
// Reads up to `count` records. With count_read given, a short read is no error and the count
// read is stored there (0 after a failed read); without it a short read is error 100.
void ReadBlock(FileRecord& file, uint8_t* buffer, uint16_t count, uint16_t* count_read);
// The same, into conventional memory at segment:offset.
void ReadBlockFar(FileRecord& file, uint16_t segment, uint16_t offset, uint16_t count,
                  uint16_t* count_read);
void CloseFile(FileRecord& file);
void FatalIoCheck(CheckSite site);

// The heap: a block from it, as a paragraph-aligned segment with the block at offset 0.
uint16_t AllocateBlock(uint32_t bytes, CheckSite site);
void FreeBlock(uint16_t segment, uint32_t bytes, CheckSite site);

[[noreturn]] void EndProgram(int code);
[[noreturn]] void RunError(uint16_t error, CheckSite site);

// --- the PC as the show's lower layers reach it ---
void OutPortByte(uint16_t port, uint8_t value);
// Segment A000h: 65536 bytes, the visible 320 x 200 in its first 64000.
uint8_t* GraphicsMemory();
void BiosSetVideoMode(uint8_t mode);
uint16_t DataSegment();
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value);
uint16_t PeekWord(uint16_t segment, uint16_t offset);
void PokeWord(uint16_t segment, uint16_t offset, uint16_t value);
// A far call into loaded code; the CPU state before and after is in regs.
bool CallFar(int entry, uint16_t segment, uint16_t offset, machine::Registers& regs);
void NotePlayerCall(int entry, bool called, int error);
