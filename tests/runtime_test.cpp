// The run-time services: pending I/O errors, the report and its place, Ctrl-Break and the
// operating system's interrupt, the console's scrolling, the key poll, the heap.
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include "machine/machine.h"
#include "show/show.h"

namespace {

class RuntimeTest : public ::testing::Test {
  protected:
    // The clock and directory members are declared before pc, so they already exist when pc is
    // built from clock. The directory and host are attached before LoadProgramImage, so the first
    // program image already sees the test's files and output.
    explicit RuntimeTest(machine::MachineSettings settings = {}) : pc(clock, settings) {
        pc.GetFiles().SetDirectory(&directory);
        pc.SetHost(&host);
        LoadProgramImage();
    }

    // Keeps every byte the program sends to standard output, so a test can compare the whole error
    // report, "\r\n" included.
    struct StdoutHost : machine::Host {
        std::string text;
        void OnStdout(std::string_view bytes) override { text.append(bytes); }
    };

    // Runs `body` as the program after start-up; returns the exit code it ended with.
    template <typename F>
    int RunAsProgram(F body) {
        // A program only leaves through machine::ProgramExit, which carries the exit code. StartUp
        // runs first because the checks below depend on the console state it sets up.
        // EndProgram(0) ends a body that returns normally; one test shows it still yields 255 when
        // a break is pending.
        try {
            StartUp(pc);
            body();
            EndProgram(0);
        } catch (const machine::ProgramExit& e) {
            return e.code;
        }
    }

    machine::VirtualClock clock;
    machine::MemoryDirectory directory;
    StdoutHost host;
    machine::Machine pc;
};

// Trace: "first" goes on row 0 and "second" on row 1, so the report lands on row 2 and the cursor
// on row 3. The code 2 prints as three digits, "002", and the place prints as four hex digits on
// each side of the colon.
TEST_F(RuntimeTest, ReportNamesErrorAndPlaceAndEndsWithTheErrorNumber) {
    int code = RunAsProgram([] {
        ClearTextScreen();
        WriteTextLine("first");
        WriteTextLine("second");
        RunError(2, {0x0001, 0x00AB});
    });
    EXPECT_EQ(code, 2);
    EXPECT_EQ(host.text, "Runtime error 002 at 0001:00AB.\r\n");
    // Text mode: the report starts at the start of the row below the last console line.
    EXPECT_EQ(pc.GetText().RowText(2), "Runtime error 002 at 0001:00AB.");
    EXPECT_EQ(pc.GetText().CursorRow(), 3);
}

// In mode 13h a byte's offset is y * 320 + x, so the loops cover the 64 pixels of the top-left 8 x
// 8 cell. Requiring more than 8 lit pixels means a glyph is drawn there, not a stray line.
TEST_F(RuntimeTest, ReportOverGraphicsStartsAtTheTopLeft) {
    int code = RunAsProgram([] {
        WriteTextLine("text before graphics");
        BiosSetVideoMode(0x13);
        RunError(100, {0x0001, 0x0002});
    });
    EXPECT_EQ(code, 100);
    EXPECT_EQ(host.text, "Runtime error 100 at 0001:0002.\r\n");
    // The 8 x 8 "R" is drawn in the first character cell of the framebuffer.
    int lit = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) lit += pc.GetVga().Read(uint16_t(y * 320 + x)) != 0;
    EXPECT_GT(lit, 8);
}

// Each case reloads the program image, so no pending error or open file carries over from the case
// before.
TEST_F(RuntimeTest, PendingErrorRules) {
    directory.Put("SHORT.DAT", {1, 2, 3});
    struct Case {
        const char* name;
        std::function<void()> steps;
        int expected_code;
    };
    const Case cases[] = {
        {"a failure stays pending through a later success",
         [] {
             FileRecord missing, present;
             OpenForReading(missing, "NOPE.DAT", 1);
             // The lowercase name still opens the uppercase entry, and the pending 2 from the
             // missing file is what FatalIoCheck reports.
             OpenForReading(present, "short.dat", 1);
             EXPECT_TRUE(present.open);  // operations still run while an error is pending
             FatalIoCheck({1, 1});
         },
         2},
        {"a later failure replaces the pending one",
         [] {
             FileRecord missing, present;
             OpenForReading(missing, "NOPE.DAT", 1);
             OpenForReading(present, "SHORT.DAT", 1);
             uint8_t buffer[8];
             // Reading 8 bytes from the 3-byte file with no count pointer fails with 100, and that
             // replaces the pending 2.
             ReadBlock(present, buffer, 8, nullptr);
             FatalIoCheck({1, 1});
         },
         100},
        {"a short block read with its count taken is no error",
         [] {
             FileRecord present;
             OpenForReading(present, "SHORT.DAT", 1);
             uint8_t buffer[8];
             // got starts at 99, so the EXPECT shows ReadBlock wrote the real count, 3.
             uint16_t got = 99;
             ReadBlock(present, buffer, 8, &got);
             EXPECT_EQ(got, 3);
             FatalIoCheck({1, 1});
         },
         0},
        {"a record read past the end is error 100",
         [] {
             FileRecord present;
             OpenForReading(present, "SHORT.DAT", 1);
             uint8_t byte;
             // Three one-byte records fit in the file, so the fourth read runs past the end.
             for (int i = 0; i < 4; ++i) ReadRecord(present, &byte);
             FatalIoCheck({1, 1});
         },
         100},
        {"reading a file that never opened is error 103",
         [] {
             FileRecord never;
             uint8_t byte;
             ReadRecord(never, &byte);
             FatalIoCheck({1, 1});
         },
         103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadProgramImage();
        EXPECT_EQ(RunAsProgram(c.steps), c.expected_code);
    }
}

// fail_at 10 lets the first 10-byte read finish whole. The second read fails at once, stores 0 in
// its count and leaves the error pending, and the successful CloseFile does not clear it.
// FatalIoCheck then reports that critical error as 161.
TEST_F(RuntimeTest, FailedReadStoresZeroAndItsErrorSurfacesLater) {
    directory.Put("BAD.DAT", std::vector<uint8_t>(100, 7));
    directory["BAD.DAT"].fail_at = 10;
    directory["BAD.DAT"].fail_error = machine::kCriticalErrorBase + 0x0B;
    uint16_t first = 0, second = 99;
    int code = RunAsProgram([&] {
        FileRecord file;
        OpenForReading(file, "BAD.DAT", 1);
        uint8_t buffer[64];
        ReadBlock(file, buffer, 10, &first);   // up to the bad spot: fine
        ReadBlock(file, buffer, 10, &second);  // fails
        CloseFile(file);                       // succeeds, leaves the error pending
        FatalIoCheck({2, 3});
    });
    EXPECT_EQ(first, 10);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(code, 161);
    EXPECT_EQ(host.text, "Runtime error 161 at 0002:0003.\r\n");
}

// Names match without regard to case. Spaces past 79 characters are cut off, which leaves a
// missing name (2). A read-only entry opened this way gives 5. Any directory part, drive prefix or
// ".." gives 3, an empty name gives 2, and the entry's open_error kDriveNotReady surfaces as 152.
TEST_F(RuntimeTest, FileNamesAreMatchedAsDosMatchesThemAndStayInTheDirectory) {
    directory.Put("GrimVaul.001", {1});
    directory.Put("ro.dat", {1}, /*read_only=*/true);
    directory.Put("NOTREADY.DAT", {1});
    directory["NOTREADY.DAT"].open_error = machine::kDriveNotReady;
    const std::pair<std::string, int> cases[] = {
        {"grimvaul.001", 0},
        {"GRIMVAUL.001", 0},
        {"GRIMVAUL.001" + std::string(100, ' '), 2},  // cut to 79 characters, still not there
        {"ro.dat", 5},
        {"../grimvaul.001", 3},
        {"sub/grimvaul.001", 3},
        {"C:grimvaul.001", 3},
        {"..", 3},
        {"", 2},
        {"NOTREADY.DAT", 152},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        LoadProgramImage();
        EXPECT_EQ(RunAsProgram([&] {
                      FileRecord file;
                      OpenForReading(file, name, 1);
                      FatalIoCheck({1, 1});
                  }),
                  expected);
    }
}

// The break only sets a mark. WaitMs, KeyWaiting and a failed open all pass over it, and the next
// WriteTextLine prints its line and then ends the program. The "^C" goes on the following row, the
// keyboard buffer is emptied, and the exit code is 255. The error 2 left pending by the failed
// open is never reported.
TEST_F(RuntimeTest, BreakIsActedOnOnlyAfterTheNextConsoleLine) {
    bool reached_line = false;
    int code = RunAsProgram([&] {
        ClearTextScreen();
        pc.PressKey({'x', 0x2D});
        pc.PressCtrlBreak();
        WaitMs(500);  // waits, polls and file access never look at the mark
        EXPECT_TRUE(KeyWaiting());
        FileRecord file;
        OpenForReading(file, "NOPE", 1);
        reached_line = true;
        WriteTextLine("this line stays");
        ADD_FAILURE() << "the break should have ended the program";
    });
    EXPECT_TRUE(reached_line);
    EXPECT_EQ(code, 255);
    EXPECT_EQ(pc.GetText().RowText(0), "this line stays");
    EXPECT_EQ(pc.GetText().RowText(1), "^C");
    EXPECT_EQ(pc.GetText().CursorRow(), 2);
    EXPECT_EQ(pc.GetKeyboard().Count(), 0u);  // waiting keys are thrown away
    EXPECT_EQ(host.text, "");                 // and there is no error report
}

// Ending with code 0 while the break mark is set prints "^C" and turns the code into 255.
TEST_F(RuntimeTest, BreakPendingAtTheEndTurnsTheExitInto255) {
    int code = RunAsProgram([&] {
        ClearTextScreen();
        pc.PressCtrlBreak();
        EndProgram(0);
    });
    EXPECT_EQ(code, 255);
    EXPECT_EQ(pc.GetText().RowText(0), "^C");
}

// Unlike Ctrl-Break, the interrupt ends the program inside WaitMs(10000). The virtual clock
// therefore stays under 1 ms, nothing is printed, and the handler is removed on the way out.
TEST_F(RuntimeTest, OperatingSystemInterruptEndsAtOnceWith255) {
    uint64_t ended_at = 0;
    int code = RunAsProgram([&] {
        ClearTextScreen();
        pc.SignalInterrupt();
        WaitMs(10000);
        ADD_FAILURE() << "the interrupt should have ended the program";
    });
    ended_at = clock.NowUs();
    EXPECT_EQ(code, 255);
    EXPECT_LT(ended_at, 1000u);
    EXPECT_EQ(pc.GetText().RowText(0), "");
    EXPECT_FALSE(pc.InterruptHandlerInstalled());  // the vector is given back
}

// The attribute 9Eh is placed before start-up. The console takes it with the blink bit 80h
// cleared, giving 1Eh, and uses 1Eh for every cleared and scrolled cell.
TEST_F(RuntimeTest, ConsoleScrollsAtTheBottomRowInTheConsoleAttribute) {
    pc.GetText().SetCell(0, 0,
                         {pc.GetText().At(0, 0).ch, 0x9E});  // blink bit set: the console takes 1Eh
    int code = RunAsProgram([] {
        ClearTextScreen();
        for (int i = 1; i <= 30; ++i) WriteTextLine("line " + std::to_string(i));
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(pc.GetText().RowText(0), "line 7");
    EXPECT_EQ(pc.GetText().RowText(23), "line 30");
    EXPECT_EQ(pc.GetText().RowText(24), "");
    EXPECT_EQ(pc.GetText().At(24, 5).attr, 0x1E);
    EXPECT_EQ(pc.GetText().At(3, 70).attr, 0x1E);
    EXPECT_EQ(pc.GetText().CursorRow(), 24);
}

TEST_F(RuntimeTest, LongLineWrapsAndIsCutAt255Characters) {
    int code = RunAsProgram([] {
        ClearTextScreen();
        // 300 characters are cut to 255, which fill rows 0 to 2 and 15 cells of row 3. The cursor
        // ends on row 4.
        WriteTextLine(std::string(300, 'a'));
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(pc.GetText().RowText(0), std::string(80, 'a'));
    EXPECT_EQ(pc.GetText().RowText(3), std::string(15, 'a'));  // 255 = 3 x 80 + 15
    EXPECT_EQ(pc.GetText().CursorRow(), 4);
}

TEST_F(RuntimeTest, KeyPollNeverConsumes) {
    int code = RunAsProgram([&] {
        EXPECT_FALSE(KeyWaiting());
        pc.PressKey({'a', 0x1E});
        // Polling ten times, before and after a mode switch, leaves the one key in the buffer.
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(KeyWaiting());
        BiosSetVideoMode(0x13);
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(KeyWaiting());
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(pc.GetKeyboard().Count(), 1u);
}

TEST_F(RuntimeTest, StartUpLeavesGraphicsForTextModeAndTakesTheAttributeAtTheCursor) {
    // The machine starts in mode 13h with attribute ACh at the cursor. Start-up switches to mode
    // 3, which clears the screen in 07h, so the console takes 07h rather than ACh.
    pc.SetVideoMode(0x13);
    pc.GetText().SetCursor(4, 10);
    pc.GetText().SetCell(4, 10, {pc.GetText().At(4, 10).ch, 0xAC});
    int code = RunAsProgram([&] {
        EXPECT_EQ(pc.GetVga().Mode(), 3);
        ClearTextScreen();
        WriteTextLine("x");
    });
    EXPECT_EQ(code, 0);
    // Mode 3 cleared the screen in 07h, so that is the attribute at the cursor.
    EXPECT_EQ(pc.GetText().At(0, 0).attr, 0x07);
}

TEST_F(RuntimeTest, WaitMsTakesItsTimeAndZeroReturnsAtOnce) {
    int code = RunAsProgram([] {
        WaitMs(0);
        WaitMs(1234);
    });
    EXPECT_EQ(code, 0);
    // The virtual clock moves only by the waits: 0 ms adds nothing and 1234 ms adds exactly
    // 1,234,000 µs.
    EXPECT_EQ(clock.NowUs(), 1234000u);
}

class SmallHeapTest : public RuntimeTest {
  protected:
    // One byte short of the 40000-byte block the test asks for.
    SmallHeapTest() : RuntimeTest({.heap_bytes = 39999}) {}
};

TEST_F(SmallHeapTest, HeapTooSmallIs203) {
    EXPECT_EQ(RunAsProgram([] { AllocateBlock(40000, {2, 1}); }), 203);
    EXPECT_EQ(host.text, "Runtime error 203 at 0002:0001.\r\n");
}

// Freeing the block lets the same 40000 bytes be allocated again at kHeapSegment. After a reload,
// freeing one segment off from that start gives 204.
TEST_F(RuntimeTest, HeapGivesOneBlockAtOffsetZeroAndRefusesABadFree) {
    uint16_t segment = 0;
    EXPECT_EQ(RunAsProgram([&] {
                  segment = AllocateBlock(40000, {2, 1});
                  FreeBlock(segment, 40000, {2, 4});
                  segment = AllocateBlock(40000, {2, 1});
              }),
              0);
    EXPECT_EQ(segment, machine::kHeapSegment);
    LoadProgramImage();
    EXPECT_EQ(RunAsProgram([&] { FreeBlock(uint16_t(segment + 1), 40000, {2, 4}); }), 204);
}

}  // namespace
