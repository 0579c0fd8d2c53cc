// Run-time services. Module state: the machine the program runs on, the console attribute,
// the pending I/O error, and whether start-up has taken over the interrupt.
#include "runtime/runtime.h"

#include <string>
#include <vector>

#include "machine/machine.h"
#include "runtime/show_guard.h"

namespace {

machine::Machine* Pc = nullptr;
uint8_t TextAttr = 0x07;
uint16_t IoError = 0;
bool VectorsTaken = false;

// Below RunShow, StartMusic and a player call's own frame: where a player entry's stack starts.
constexpr uint16_t kPlayerCallStackPointer = machine::kStackBytes - 48;

constexpr size_t kMaxLineLength = 255;

void SetIoError(uint16_t error) {
    if (error != 0) IoError = error;
}

// The console's end: a Ctrl-Break marked since the last look ends the program here, after
// the keys waiting are thrown away and "^C" is shown.
void ActOnBreak() {
    if (!Pc->TakeBreak()) return;
    Pc->GetKeyboard().DiscardAll();
    Pc->ConsoleWrite("^C\r\n", TextAttr);
    EndProgram(255);
}

std::string ThreeDigits(uint16_t n) {
    std::string s = std::to_string(n % 1000);
    return std::string(3 - s.size(), '0') + s;
}

std::string FourHex(uint16_t n) {
    const char* digits = "0123456789ABCDEF";
    std::string s;
    for (int shift = 12; shift >= 0; shift -= 4) s.push_back(digits[(n >> shift) & 0xF]);
    return s;
}

// Closes the console (acting on a pending break) and gives back the interrupt.
void CloseConsoleAndVectors() {
    ActOnBreak();
    if (VectorsTaken) {
        Pc->RestoreInterruptHandler();
        VectorsTaken = false;
    }
}

}  // namespace

void ResetRuntimeData() {
    Pc = nullptr;
    TextAttr = 0x07;
    IoError = 0;
    VectorsTaken = false;
}

void StartUp(machine::Machine& pc) {
    Pc = &pc;
    uint8_t mode = Pc->GetVga().Mode();
    if (!(mode <= 3 || mode == 7)) Pc->SetVideoMode(3);
    const machine::TextScreen& screen = Pc->GetText();
    TextAttr = screen.At(screen.CursorRow(), screen.CursorColumn()).attr & 0x7F;
    // Our machine's clock counts microseconds itself, so WaitMs needs no loop calibration.
    Pc->InstallInterruptHandler([] { EndProgram(255); });
    VectorsTaken = true;
}

void ClearTextScreen() {
    Pc->GetText().Clear(TextAttr);
    Pc->ConsoleWrite("", TextAttr);
}

void WriteTextLine(const std::string& text) {
    std::string line = text.substr(0, kMaxLineLength);
    line += "\r\n";
    Pc->ConsoleWrite(line, TextAttr);
    ActOnBreak();
}

void WaitMs(uint16_t ms) {
    Pc->WaitMs(ms);
}

bool KeyWaiting() {
    return Pc->KeyWaiting();
}

// --- files ------------------------------------------------------------------------------------

void OpenForReading(FileRecord& file, const std::string& name, uint16_t record_size) {
    Pc->CheckInterrupt();
    file.open = false;
    file.record_size = record_size == 0 ? 1 : record_size;
    uint16_t handle = 0;
    uint16_t error = Pc->GetFiles().Open(name.substr(0, machine::DosFiles::kMaxNameLength), handle);
    SetIoError(error);
    if (error == 0) {
        file.handle = handle;
        file.open = true;
    }
}

namespace {

// Reads up to `bytes` bytes into buffer. Returns 0 or the error of a failed read.
uint16_t ReadBytes(FileRecord& file, uint8_t* buffer, size_t bytes, size_t& got) {
    Pc->CheckInterrupt();
    got = 0;
    if (!file.open) return kErrorFileNotOpen;
    return Pc->GetFiles().Read(file.handle, buffer, bytes, got);
}

// A block read's outcome: a failed read leaves its error pending and counts 0; a short read
// is error 100 unless the caller takes the count.
uint16_t FinishBlockRead(uint16_t error, size_t got, size_t want, uint16_t record_size,
                         uint16_t* count_read) {
    if (error != 0) got = 0;
    SetIoError(error);
    if (count_read != nullptr) {
        *count_read = uint16_t(got / record_size);
    } else if (error == 0 && got < want) {
        SetIoError(machine::kDiskReadError);
    }
    return uint16_t(got / record_size);
}

}  // namespace

void ReadRecord(FileRecord& file, uint8_t* record) {
    size_t got = 0;
    uint16_t error = ReadBytes(file, record, file.record_size, got);
    FinishBlockRead(error, got, file.record_size, file.record_size, nullptr);
}

void ReadBlock(FileRecord& file, uint8_t* buffer, uint16_t count, uint16_t* count_read) {
    const size_t want = size_t(count) * file.record_size;
    size_t got = 0;
    uint16_t error = ReadBytes(file, buffer, want, got);
    FinishBlockRead(error, got, want, file.record_size, count_read);
}

void ReadBlockFar(FileRecord& file, uint16_t segment, uint16_t offset, uint16_t count,
                  uint16_t* count_read) {
    const size_t want = size_t(count) * file.record_size;
    std::vector<uint8_t> buffer(want);
    size_t got = 0;
    uint16_t error = ReadBytes(file, buffer.data(), want, got);
    uint16_t records = FinishBlockRead(error, got, want, file.record_size, count_read);
    for (size_t i = 0; i < size_t(records) * file.record_size; ++i) {
        Pc->GetMemory().Write8(segment, uint16_t(offset + i), buffer[i]);
    }
}

void CloseFile(FileRecord& file) {
    Pc->CheckInterrupt();
    if (!file.open) {
        SetIoError(kErrorFileNotOpen);
        return;
    }
    SetIoError(Pc->GetFiles().Close(file.handle));
    file.open = false;
}

void FatalIoCheck(CheckSite site) {
    if (IoError != 0) RunError(IoError, site);
}

// --- heap -------------------------------------------------------------------------------------

uint16_t AllocateBlock(uint32_t bytes, CheckSite site) {
    uint16_t segment = 0;
    if (!Pc->AllocateHeap(bytes, segment)) RunError(kErrorHeapOverflow, site);
    return segment;
}

void FreeBlock(uint16_t segment, uint32_t bytes, CheckSite site) {
    if (!Pc->FreeHeap(segment, bytes)) RunError(kErrorInvalidPointer, site);
}

// --- the end ----------------------------------------------------------------------------------

void EndProgram(int code) {
    CloseConsoleAndVectors();
    Pc->Exit(code & 0xFF);
}

void RunError(uint16_t error, CheckSite site) {
    CloseConsoleAndVectors();
    Pc->WriteStdout("Runtime error " + ThreeDigits(error) + " at " + FourHex(site.module) + ":" +
                    FourHex(site.check) + ".\r\n");
    Pc->Exit(error & 0xFF);
}

// --- the PC -----------------------------------------------------------------------------------

void OutPortByte(uint16_t port, uint8_t value) {
    Pc->PortWrite(port, value);
}
uint8_t* GraphicsMemory() {
    return Pc->GetVga().Segment();
}
void BiosSetVideoMode(uint8_t mode) {
    Pc->SetVideoMode(mode);
}
uint16_t DataSegment() {
    return machine::kDataSegment;
}
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    Pc->GetMemory().Write8(segment, offset, value);
}
uint16_t PeekWord(uint16_t segment, uint16_t offset) {
    return Pc->GetMemory().Read16(segment, offset);
}
void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    Pc->GetMemory().Write16(segment, offset, value);
}

bool CallFar(int entry, uint16_t segment, uint16_t offset, machine::Registers& regs) {
    regs.ds = machine::kDataSegment;
    regs.ss = machine::kStackSegment;
    regs.sp = kPlayerCallStackPointer;
    return Pc->CallPlayer(entry, segment, offset, regs).ok();
}

void NotePlayerCall(int entry, bool called, int error) {
    Pc->NotePlayerCall(entry, called, error);
}
