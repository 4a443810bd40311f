// The catalogue beside an archive (archive/catalogue.h): its bytes as
// docs/backup.md describes them, what a full and an incremental backup
// list, and lines that are not what the format puts there.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/catalogue.h"
#include "stowpak/backup.h"
#include "stowpak/exception.h"
#include "support/temp_dir.h"

using namespace stowpak;
using namespace stowpak::testing;

namespace {

// The catalogue's text with its start time taken out, which no two runs share.
std::string WithoutStart(std::string text) {
    // The eight characters of "started " stay and the rest of that line becomes T, so "started
    // 12.000000001" turns into "started T". The first match counts, so a title used here must not
    // contain that word and a space.
    const std::size_t at = text.find("started ");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at + 8, text.find('\n', at) - at - 8, "T");
    return text;
}

// Runs one backup with a catalogue beside it. False means the backup was cancelled, and then
// nothing is committed; an exception from the backup goes on to the calling test.
bool Backup(const std::string& archive, const std::vector<std::string>& names, bool incremental,
            const std::string& title) {
    TStowpak stowpak;
    stowpak.SetBackupTitle(title);
    if (incremental) stowpak.SetBackupMode(bmIncremental);
    stowpak.SetSetArchiveFlag(true);
    stowpak.SetSafeReplace(true);
    // Made before the backup starts, because it must be in place while the run goes on; Commit
    // follows only once Backup has returned true. Declared after stowpak, it is also destroyed
    // before it.
    BackupCatalogue catalogue(stowpak, *Env::Default(), archive, true);
    if (!stowpak.Backup(names, archive)) return false;
    const std::string problem = catalogue.Commit();
    EXPECT_EQ(problem, "");
    return true;
}

TEST(Catalogue, WhatAFullAndAnIncrementalBackupFound) {
    TempDir dir;
    const std::string src = dir / "src";
    std::filesystem::create_directories(src + "/sub");
    WriteFile(src + "/a", "aaa");
    WriteFile(src + "/sub/b", "bb");
    // A newline in a name would split its catalogue line in two. Such a line starts with a
    // backslash instead, and the newline is written as backslash and n.
    WriteFile(src + "/new\nline", "n");
    // Fixed times let the expected text below spell them out.
    for (const char* name : {"/a", "/sub/b", "/new\nline"}) SetMTime(src + name, 1262347200);
    const std::vector<std::string> names = {src + "/a", src + "/sub/b", src + "/new\nline"};

    ASSERT_TRUE(Backup(dir / "full.bck", names, false, "Sunday"));
    EXPECT_EQ(WithoutStart(ReadFile(dir / "full.bck.files")),
              "stowpak catalogue 1\nkind full\ntitle Sunday\nstarted T\n"
              "S 3 1262347200 " +
                  src +
                  "/a\n"
                  "S 2 1262347200 " +
                  src +
                  "/sub/b\n"
                  "\\S 1 1262347200 " +
                  src + "/new\\nline\n");

    // Both size and time change: "changed" has 7 bytes where "bb" had 2, so the second catalogue
    // must show new values for this file alone.
    WriteFile(src + "/sub/b", "changed");
    SetMTime(src + "/sub/b", 1262350000);
    ASSERT_TRUE(Backup(dir / "mon.bck", names, true, "two\nlines"));
    // Files the incremental run left out are still listed, with "-" in place of "S" and their size
    // and time. The title is escaped in the same way as a name.
    EXPECT_EQ(WithoutStart(ReadFile(dir / "mon.bck.files")),
              "stowpak catalogue 1\nkind incremental\n\\title two\\nlines\nstarted T\n"
              "- 3 1262347200 " +
                  src +
                  "/a\n"
                  "S 7 1262350000 " +
                  src +
                  "/sub/b\n"
                  "\\- 1 1262347200 " +
                  src + "/new\\nline\n");

    const Catalogue full = ReadCatalogue(*Env::Default(), dir / "full.bck.files");
    // This reader takes the archive's name and finds the catalogue itself; ReadCatalogue takes the
    // catalogue's own path.
    const std::optional<Catalogue> mon = ReadArchiveCatalogue(*Env::Default(), dir / "mon.bck");
    ASSERT_TRUE(mon);
    EXPECT_FALSE(full.Incremental);
    EXPECT_TRUE(mon->Incremental);
    EXPECT_EQ(mon->Title, "two\nlines");
    EXPECT_TRUE(full.StartedBefore(*mon));
    ASSERT_EQ(mon->Entries.size(), 3u);
    EXPECT_EQ(mon->Entries[2].Name, src + "/new\nline");
    EXPECT_FALSE(mon->Entries[2].Stored);
    EXPECT_TRUE(mon->Entries[1].Stored);
    EXPECT_EQ(mon->Entries[1].Size, 7);
    // An archive without a catalogue gives an empty optional, not an exception.
    EXPECT_FALSE(ReadArchiveCatalogue(*Env::Default(), dir / "none.bck"));
}

TEST(Catalogue, ALineThatIsNotWhatTheFormatPutsThereIsNamed) {
    TempDir dir;
    const std::string head = "stowpak catalogue 1\nkind full\ntitle \nstarted 12.000000001\n";
    // The start time needs its nine digits of nanoseconds: "12" lacks them, and "12.-00000001" has
    // nine characters but one is a sign.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"stowpak catalogue 2\n", "line 1: catalogue format 2 is not known to this version"},
        {"a.bck  something\n", "line 1: not a stowpak catalogue"},
        {"stowpak catalogue 1\nkind daily\n", "line 2: not the kind of backup"},
        {"stowpak catalogue 1\nkind full\nname x\n", "line 3: not the title"},
        {"stowpak catalogue 1\nkind full\ntitle \nstarted 12\n", "line 4: not the time the backup started"},
        {"stowpak catalogue 1\nkind full\ntitle \nstarted 12.-00000001\n", "line 4: not the time the backup started"},
        {"stowpak catalogue 1\nkind full\ntitle \n", "line 4: the file ends inside its header"},
        {head + "S 1 2 /a\nX 1 2 /b\n", "line 6: not a file line"},
        {head + "S -1 2 /a\n", "line 5: not a file line"},
        {head + "S 1 2 \n", "line 5: not a file line"},
        {head + "\\S 1 2 /a\\q\n", "line 5: not a file line"},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "c.files", c.text);
        try {
            ReadCatalogue(*Env::Default(), dir / "c.files");
            // Reached only if the damaged text was accepted.
            ADD_FAILURE() << c.text;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), dir / "c.files" + ", " + c.error);
        }
    }
    // A negative time is valid, unlike a negative size, and the name runs to the end of the line,
    // spaces included.
    WriteFile(dir / "c.files", head + "- 0 -5 /a b\n");
    const Catalogue c = ReadCatalogue(*Env::Default(), dir / "c.files");
    EXPECT_EQ(c.StartedSec, 12);
    EXPECT_EQ(c.StartedNsec, 1);
    ASSERT_EQ(c.Entries.size(), 1u);
    EXPECT_EQ(c.Entries[0].Name, "/a b");
    EXPECT_EQ(c.Entries[0].MTime, -5);
}

}  // namespace
