// Restore over archives written record by record: target names, the five
// restore modes, OnRestoreFile, volumes and their prompts, cancellation,
// and damaged archives, where every case ends in a clear error and nothing
// lands outside the target directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "archive/format.h"
#include "stowpak/backup.h"
#include "stowpak/exception.h"
#include "support/archive_builder.h"
#include "support/failure.h"
#include "support/fault_env.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/temp_dir.h"

using namespace stowpak;
using namespace stowpak::testing;
namespace fs = std::filesystem;

namespace {

// One call of OnProgress as the fixture's handler recorded it. The file name is held by value, so
// it stays as it was at the time of the event while the component moves on to other targets.
struct ProgressEvent {
    std::string file;
    int percent;
};

// Adds a record of progress events to the restore fixture. The list grows over all restores of a
// test: one that runs Restore several times and counts events has to clear it between runs, and
// one that installs its own OnProgress leaves the list as it is.
class RestoreTest : public RestoreFixture {
protected:
    RestoreTest() {
        // The fourth parameter, the flag by which a handler can stop the run, is left unnamed and
        // untouched, so recording has no influence on the restore.
        s.OnProgress = [this](TObject*, std::string f, TPercentage p, bool&) { progress.push_back({f, p}); };
    }

    std::vector<ProgressEvent> progress;
};

// An archive that is not there is no error: a path not yet written, an empty name and a directory
// give 0 without an exception. Compare UnreadableHeaders, where a file exists but its content
// makes Restore raise.
TEST_F(RestoreTest, NoArchiveReturnsZeroWithoutEvents) {
    fs::create_directory(dir / "adir");
    for (const std::string& name : {archive, std::string(), dir / "adir"}) {
        // Lowers the continue flag beforehand. Without this the check of ContinueFlag() below
        // would also pass if Restore had returned without touching the flag.
        s.Cancel();
        EXPECT_EQ(s.Restore(name, out), 0) << name;
        EXPECT_TRUE(s.ContinueFlag()) << "the flag is set before the archive is looked for";
        EXPECT_FALSE(s.IsBusy());
    }
    EXPECT_TRUE(progress.empty());
    EXPECT_FALSE(fs::exists(out));
}

// Writes files just below, at and just above the chunk length of 32773 bytes, where an off-by-one
// in splitting or joining chunks would show, and checks content, times and events after one
// restore.
TEST_F(RestoreTest, SizesAroundTheChunkLengthWithTimesAndProgress) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"/src/empty", ""},
        {"/src/one", "x"},
        {"/src/c32772", CompressibleData(32772)},
        {"/src/r32773", RandomData(32773)},
        {"/src/c32774", CompressibleData(32774, 2)},
        {"/src/sub/r32774", RandomData(32774, 3)},
        {"/src/sub/deep/big", CompressibleData(300000, 4) + RandomData(70000, 5)},
    };
    ArchiveBuilder b;
    std::int32_t stamp = kStamp;
    // Raising the stamp per entry gives neighbouring files different times, so a time set on the
    // wrong file is noticed. The checking loop starts again from kStamp and walks the same
    // sequence.
    for (const auto& [name, data] : files) b.Entry(name, data, ++stamp);
    b.End().Save(archive);
    s.SetRestoreFullPath(true);

    EXPECT_EQ(Restore(out), 7);
    EXPECT_FALSE(s.IsBusy());
    stamp = kStamp;
    for (const auto& [name, data] : files) {
        std::string target = out + name;
        EXPECT_EQ(ReadFile(target), data) << name;
        EXPECT_EQ(MTime(target), UnixOf(++stamp)) << name;
    }
    EXPECT_EQ(s.FileCount(), 7);
    EXPECT_EQ(s.DoneBytes(), s.TotalBytes());
    // The last target's name stays readable after the run has ended.
    // DataBeforeAnyEntryIsNeverAppendedToAnEarlierFile depends on this leftover to build its case.
    EXPECT_EQ(s.CurrentFile(), out + "/src/sub/deep/big");

    // One event per chunk, rising, named after its target; the 0-byte file
    // has none; the last one is the closing ("", 100).
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().file, "");
    EXPECT_EQ(progress.back().percent, 100);
    EXPECT_EQ(progress[0].file, out + "/src/one");
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].percent, progress[i - 1].percent);
    // Chunks per file in order, without the empty one: 1, 32772 and 32773 bytes take one each, the
    // two files of 32774 bytes take two each, and 370000 bytes take twelve (11 * 32773 = 360503,
    // the rest goes into the twelfth). The final 1 is the closing event.
    EXPECT_EQ(progress.size(), 1 + 1 + 1 + 2 + 2 + 12 + 1u);
}

// The header's totals are what progress is measured against, whatever the
// data holds, and the count starts again from 0 with every restore; window
// messages are delivered after each chunk is handled and before the chunk
// is counted and reported.
TEST_F(RestoreTest, HeaderTotalsMeasureProgressAndMessagesComeFirst) {
    const std::int32_t chunk = 32773;
    // The header claims four chunks and 99 files while the data holds two chunks in a single
    // entry. FileCount() therefore gives 99 although Restore returns 1.
    ArchiveBuilder().Totals(4 * chunk, 99).Entry("/d/a", RandomData(2 * chunk), kStamp).End().Save(archive);
    std::vector<int> percents;
    s.OnProgress = [&](TObject*, std::string, TPercentage p, bool&) { percents.push_back(p); };
    std::vector<std::pair<std::size_t, std::int64_t>> atMessages;  // events so far, bytes done
    // Notes at the moment of message delivery how many events were already reported and how many
    // bytes counted; this pair is what reveals the order of the steps within a chunk.
    ui.onProcessMessages = [&] { atMessages.emplace_back(percents.size(), s.DoneBytes()); };

    // The second run uses the same component and archive. Had the byte count been carried over, it
    // would start at 50 percent and its first event would give 75 instead of 25.
    for (int run = 1; run <= 2; ++run) {
        percents.clear();
        atMessages.clear();
        EXPECT_EQ(s.Restore(archive, out), 1);
        EXPECT_EQ(s.FileCount(), 99);
        EXPECT_EQ(s.TotalBytes(), 4 * chunk);
        // One chunk of the claimed four is 25 percent and two are 50. The data ends there, and the
        // 100 is the closing event, which does not depend on the count having reached the total.
        EXPECT_EQ(percents, (std::vector<int>{25, 50, 100})) << "run " << run;
        // At the first delivery nothing is reported or counted; at the second, one event and one
        // chunk are. Counting before the messages would give chunk and 2 * chunk here.
        EXPECT_EQ(atMessages, (std::vector<std::pair<std::size_t, std::int64_t>>{{0, 0}, {1, chunk}})) << "run " << run;
    }
}

TEST_F(RestoreTest, TargetNames) {
    struct Case {
        std::string stored;
        std::string targetDir;  // "@" stands for the test's out directory
        bool fullPath;
        std::string expected;  // likewise
    };
    const std::vector<Case> cases = {
        {"/home/u/a.txt", "@", false, "@/a.txt"},
        {"/home/u/a.txt", "@/", false, "@/a.txt"},
        {"/home/u/a.txt", "@", true, "@/home/u/a.txt"},
        {"C:\\DATA\\A.TXT", "@", false, "@/A.TXT"},
        {"C:\\DATA\\A.TXT", "@", true, "@/DATA/A.TXT"},
        {"C:\\A.TXT", "@", true, "@/A.TXT"},
        {"D:NOTE.TXT", "@", false, "@/NOTE.TXT"},
        {"D:NOTE.TXT", "@", true, "@/NOTE.TXT"},
        {"rel/a.txt", "@", true, "@/rel/a.txt"},
        {"/home/u/a.txt", "", true, "/home/u/a.txt"},
        // Names that are no absolute POSIX names go below the current
        // directory, as with target "." and the full path.
        {"C:\\DATA\\A.TXT", "", false, "./DATA/A.TXT"},
        {"D:NOTE.TXT", "", false, "./NOTE.TXT"},
        {"\\SHARE\\B.TXT", "", false, "./SHARE/B.TXT"},
        {"BARE.TXT", "", false, "./BARE.TXT"},
    };
    // Puts the test's out directory in place of a leading "@": "@/a.txt" becomes out + "/a.txt",
    // while "", "./NOTE.TXT" and absolute names come back unchanged. The parameter s hides the
    // fixture's component inside the lambda.
    auto at = [&](std::string s) { return s.empty() || s[0] != '@' ? s : out + s.substr(1); };
    for (const Case& c : cases) {
        ArchiveBuilder().Entry(c.stored, "data", kStamp).End().Save(archive);
        std::string seen;
        s.OnRestoreFile = [&](TObject*, std::string& name, bool& doRestore) {
            seen = name;
            doRestore = false;
        };
        s.SetRestoreFullPath(c.fullPath);
        EXPECT_EQ(s.Restore(archive, at(c.targetDir)), 0);
        EXPECT_EQ(seen, at(c.expected)) << c.stored << " under " << c.targetDir;
    }
}

// A name with a ".." component is still offered to the handler, but with the decision preset to
// false. It takes a handler that sets it to true to have such an entry written.
TEST_F(RestoreTest, ParentComponentsNeverLeaveTheTargetDirectoryUnasked) {
    s.SetRestoreFullPath(true);
    ArchiveBuilder()
        .Entry("/x/../../escaped.txt", "1", kStamp)
        .Entry("C:\\..\\win.txt", "2", kStamp)
        .Entry("/x/..", "3", kStamp)
        .Entry("/x/..hidden/ok.txt", "4", kStamp)
        .End()
        .Save(archive);
    std::vector<std::pair<std::string, bool>> offered;
    // Only records what it is offered and leaves the decision alone, so the count returned below
    // is that of the default rule.
    s.OnRestoreFile = [&](TObject*, std::string& name, bool& doRestore) { offered.emplace_back(name, doRestore); };

    EXPECT_EQ(Restore(out), 1);
    // The check is made on whole components: "..hidden" merely begins with two dots and is
    // accepted, while ".." is refused in the middle of a path as well as at its end.
    EXPECT_EQ(offered, (std::vector<std::pair<std::string, bool>>{{out + "/x/../../escaped.txt", false},
                                                                  {out + "/../win.txt", false},
                                                                  {out + "/x/..", false},
                                                                  {out + "/x/..hidden/ok.txt", true}}));
    // Looks at the whole temporary directory rather than at out, since a file that had climbed out
    // of the target would lie beside it.
    EXPECT_EQ(FilesUnder(dir.path()), (std::set<std::string>{"a.bck", "out/x/..hidden/ok.txt"}));

    // The file-name rule has only the name itself to check.
    s.SetRestoreFullPath(false);
    // Needed for the index below: with the list emptied, offered[2] is the third entry of this
    // run, "/x/..", whose file name is ".." itself. The other three have plain file names once
    // their directories are dropped, hence the 3.
    offered.clear();
    EXPECT_EQ(Restore(out), 3);
    EXPECT_FALSE(offered[2].second) << offered[2].first;

    // A handler that asks for such a name explicitly gets it.
    s.SetRestoreFullPath(true);
    s.OnRestoreFile = [&](TObject*, std::string& name, bool& doRestore) {
        // Assigns the decision for each entry, so ok.txt, accepted by default, is now refused and
        // the count is 1.
        doRestore = name.find("escaped") != std::string::npos;
    };
    EXPECT_EQ(Restore(out), 1);
    // From out/x the two ".." lead to out and then to the directory that contains it, so the file
    // lands beside out.
    EXPECT_EQ(ReadFile(dir / "escaped.txt"), "1");
}

// With an empty target directory an absolute stored name is used as it stands, and a ".." in it
// does not lead to refusal. The test does not create "tree", which the path has to pass through;
// the restore has to make it.
TEST_F(RestoreTest, StoredNamesThemselvesWithoutTargetDirectory) {
    const std::string stored = dir / "tree/../back.txt";
    ArchiveBuilder().Entry(stored, "home again", kStamp).End().Save(archive);
    EXPECT_EQ(Restore(""), 1);
    EXPECT_EQ(ReadFile(dir / "back.txt"), "home again");
}

TEST_F(RestoreTest, RestoreModesOnEqualOlderNewerAndMissingTargets) {
    enum Target { kEqual, kOlder, kNewer, kMissing };
    const std::int64_t stored = UnixOf(kStamp);
    // The older and newer targets lie 864000 seconds, ten days, to either side of the stored time,
    // far more than any rounding of file times. The 0 for kMissing is a placeholder, as the loop
    // that sets the times stops before it.
    const std::int64_t mtimeOf[] = {stored, stored - 864000, stored + 864000, 0};
    // Which targets each mode restores, in the order equal, older, newer, missing.
    const std::vector<std::pair<TRestoreMode, std::vector<bool>>> table = {
        {rmAll, {true, true, true, true}},
        {rmNoOverwrite, {false, false, false, true}},
        {rmNewer, {false, true, false, true}},
        {rmExisting, {true, true, true, false}},
        {rmExistingNewer, {false, true, false, false}},
    };
    ArchiveBuilder b;
    // Entries are named by their enum value, "/d/0" to "/d/3", so the same number serves as file
    // name, as index into mtimeOf and as column of the table.
    for (int t = kEqual; t <= kMissing; ++t) b.Entry("/d/" + std::to_string(t), "new", kStamp);
    b.End().Save(archive);

    for (const auto& [mode, expected] : table) {
        // Starts from an empty directory for each mode, since the mode before may have replaced
        // old files and created the missing one.
        fs::remove_all(out);
        fs::create_directories(out);
        for (int t = kEqual; t < kMissing; ++t) {
            WriteFile(out + "/" + std::to_string(t), "old");
            SetMTime(out + "/" + std::to_string(t), mtimeOf[t]);
        }
        s.SetRestoreMode(mode);
        int restored = 0;
        // Adds up the bools to get the expected return value: rmNewer, with true for older and
        // missing, gives 2.
        for (bool e : expected) restored += e;
        EXPECT_EQ(Restore(out), restored) << "mode " << int{mode};
        for (int t = kEqual; t <= kMissing; ++t) {
            std::string target = out + "/" + std::to_string(t);
            std::string content = fs::exists(target) ? ReadFile(target) : "(none)";
            EXPECT_EQ(content, expected[t]     ? "new"
                               : t == kMissing ? "(none)"
                                               : "old")
                << "mode " << int{mode} << ", target " << t;
        }
    }
}

// A stamp of -1 carries no usable time and never counts as newer than an existing file. Such an
// entry is written where the mode does not compare times, here for the missing target under
// rmNewer.
TEST_F(RestoreTest, UnknownStampRestoresOnlyWhereNoTargetIsNeeded) {
    ArchiveBuilder().Entry("/d/a", "new", -1).Entry("/d/b", "new", -1).End().Save(archive);
    fs::create_directories(out);
    WriteFile(out + "/a", "old");
    SetMTime(out + "/a", 0);  // 1970: its own age is -1 as well

    s.SetRestoreMode(rmNewer);
    EXPECT_EQ(Restore(out), 1);
    EXPECT_EQ(ReadFile(out + "/a"), "old");
    EXPECT_EQ(ReadFile(out + "/b"), "new");
    EXPECT_GT(MTime(out + "/b"), UnixOf(kStamp)) << "an invalid stamp leaves the time of writing";

    // Both targets exist now, b having been written by the run above. Missing files no longer play
    // a part, and -1 is not newer than either of them.
    s.SetRestoreMode(rmExistingNewer);
    EXPECT_EQ(Restore(out), 0);
}

// A directory with the target's name is not treated as an existing file: rmNoOverwrite would pass
// over a file quietly, but here the run fails at the entry.
TEST_F(RestoreTest, DirectoryInPlaceOfTheTarget) {
    ArchiveBuilder().Entry("/d/a", "data", kStamp).Entry("/d/b", "next", kStamp).End().Save(archive);
    fs::create_directories(out + "/a");
    s.SetRestoreMode(rmNoOverwrite);
    EXPECT_EQ(ErrorOf([&] { Restore(out); }), "Cannot read file");
    EXPECT_FALSE(s.IsBusy());
    EXPECT_FALSE(fs::exists(out + "/b")) << "the restore stops at the failure";
    // Neither a chunk nor the closing event was reported, as the failure came before any data was
    // handled and a failed run does not close with 100.
    EXPECT_EQ(progress.size(), 0u);
}

// The handler has the last word over the restore mode. Under rmExisting the two missing targets
// arrive with false and the two existing ones with true, and the handler reverses one or more of
// each kind.
TEST_F(RestoreTest, OnRestoreFileTurnsTheDecisionBothWaysAndRedirects) {
    ArchiveBuilder()
        .Entry("/d/rejected", "1", kStamp)
        .Entry("/d/renamed", "2", kStamp)
        .Entry("/d/accepted", "3", kStamp)
        .Entry("/d/vetoed", "4", kStamp)
        .End()
        .Save(archive);
    fs::create_directories(out);
    WriteFile(out + "/accepted", "old");
    WriteFile(out + "/vetoed", "old");
    s.SetRestoreMode(rmExisting);
    std::vector<bool> decisions;
    s.OnRestoreFile = [&](TObject* sender, std::string& name, bool& doRestore) {
        EXPECT_EQ(sender, &s);
        // The handler receives the component's own current-file string and not a copy, so
        // assigning to name also changes what CurrentFile() returns.
        EXPECT_EQ(&name, &s.CurrentFile());
        decisions.push_back(doRestore);
        if (name == out + "/rejected") doRestore = true;
        if (name == out + "/renamed") {
            // The directories new/dirs do not exist yet. A redirected entry gets its directories
            // made and its stored time set just as one with its original name.
            name = out + "/new/dirs/renamed.txt";
            doRestore = true;
        }
        if (name == out + "/vetoed") doRestore = false;
    };
    EXPECT_EQ(Restore(out), 3);
    EXPECT_EQ(decisions, (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(ReadFile(out + "/rejected"), "1");
    EXPECT_EQ(ReadFile(out + "/new/dirs/renamed.txt"), "2");
    EXPECT_EQ(ReadFile(out + "/accepted"), "3");
    EXPECT_EQ(ReadFile(out + "/vetoed"), "old");
    EXPECT_EQ(MTime(out + "/new/dirs/renamed.txt"), UnixOf(kStamp));
}

// The target name is checked again after the handler, because the handler may have put anything
// there. A name without a directory part is an error that ends the run, whereas a directory that
// cannot be made costs just that entry.
TEST_F(RestoreTest, HandlerNamesWithoutDirectoryOrUnmakeableDirectory) {
    ArchiveBuilder().Entry("/d/a", "data", kStamp).End().Save(archive);
    for (const std::string name : {"", "plain.txt"}) {
        s.OnRestoreFile = [&](TObject*, std::string& n, bool&) { n = name; };
        EXPECT_EQ(ErrorOf([&] { Restore(out); }), "Unable to create directory") << name;
        EXPECT_FALSE(s.IsBusy());
    }
    // A file where a directory should be: the entry is passed over quietly.
    WriteFile(dir / "blocker", "");
    s.OnRestoreFile = [&](TObject*, std::string& n, bool&) { n = dir / "blocker/a"; };
    EXPECT_EQ(Restore(out), 0);
    EXPECT_EQ(progress.back().percent, 100);
}

// The two integers stand where the length of the next name is expected. Negative values are
// skipped and reading goes on with the integer after them, so /d/b is still found. A length that
// is too large is an error instead, as in DamageIsReportedWhereItIsMet.
TEST_F(RestoreTest, NegativeRecordLengthsArePassedOver) {
    ArchiveBuilder().Entry("/d/a", "1", kStamp).Int(-1).Int(-1000).Entry("/d/b", "2", kStamp).End().Save(archive);
    EXPECT_EQ(Restore(out), 2);
    EXPECT_EQ(ReadFile(out + "/b"), "2");
}

TEST_F(RestoreTest, UnreadableHeaders) {
    // The sizes are given explicitly because a string made from the literal alone would end at its
    // first zero byte and test a different input.
    for (const std::string& bytes : {std::string(), std::string("\x05\0\0\0ab", 6), std::string("\xff\xff\xff\xff", 4),
                                     std::string("\0\0\0\0\x10\0\0\0", 8)}) {
        WriteFile(archive, bytes);
        EXPECT_EQ(ErrorOf([&] { Restore(out); }), "Cannot read archive") << bytes.size();
        EXPECT_FALSE(s.IsBusy());
    }
    EXPECT_TRUE(progress.empty());
}

// --- Volumes ---

class VolumeTest : public RestoreTest {
protected:
    // /d/a whole in volume 1, /d/span from volume 1 to 3, /d/c in volume 3.
    void SetUp() override {
        // With breaks at 40000 and 90000 the 140000 bytes are divided into 40000, 50000 and 50000
        // bytes for volumes 1, 2 and 3. The first break does not fall on a multiple of the chunk
        // length, so a segment ends with a short chunk.
        span = CompressibleData(100000) + RandomData(40000);
        ArchiveBuilder()
            .Entry("/d/a", "first", kStamp)
            .Entry("/d/span", span, kStamp + 2, {40000, 90000})
            .Entry("/d/c", "last", kStamp + 4)
            .End()
            .Save(archive);
        volume2 = dir / "a.002";
        volume3 = dir / "a.003";
    }
    // The content expected in /d/span and the paths of the later volumes, for tests that move or
    // damage one of them.
    std::string span, volume2, volume3;
};

// Without an OnNeedDisk handler the question goes to the user interface, which takes one prepared
// answer per prompt. Volume 1 is the archive that was passed in and is not asked for.
TEST_F(VolumeTest, PromptsForEachVolumeAndRestoresAcrossThem) {
    ui.answers = {true, true};
    EXPECT_EQ(Restore(out), 3);
    EXPECT_EQ(ui.prompts, (std::vector<std::string>{"Please insert disk 2", "Please insert disk 3"}));
    EXPECT_EQ(ReadFile(out + "/span"), span);
    EXPECT_EQ(MTime(out + "/span"), UnixOf(kStamp + 2));
    EXPECT_EQ(ReadFile(out + "/c"), "last");
}

TEST_F(VolumeTest, CancelAtTheFirstPromptCountsTheBrokenFileButLeavesNoPartOfIt) {
    ui.answers = {false};
    // The 2 is /d/a plus the broken-off /d/span. The return value counts entries begun, so after a
    // cancelled run it can exceed the number of files on disk.
    EXPECT_EQ(Restore(out), 2);
    EXPECT_FALSE(s.ContinueFlag());
    EXPECT_EQ(ui.prompts.size(), 1u);
    EXPECT_EQ(FilesUnder(out), (std::set<std::string>{"a"}));
    // Cancelling is not a failure: Restore returns normally and still sends the closing event,
    // unlike a run that ends with an exception.
    EXPECT_EQ(progress.back().file, "");
    EXPECT_EQ(progress.back().percent, 100);
}

TEST_F(VolumeTest, NeedDiskIsAskedAgainUntilTheVolumeIsThere) {
    fs::rename(volume3, dir / "away");
    std::vector<int> asked;
    s.OnNeedDisk = [&](TObject* sender, std::uint16_t disk, bool& cont) {
        EXPECT_EQ(sender, &s);
        asked.push_back(disk);
        EXPECT_TRUE(cont);
        // The third call is the second request for volume 3. The file was still away after the
        // first, which is why the question came again; putting it back here lets the run go on.
        if (asked.size() == 3) fs::rename(dir / "away", volume3);
    };
    EXPECT_EQ(Restore(out), 3);
    EXPECT_EQ(asked, (std::vector<int>{2, 3, 3}));
    // An installed OnNeedDisk replaces the prompt of the user interface.
    EXPECT_TRUE(ui.prompts.empty());
    EXPECT_EQ(ReadFile(out + "/span"), span);
}

// Refusing the spanning file does not save the changes of volume, because /d/c lies behind its
// data in volume 3. Both prompts are still answered.
TEST_F(VolumeTest, RejectedSpanningFileIsPassedOverInEveryVolume) {
    s.OnRestoreFile = [&](TObject*, std::string& name, bool& doRestore) { doRestore = name != out + "/span"; };
    ui.answers = {true, true};
    EXPECT_EQ(Restore(out), 2);
    EXPECT_EQ(ui.prompts.size(), 2u);
    EXPECT_FALSE(fs::exists(out + "/span"));
    EXPECT_EQ(ReadFile(out + "/c"), "last");
    // Passed-over chunks carry the entry's target name and count their
    // decoded length, so progress still reaches 100 with the last chunk.
    EXPECT_EQ(progress[1].file, out + "/span");
    // The last element is the closing event, which is 100 in any case; the one before it belongs
    // to the last chunk and shows that the passed-over data was counted.
    EXPECT_EQ(progress[progress.size() - 2].percent, 100);
    EXPECT_EQ(s.DoneBytes(), s.TotalBytes());
}

// The file being written is carried across the volumes, and only the last
// one's data puts it in the target's place.
TEST_F(VolumeTest, TargetIsReplacedOnlyOnceItsLastVolumeIsRead) {
    fs::create_directories(out);
    WriteFile(out + "/span", "old");
    int asked = 0;
    // The handler runs between two volumes, when the entry is partly written, and looks at the
    // target at just that moment. An implementation writing straight into the target would be
    // caught here.
    s.OnNeedDisk = [&](TObject*, std::uint16_t, bool&) {
        ++asked;
        EXPECT_EQ(ReadFile(out + "/span"), "old") << "volume " << asked + 1;
    };
    EXPECT_EQ(Restore(out), 3);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(ReadFile(out + "/span"), span);
    EXPECT_EQ(FilesUnder(out), (std::set<std::string>{"a", "span", "c"}));
}

TEST_F(VolumeTest, WrongMagicAtTheStartOfAVolume) {
    // Volume 2 begins with the continued segment of /d/span, so its first byte belongs to the
    // segment's magic.
    std::string bytes = ReadFile(volume2);
    bytes[0] = 'X';
    WriteFile(volume2, bytes);
    ui.answers = {true};
    // The message arrives without "Cannot read file" around it. That wrapping belongs to an
    // entry's first segment, and this damage is met in a later one.
    EXPECT_EQ(ErrorOf([&] { Restore(out); }), "Invalid archive type");
    EXPECT_FALSE(s.IsBusy());
    EXPECT_EQ(FilesUnder(out), (std::set<std::string>{"a"})) << "no part of the broken file stays";
}

// An exception from OnNeedDisk or OnRestoreFile reaches the caller with its own message. One
// thrown by OnProgress during an entry's first segment is wrapped instead;
// FailuresInsideTheFirstSegmentLeaveTheTargetAsItWas shows that side.
TEST_F(VolumeTest, EventsThatRaisePassUnchangedOutsideTheFirstSegment) {
    s.OnNeedDisk = [&](TObject*, std::uint16_t, bool&) { throw Exception("disk handler"); };
    EXPECT_EQ(ErrorOf([&] { Restore(out); }), "disk handler");
    s.OnNeedDisk = nullptr;
    s.OnRestoreFile = [&](TObject*, std::string&, bool&) { throw Exception("file handler"); };
    EXPECT_EQ(ErrorOf([&] { Restore(out); }), "file handler");
    EXPECT_FALSE(s.IsBusy());
}

TEST_F(RestoreTest, VolumeThousandIsAskedForByItsNumber) {
    std::string data = RandomData(1001);
    std::vector<std::size_t> breaks;
    // Breaks after bytes 1 to 999 give 999 segments of one byte and a last one of two, 1000
    // volumes for 1001 bytes.
    for (std::size_t i = 1; i < 1000; ++i) breaks.push_back(i);
    ArchiveBuilder().Entry("/d/long", data, kStamp, breaks).End().Save(archive);
    // The extension has three digits, so volume 1000 is stored as .000. The file name alone no
    // longer tells the number, which the handler must nevertheless receive as 1000.
    ASSERT_TRUE(fs::exists(dir / "a.000"));
    int last = 1;
    s.OnNeedDisk = [&](TObject*, std::uint16_t disk, bool&) {
        EXPECT_EQ(disk, last + 1);
        last = disk;
    };
    EXPECT_EQ(Restore(out), 1);
    EXPECT_EQ(last, 1000);
    EXPECT_EQ(ReadFile(out + "/long"), data);
}

TEST_F(RestoreTest, LinksThatDoNotNameTheNextVolumeAreDamage) {
    // A link back to the volume itself would be followed for ever.
    ArchiveBuilder b;
    // The break after one byte puts "bc" into volume 2. The link written after it names volume 2
    // again where 3 would be due, and there is no end marker.
    b.Entry("/d/a", "abc", kStamp, {1}).Text("NEXT:DISK002");
    b.Save(archive);
    ui.answers = {true, true};
    EXPECT_EQ(ErrorOf([&] { Restore(out); }), "Damaged archive: volume link \"NEXT:DISK002\" in volume 2");
    // Two answers were ready but one was used, for the change to volume 2. The bad link is refused
    // before anybody is asked for a disk.
    EXPECT_EQ(ui.prompts.size(), 1u);
    // In volume 1 the sole number accepted is 2. A number too low, one that skips a volume, text
    // that is no number and a missing number are all refused with the link quoted in the message.
    for (const char* link : {"NEXT:DISK000", "NEXT:DISK003", "NEXT:DISK/..", "NEXT:DISK"}) {
        ArchiveBuilder().Entry("/d/a", "abc", kStamp).Text(link).Save(archive);
        EXPECT_EQ(ErrorOf([&] { Restore(out); }),
                  std::string("Damaged archive: volume link \"") + link + "\" in volume 1");
    }
}

TEST_F(RestoreTest, DataBeforeAnyEntryIsNeverAppendedToAnEarlierFile) {
    // An earlier restore leaves its last target in FCurrentFile.
    ArchiveBuilder().Entry("/d/earlier", "kept", kStamp).End().Save(archive);
    ASSERT_EQ(Restore(out), 1);
    ArchiveBuilder b;
    // Volume 1 holds nothing but a link, and volume 2 starts with a data segment that no entry has
    // announced. CurrentFile() still names out/earlier from the first run, so appending to it
    // would be the obvious wrong outcome.
    b.Link().Segment("intruder").End().Save(archive);
    ui.answers = {true};
    EXPECT_EQ(Restore(out), 0);
    EXPECT_EQ(ReadFile(out + "/earlier"), "kept");
}

// --- Cancellation and failures inside an entry ---
// A target is written whole or not at all: whatever stops an entry leaves
// the file of that name as it was, and nothing else behind.

TEST_F(RestoreTest, CancelDuringALongFileLeavesTheTargetAsItWas) {
    const std::string big = RandomData(5 * 32773);
    ArchiveBuilder().Entry("/d/big", big, kStamp).Entry("/d/next", "n", kStamp).End().Save(archive);
    for (bool existed : {false, true}) {
        fs::remove_all(out);
        fs::create_directories(out);
        if (existed) {
            WriteFile(out + "/big", "old");
            // A time far in the past that no fresh write would produce, so a target rewritten with
            // the same content would still be noticed.
            SetMTime(out + "/big", 1000);
        }
        progress.clear();
        int chunks = 0;
        ui.onProcessMessages = [&] {
            // Messages are delivered before a chunk is reported, so cancelling at the second one
            // still lets that chunk be reported. This gives the three events expected below: two
            // chunks and the closing one.
            if (++chunks == 2) s.Cancel();
        };
        EXPECT_EQ(Restore(out), 1) << "the broken-off entry still counts";
        EXPECT_EQ(FilesUnder(out), existed ? std::set<std::string>{"big"} : std::set<std::string>{});
        if (existed) {
            EXPECT_EQ(ReadFile(out + "/big"), "old");
            EXPECT_EQ(MTime(out + "/big"), 1000);
        }
        EXPECT_EQ(progress.back().percent, 100);
        EXPECT_EQ(progress.size(), 3u);
    }
}

// Cancelled at an entry's last chunk, the entry is whole when an entry or
// the end marker follows, and not when its data goes on in a next volume.
// The observer of a broken-off entry hears of the one removed only.
TEST_F(RestoreTest, CancelAtTheLastChunkKeepsAWholeFile) {
    const std::string two = RandomData(2 * 32773);
    std::vector<std::string> brokenOff;
    s.OnBrokenOffFile = [&](const std::string& name) { brokenOff.push_back(name); };
    ArchiveBuilder().Entry("/d/two", two, kStamp).Entry("/d/next", "n", kStamp).End().Save(archive);
    std::int64_t cancelAt = 2 * 32773;
    // DoneBytes() already includes the chunk being reported. After the first chunk 32773 < 65546
    // keeps the run going; after the second 65546 < 65546 is false and cancels it exactly at the
    // end of the data.
    s.OnProgress = [&](TObject*, std::string, TPercentage, bool& cont) { cont = s.DoneBytes() < cancelAt; };
    EXPECT_EQ(Restore(out), 1);
    EXPECT_EQ(ReadFile(out + "/two"), two);
    EXPECT_EQ(MTime(out + "/two"), UnixOf(kStamp));
    EXPECT_EQ(FilesUnder(out), (std::set<std::string>{"two"}));
    EXPECT_TRUE(brokenOff.empty());

    fs::remove_all(out);
    cancelAt = 2 * 32773 - 10;
    // The break at 65536 leaves ten bytes for volume 2. The cancellation now falls on the last
    // chunk of volume 1, where the entry is not yet complete, and it takes effect before volume 2
    // is asked for.
    ArchiveBuilder().Entry("/d/two", two, kStamp, {2 * 32773 - 10}).End().Save(archive);
    EXPECT_EQ(Restore(out), 1);
    EXPECT_TRUE(ui.prompts.empty());
    EXPECT_EQ(FilesUnder(out), (std::set<std::string>{}));
    EXPECT_EQ(brokenOff, std::vector<std::string>{out + "/two"});
}

// A cancelled backup ends after a data segment: whether the file was whole
// when it was cut off, nothing in the archive tells, so the last entry
// replaces nothing.
TEST_F(RestoreTest, LastEntryOfACancelledBackupReplacesNothing) {
    // Saved without End(), so the archive stops right after the data of /d/b. /d/a is known to be
    // whole because another entry follows it.
    ArchiveBuilder().Entry("/d/a", "whole", kStamp).Entry("/d/b", "cut short", kStamp).Save(archive);
    fs::create_directories(out);
    WriteFile(out + "/b", "intact");
    EXPECT_EQ(ErrorOf([&] { Restore(out); }), "Stream read error");
    EXPECT_EQ(ReadFile(out + "/a"), "whole");
    EXPECT_EQ(ReadFile(out + "/b"), "intact");
    EXPECT_EQ(FilesUnder(out), (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(s.IsBusy());
    EXPECT_NE(progress.back().file, "") << "no closing event after a failure";
}

// With the salvage observer, that last entry is kept beside its target
// as .partial, whole as far as the archive goes, and the run ends there
// without a failure: the archive ending where a record belongs, whether
// no byte of the record or part of it is there. The count leaves it out.
TEST_F(RestoreTest, TheLastEntryOfACancelledBackupIsSalvaged) {
    // Two full chunks and five bytes more: the .partial must also contain the short last chunk.
    const std::string cut = RandomData(2 * 32773 + 5);
    std::vector<std::string> partials;
    s.OnSalvagedFile = [&](const std::string& name) { partials.push_back(name); };
    for (const std::string& tail : {std::string(), std::string("\0\0", 2), std::string("\x07\0\0\0/d/", 7)}) {
        SCOPED_TRACE(tail.size());
        fs::remove_all(out);
        fs::create_directories(out);
        WriteFile(out + "/b", "intact");
        partials.clear();
        ArchiveBuilder().Entry("/d/a", "whole", kStamp).Entry("/d/b", cut, kStamp).Raw(tail).Save(archive);
        EXPECT_EQ(Restore(out), 1);
        EXPECT_EQ(partials, std::vector<std::string>{out + "/b.partial"});
        EXPECT_EQ(ReadFile(out + "/a"), "whole");
        EXPECT_EQ(ReadFile(out + "/b"), "intact");
        EXPECT_EQ(ReadFile(out + "/b.partial"), cut);
        EXPECT_EQ(FilesUnder(out), (std::set<std::string>{"a", "b", "b.partial"}));
        EXPECT_EQ(progress.back().percent, 100);
    }
    // An entry passed over is not salvaged: the archive's end stays an error.
    s.OnRestoreFile = [](TObject*, std::string& name, bool& doRestore) { doRestore = name.ends_with("/a"); };
    fs::remove_all(out);
    EXPECT_EQ(ErrorOf([&] { Restore(out); }), "Stream read error");
    EXPECT_EQ(FilesUnder(out), (std::set<std::string>{"a"}));
}

// A TARGET.partial already there (an earlier salvage) is never replaced:
// without the observer for it that is the entry's failure, naming the
// .partial; with it, the observer hears the name, the data salvaged now is
// removed, and the run ends as the archive does.
TEST_F(RestoreTest, AnExistingPartialIsLeftAsItWas) {
    ArchiveBuilder().Entry("/d/a", "whole", kStamp).Entry("/d/b", RandomData(40000), kStamp).Save(archive);
    std::vector<std::string> partials, there;
    s.OnSalvagedFile = [&](const std::string& name) { partials.push_back(name); };
    fs::create_directories(out);
    WriteFile(out + "/b.partial", "earlier");
    try {
        Restore(out);
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        // The outer message is followed by its cause, and the cause names the .partial and not the
        // target, which tells the user which file is in the way.
        EXPECT_EQ(DescribeWithCauses(e), "Cannot read file: " + out + "/b.partial: File exists");
    }
    // The second run works on the same directory and archive; the new observer is the one
    // difference, and it turns the failure into a normal end.
    s.OnPartialExists = [&](const std::string& name) { there.push_back(name); };
    EXPECT_EQ(Restore(out), 1);
    EXPECT_EQ(there, std::vector<std::string>{out + "/b.partial"});
    EXPECT_TRUE(partials.empty());
    EXPECT_EQ(ReadFile(out + "/b.partial"), "earlier");
    EXPECT_EQ(FilesUnder(out), (std::set<std::string>{"a", "b.partial"}));
    EXPECT_EQ(progress.back().percent, 100);
}

TEST_F(RestoreTest, FailuresInsideTheFirstSegmentLeaveTheTargetAsItWas) {
    ArchiveBuilder().Entry("/d/a", RandomData(3 * 32773), kStamp).End().Save(archive);
    fs::create_directories(out);
    WriteFile(out + "/a", "intact");
    FaultEnv env;
    // The limit lies beyond the first chunk of 32773 bytes and well before the entry's 98319, so
    // writing fails when part of the new data is already on disk.
    env.failWritesAfter = 40000;
    s.SetEnv(&env);
    try {
        Restore(out);
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        // Message() gives the outer text alone, while DescribeWithCauses() adds the target's name
        // and the write error underneath.
        EXPECT_EQ(e.Message(), "Cannot read file");
        EXPECT_EQ(DescribeWithCauses(e), "Cannot read file: " + out + "/a: Stream write error");
    }
    EXPECT_FALSE(s.IsBusy());
    EXPECT_EQ(ReadFile(out + "/a"), "intact");
    EXPECT_EQ(FilesUnder(out), (std::set<std::string>{"a"}));

    // Takes the faulty environment away again, so that the next failure can come from the handler
    // alone. It also keeps s, a member of the fixture, from holding a pointer to the local env
    // after the test body ends.
    s.SetEnv(nullptr);
    s.OnProgress = [](TObject*, std::string, TPercentage, bool&) { throw Exception("progress handler"); };
    EXPECT_EQ(ErrorOf([&] { Restore(out); }), "Cannot read file");
    EXPECT_EQ(ReadFile(out + "/a"), "intact");
    EXPECT_EQ(FilesUnder(out), (std::set<std::string>{"a"}));
}

// Every way a failure leaves Restore: by the time the caller catches it,
// the volume and any target are closed and the component is idle.
TEST_F(RestoreTest, StreamsClosedAndIdleWhenAFailureArrives) {
    if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc to count descriptors";
    const std::string big = RandomData(3 * 32773);
    struct Case {
        const char* what;
        // Writes the archive and installs whatever handlers the case needs. It runs after the
        // handlers have been reset, so its settings survive until the restore.
        std::function<void()> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"unreadable header", [&] { WriteFile(archive, std::string("\x05\0\0\0ab", 6)); }, "Cannot read archive"},
        {"wrong magic while extracting",
         [&] { ArchiveBuilder().Text("/d/a").Int(kStamp).Raw(std::string("ECX\0", 4)).Int(0).End().Save(archive); },
         "Cannot read file"},
        {"damaged continuation of an extracted entry",
         [&] {
             // Writes a valid two-volume archive first and then replaces its second volume, so the
             // entry is already being extracted when the damage is met.
             ArchiveBuilder().Entry("/d/span", big, kStamp, {40000}).End().Save(archive);
             WriteFile(dir / "a.002", std::string("XCS\0\0\0\0\0", 8));
         },
         "Invalid archive type"},
        {"restore-file handler",
         [&] {
             ArchiveBuilder().Entry("/d/a", "x", kStamp).End().Save(archive);
             s.OnRestoreFile = [](TObject*, std::string&, bool&) { throw Exception("file handler"); };
         },
         "file handler"},
        {"progress handler while passing over",
         [&] {
             ArchiveBuilder().Entry("/d/a", big, kStamp).End().Save(archive);
             s.OnRestoreFile = [](TObject*, std::string&, bool& doRestore) { doRestore = false; };
             s.OnProgress = [](TObject*, std::string, TPercentage, bool&) { throw Exception("progress handler"); };
         },
         "progress handler"},
        {"no end marker", [&] { ArchiveBuilder().Entry("/d/a", big, kStamp).Save(archive); }, "Stream read error"},
    };
    for (const Case& c : cases) {
        // Handlers of earlier cases would otherwise raise in later ones and hide the failure meant
        // there.
        s.OnRestoreFile = nullptr;
        s.OnProgress = nullptr;
        ui.answers = {true};
        c.arrange();
        // Counted after arrange(), immediately before the restore, so the comparison covers
        // Restore alone.
        const int before = OpenDescriptors();
        try {
            s.Restore(archive, out);
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message) << c.what;
            // Checked inside the catch block: a stream closed later, say by the next restore or
            // the destructor, would still be open here and raise the count.
            EXPECT_EQ(OpenDescriptors(), before) << c.what;
            EXPECT_FALSE(s.IsBusy()) << c.what;
        }
    }
}

// --- Damaged archives ---

TEST_F(RestoreTest, DamageIsReportedWhereItIsMet) {
    // The length is given so that the closing zero byte becomes part of the string; the literal
    // alone would yield three bytes.
    const std::string magic("ECS\0", 4);
    struct Case {
        const char* what;
        std::function<void(ArchiveBuilder&)> records;
        std::string extracted;   // message when the entry is restored
        std::string passedOver;  // when the restore mode rejects it
    };
    // Writes the name and the stamp of an entry; the case then adds the segment by hand as magic,
    // segment length, block length and data. The segment length includes the block length's four
    // bytes: 5 for a block of 1 byte, 40004 for one of 40000.
    auto entry = [](ArchiveBuilder& b) -> ArchiveBuilder& { return b.Text("/d/a").Int(kStamp); };
    const std::vector<Case> cases = {
        {"wrong magic", [&](ArchiveBuilder& b) { entry(b).Raw(std::string("ECX\0", 4)).Int(0).End(); },
         "Cannot read file", "Invalid archive type"},
        {"segment longer than the volume", [&](ArchiveBuilder& b) { entry(b).Raw(magic).Int(1 << 30).End(); },
         "Cannot read file", "Stream read error"},
        {"block length 1", [&](ArchiveBuilder& b) { entry(b).Raw(magic).Int(5).Int(1).Raw("\x80").End(); },
         "Cannot read file", "Damaged archive: block length 1"},
        {"block length 40000",
         [&](ArchiveBuilder& b) { entry(b).Raw(magic).Int(40004).Int(40000).Raw(std::string(40000, 'x')).End(); },
         "Cannot read file", "Damaged archive: block length 40000"},
        {"copy reaching before the output",
         [&](ArchiveBuilder& b) { entry(b).Raw(magic).Int(9).Int(5).Raw(std::string("\x40\x80\0\x10\x03", 5)).End(); },
         "Cannot read file", "(no error)"},  // passed over: its data is not needed
        {"block longer than the volume", [&](ArchiveBuilder& b) { entry(b).Raw(magic).Int(13).Int(100).Raw("short"); },
         "Cannot read file", "Stream read error"},
        // No writer makes these; read as "no chunks" and "the segment ends
        // somewhere in this chunk", they once emptied an existing target.
        {"negative segment length", [&](ArchiveBuilder& b) { entry(b).Raw(magic).Int(-8).Int(0).End(); },
         "Cannot read file", "Damaged archive: segment length -8"},
        {"chunk running past its segment",
         [&](ArchiveBuilder& b) {
             entry(b).Raw(magic).Int(4).Int(7).Raw(std::string("\x40\x80\0\0\0\x54\x41", 7)).End();
         },
         "Cannot read file", "Damaged archive: chunk of 7 bytes runs past the end of its segment (4 bytes left)"},
        {"name longer than the volume", [](ArchiveBuilder& b) { b.Int(1 << 30).Raw("/d/a"); }, "Stream read error",
         "Stream read error"},
    };
    for (const Case& c : cases) {
        // The same damage is met on two paths. While extracting, it is wrapped as "Cannot read
        // file"; while passing over, the bare message arrives. The overlong name fails before
        // there is an entry to decide on, so both of its messages are alike.
        for (bool extract : {true, false}) {
            ArchiveBuilder b;
            c.records(b);
            b.Save(archive);
            fs::remove_all(out);
            fs::create_directories(out);
            WriteFile(out + "/a", "old");
            // The file written just above exists in both passes. rmAll replaces it, and
            // rmNoOverwrite refuses the entry because of it, which sends its data down the
            // passing-over path.
            s.SetRestoreMode(extract ? rmAll : rmNoOverwrite);
            EXPECT_EQ(ErrorOf([&] { Restore(out); }), extract ? c.extracted : c.passedOver)
                << c.what << (extract ? ", extracted" : ", passed over");
            EXPECT_EQ(ReadFile(out + "/a"), "old") << c.what;
            EXPECT_FALSE(s.IsBusy());
        }
    }
    // Nothing in these archives may be taken for a link to another volume; a prompt would mean
    // that damaged data had been read as one.
    EXPECT_TRUE(ui.prompts.empty());
}

// Every byte flipped and every truncation of a small two-entry archive:
// each restore ends normally or with a stowpak::Exception, and nothing is
// written anywhere but below the target directory.
TEST_F(RestoreTest, FlippedBytesAndTruncationsStayBelowTheTarget) {
    const std::string good = ArchiveBuilder()
                                 .Entry("/d/a.txt", CompressibleData(300), kStamp)
                                 .Entry("/d/sub/b.bin", RandomData(40), kStamp)
                                 .End()
                                 .Bytes();
    // With full paths a changed byte in a stored name affects directories too, which makes leaving
    // the target more likely than with bare file names.
    s.SetRestoreFullPath(true);
    s.OnProgress = nullptr;
    // Restores one damaged archive and checks where files landed. Returning and raising
    // stowpak::Exception are both accepted; an exception of another type is not caught and fails
    // the test.
    auto attempt = [&](const std::string& bytes) {
        WriteFile(archive, bytes);
        fs::remove_all(out);
        try {
            Restore(out);
        } catch (const Exception&) {
        }
        EXPECT_FALSE(s.IsBusy());
        for (const std::string& f : FilesUnder(dir.path()))
            if (f != "a.bck") {
                // rfind with position 0 can match only at the start, so this asks whether the path
                // begins with "out/". The slash matters: a sibling such as "outside" would not
                // pass.
                ASSERT_EQ(f.rfind("out/", 0), 0u) << f;
            }
    };
    for (std::size_t i = 0; i < good.size(); ++i) {
        // Flips the lowest bit, the highest bit and all eight. The lowest turns "." into "/" and
        // the reverse, which changes the path's structure; the highest turns a length negative
        // when it hits the sign byte.
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
            std::string bad = good;
            bad[i] = static_cast<char>(bad[i] ^ flip);
            attempt(bad);
        }
        // Keeps the first i bytes, from an empty file at i = 0 up to the archive without its last
        // byte.
        attempt(good.substr(0, i));
    }
}

}  // namespace
