/*
 * Builds the show's data files once and hands them to tests, either as real files in a fresh
 * temporary folder or in a ShowRun's in-memory directory. A ShowRun makes its machine from its own
 * clock and registers itself as both the machine's host and its observer. At each refresh the
 * scripted space key, Ctrl-Break and interrupt are each delivered once, as soon as the machine's
 * time reaches theirs. Every observer callback appends an Event in arrival order, which Of and the
 * test read back afterwards.
 */
#include "support/show_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "assets/assets.h"
#include "host/common/run.h"

namespace testing_support {

// The function-local static is built on the first call only, and every later call returns that
// same vector, so the assets are composed at most once per test program.
const std::vector<uint8_t>& FirstPicture() {
    static const std::vector<uint8_t> bytes = assets::MakeFirstPicture();
    return bytes;
}
const std::vector<uint8_t>& SecondPicture() {
    static const std::vector<uint8_t> bytes = assets::MakeSecondPicture();
    return bytes;
}
const std::vector<uint8_t>& PlayerFile() {
    static const std::vector<uint8_t> bytes =
        assets::PackPlayer(assets::PlayerEntries(), assets::PlayerCodeImage());
    return bytes;
}
const std::vector<uint8_t>& ModuleFile() {
    static const std::vector<uint8_t> bytes = assets::ComposeModule();
    return bytes;
}

std::string MakeDataDirectory(const std::string& tag, bool with_module, bool with_first_picture) {
    // The counter keeps folders from repeated calls in one process apart, and the process id keeps
    // parallel test processes apart.
    static int made = 0;
    std::string dir = ::testing::TempDir() + "dentro_" + tag + "_" + std::to_string(::getpid()) +
                      "_" + std::to_string(++made);
    ::mkdir(dir.c_str(), 0755);
    auto put = [&](const char* name, const std::vector<uint8_t>& bytes) {
        // Truncating means a name that already exists is overwritten, not appended to.
        std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    // The second picture and the player are always written; only the first picture and the module
    // can be left out.
    if (with_first_picture) put(assets::kFirstPictureFile, FirstPicture());
    put(assets::kSecondPictureFile, SecondPicture());
    put(assets::kPlayerFile, PlayerFile());
    if (with_module) put(assets::kModuleFile, ModuleFile());
    return dir;
}

ShowRun::ShowRun(machine::MachineSettings settings)
    : pc(std::make_unique<machine::Machine>(clock, settings)) {
    pc->GetFiles().SetDirectory(&directory);
    pc->SetHost(this);
    pc->SetObserver(this);
}

void ShowRun::AddDataFiles() {
    directory.Put(assets::kFirstPictureFile, FirstPicture());
    directory.Put(assets::kSecondPictureFile, SecondPicture());
    directory.Put(assets::kPlayerFile, PlayerFile());
    directory.Put(assets::kModuleFile, ModuleFile());
}

int ShowRun::Run() {
    if (key_first) {
        // The space bar, with scan code 39h, is queued before the show starts; clearing key_at_ms
        // stops OnRefresh from pressing it a second time.
        pc->PressKey({' ', 0x39});
        key_at_ms.reset();  // that was the key
    }
    return host::RunShowOn(*pc);
}

void ShowRun::OnRefresh(machine::Machine& m) {
    // The machine's time is in microseconds, and the scripted times are in milliseconds.
    uint64_t now_ms = m.NowUs() / 1000;
    // An unset time never fires, and the sent flag makes a time that has passed fire only on the
    // first refresh that sees it.
    if (key_at_ms && !key_sent_ && now_ms >= *key_at_ms) {
        key_sent_ = true;
        m.PressKey({' ', 0x39});
    }
    if (break_at_ms && !break_sent_ && now_ms >= *break_at_ms) {
        break_sent_ = true;
        m.PressCtrlBreak();
    }
    if (interrupt_at_ms && !interrupt_sent_ && now_ms >= *interrupt_at_ms) {
        interrupt_sent_ = true;
        m.SignalInterrupt();
    }
    if (on_refresh) on_refresh(m);
}

Event& ShowRun::Add(uint64_t t, const char* kind) {
    events.push_back(Event{});
    events.back().t_us = t;
    events.back().kind = kind;
    return events.back();
}

void ShowRun::OnLine(uint64_t t, int row, const std::string& text) {
    Event& e = Add(t, "line");
    // The observer counts rows from 0, and the Event stores them from 1.
    e.row = row + 1;
    e.text = text;
}

void ShowRun::OnDac(uint64_t t, int index, machine::DacColor c) {
    Event& e = Add(t, "dac");
    e.index = index;
    e.color = c;
}

void ShowRun::OnPaletteRun(uint64_t t, int first, int count) {
    Event& e = Add(t, "palette");
    e.index = first;
    e.count = count;
}

void ShowRun::OnPlayer(uint64_t t, int entry, bool called, int error) {
    Event& e = Add(t, "player");
    e.entry = entry;
    e.called = called;
    e.error = error;
}

void ShowRun::OnPlayerFault(uint64_t t, int entry, const std::string& what) {
    Event& e = Add(t, "fault");
    e.entry = entry;
    e.text = what;
}

// Returns copies of the matching events, in the order they were recorded.
std::vector<Event> ShowRun::Of(const std::string& kind) const {
    std::vector<Event> out;
    for (const Event& e : events) {
        if (e.kind == kind) out.push_back(e);
    }
    return out;
}

std::vector<std::string> ShowRun::ScreenRows() const {
    std::vector<std::string> rows;
    for (int r = 0; r < machine::kTextRows; ++r) rows.push_back(pc->GetText().RowText(r));
    return rows;
}

}  // namespace testing_support
