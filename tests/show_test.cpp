// The show's order from start-up to exit, its text screens, and its early ends.
#include <gtest/gtest.h>

#include "support/show_run.h"

namespace {

using testing_support::Event;
using testing_support::ShowRun;

const std::vector<std::string> kCredits = {
    "",
    "Dentro for Grimvault BBS",
    "",
    "Code & Music By Kael V.",
    "MOD Player by Tinmoth of The Loomcrafters (Jorn Halvaker)",
    "Postcard on the Way!",
    "",
};

const std::vector<std::string> kClosing = {
    "Grimvault That is . . .",
    "",
    "Grimvault BBS (555)555.0193",
    "",
    "DEMOS/MUSIC/GIFS/GUITAR TAB/UNDGFUN",
    "",
};

// A compact picture of the run: one word an event, in order, with runs of frames, palette
// and dac writes folded, so the order of the show can be compared as a whole.
std::vector<std::string> Outline(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) {
        std::string word;
        if (e.kind == "line")
            word = "line" + std::to_string(e.row);
        else if (e.kind == "mode")
            word = "mode" + std::to_string(e.mode);
        else if (e.kind == "player")
            word = "player" + std::to_string(e.entry) + (e.called ? "" : "-skipped");
        else if (e.kind == "exit")
            word = "exit" + std::to_string(e.code);
        else if (e.kind == "dac")
            word = "dac" + std::to_string(e.index);
        else
            word = e.kind;
        if (!out.empty() && out.back() == word && (e.kind == "frame" || e.kind == "dac")) continue;
        out.push_back(word);
    }
    return out;
}

TEST(Show, RunsEveryStepInOrderAndEndsWithZero) {
    ShowRun run;
    run.AddDataFiles();
    run.key_at_ms = 3000;
    EXPECT_EQ(run.Run(), 0);
    const std::vector<std::string> expected = {
        "line1",   "line2",   "line3",   "line4",   "line5",  "line6",   "line7",
        "player0", "player1", "player2", "player3", "mode19", "palette", "frame",
        "key",     "dac7",    "dac249",  "mode3",   "line1",  "line2",   "line3",
        "line4",   "line5",   "player4", "player5", "line6",  "exit0"};
    EXPECT_EQ(Outline(run.events), expected);
    // Every line on the rows given, and the closing text left on the screen.
    auto lines = run.Of("line");
    ASSERT_EQ(lines.size(), kCredits.size() + kClosing.size());
    for (size_t i = 0; i < kCredits.size(); ++i) EXPECT_EQ(lines[i].text, kCredits[i]);
    for (size_t i = 0; i < kClosing.size(); ++i) {
        EXPECT_EQ(lines[kCredits.size() + i].text, kClosing[i]);
        EXPECT_EQ(run.ScreenRows()[i], kClosing[i]);
    }
    EXPECT_EQ(run.pc->GetText().CursorRow(), 6);  // the start of row 7
    EXPECT_EQ(run.pc->GetText().CursorColumn(), 0);
    EXPECT_EQ(run.pc->GetKeyboard().Count(), 1u);  // the key is left for whoever reads next
}

TEST(Show, CreditsGoStraightToGraphicsAndTheMusicStopsBeforeTheLastLine) {
    ShowRun run;
    run.AddDataFiles();
    run.key_first = true;
    EXPECT_EQ(run.Run(), 0);
    auto lines = run.Of("line");
    auto modes = run.Of("mode");
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].t_us, lines[6].t_us);  // no pause after the credits
    EXPECT_FALSE(run.pc->GetSound().Playing());
    // Pictures: 64 + 64 steps of 50 ms and a 1000 ms hold, 1000 ms, 128 steps of 100 ms.
    EXPECT_EQ(modes[1].t_us - run.Of("frame")[0].t_us,
              (128u * 50 + 1000 + 1000 + 128 * 100) * 1000);
}

TEST(Show, MissingModuleEndsAfterTheCreditsWithTheMessageAndZero) {
    ShowRun run;
    run.AddDataFiles();
    run.directory.Remove("GRIMVaul.004");
    EXPECT_EQ(run.Run(), 0);
    auto rows = run.ScreenRows();
    for (size_t i = 0; i < kCredits.size(); ++i) EXPECT_EQ(rows[i], kCredits[i]);
    EXPECT_EQ(rows[7], "");
    EXPECT_EQ(rows[8], "");
    EXPECT_EQ(rows[9], "Music is Missing! What dick left it out?");
    EXPECT_EQ(rows[10], "");
    EXPECT_EQ(run.pc->GetText().CursorRow(), 11);
    EXPECT_TRUE(run.Of("mode").empty());  // graphics never entered
    std::vector<std::string> players;
    for (const Event& e : run.Of("player")) players.push_back(std::to_string(e.entry));
    EXPECT_EQ(players, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_NE(run.Of("player")[2].error, 0);
}

TEST(Show, HeapTooSmallEndsWith203AfterTheCreditsBeforeThePlayerFileIsOpened) {
    ShowRun run({.heap_bytes = 39999});
    run.AddDataFiles();
    EXPECT_EQ(run.Run(), 203);
    EXPECT_EQ(run.stdout_text, "Runtime error 203 at 0002:0001.\r\n");
    EXPECT_EQ(run.ScreenRows()[1], "Dentro for Grimvault BBS");
    EXPECT_EQ(run.ScreenRows()[7], "Runtime error 203 at 0002:0001.");
    EXPECT_EQ(run.directory.ReadCount("GRIMVAUL.003"), 0);
    EXPECT_TRUE(run.Of("mode").empty());
}

TEST(Show, CtrlBreakDuringGraphicsEndsAfterTheFirstClosingLine) {
    ShowRun run;
    run.AddDataFiles();
    run.key_at_ms = 2000;
    run.break_at_ms = 1000;
    EXPECT_EQ(run.Run(), 255);
    auto rows = run.ScreenRows();
    EXPECT_EQ(rows[0], "Grimvault That is . . .");
    EXPECT_EQ(rows[1], "^C");
    EXPECT_EQ(run.pc->GetKeyboard().Count(), 0u);  // the plasma's key went with the break
    // StopMusic never ran on this path.
    for (const Event& e : run.Of("player")) EXPECT_LT(e.entry, 4);
}

TEST(Show, OperatingSystemInterruptEndsAtOnce) {
    ShowRun run;
    run.AddDataFiles();
    run.key_at_ms = 10000;
    run.interrupt_at_ms = 1500;
    EXPECT_EQ(run.Run(), 255);
    EXPECT_LT(run.clock.NowUs(), 1600000u);
    EXPECT_TRUE(run.Of("line").size() == kCredits.size());
}

}  // namespace
