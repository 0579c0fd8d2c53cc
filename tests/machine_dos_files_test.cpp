// DOS names looked up in the machine's index of a directory: read once, read again when the
// directory changes, and matched as DOS matches them.
#include <gtest/gtest.h>

#include <string>

#include "machine/dos_files.h"

namespace machine {
namespace {

TEST(DosFilesIndex, ReadOnceAndAgainOnlyWhenTheDirectoryChanges) {
    MemoryDirectory directory;
    DosFiles files;
    files.SetDirectory(&directory);
    // Music.Mod and music.mod differ only in case, so a lookup by exact name must pick the
    // matching one, and a lookup in any other case gets the one listed first, Music.Mod here.
    directory.Put("Music.Mod", {1});
    directory.Put("music.mod", {2});
    directory.Put("PICTURE.001", {3});
    // Each step changes the directory, resolves one name, and checks the DOS error, the entry
    // found (empty when not found) and the running total of listings.
    const struct {
        const char* what;
        void (*change)(MemoryDirectory&);
        const char* name;
        uint16_t error;
        const char* entry;
        int lists;  // listings so far
    } steps[] = {
        {"exact name", [](MemoryDirectory&) {}, "music.mod", kDosOk, "music.mod", 1},
        {"other case, first listed", [](MemoryDirectory&) {}, "MUSIC.MOD", kDosOk, "Music.Mod", 1},
        {"folded", [](MemoryDirectory&) {}, "picture.001", kDosOk, "PICTURE.001", 1},
        {"missing", [](MemoryDirectory&) {}, "nothing", kDosFileNotFound, "", 1},
        {"put after the first lookup", [](MemoryDirectory& d) { d.Put("NEW.DAT", {4}); }, "new.dat",
         kDosOk, "NEW.DAT", 2},
        {"removed", [](MemoryDirectory& d) { d.Remove("PICTURE.001"); }, "picture.001",
         kDosFileNotFound, "", 3},
        {"no change, no listing", [](MemoryDirectory&) {}, "NEW.DAT", kDosOk, "NEW.DAT", 3},
    };
    // All steps share one directory and one DosFiles, so each sees the listing left by earlier
    // steps: steps two to four reuse the first listing, the Put and the Remove force listings two
    // and three, and the last step, with no change, stays at three.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(directory);
        // A fresh string for each step, so a not-found step must leave it empty.
        std::string entry;
        EXPECT_EQ(files.Resolve(step.name, entry), step.error);
        EXPECT_EQ(entry, step.entry);
        EXPECT_EQ(directory.ListCount(), step.lists);
    }
}

}  // namespace
}  // namespace machine
