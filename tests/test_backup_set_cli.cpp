// A backup set through the command line, as the README's recipe runs it:
// a full backup on Sunday, an incremental each day after, and the set
// restored into an empty folder gives back the tree exactly as it stood at
// the last backup (contents and modification times). Then each check a set
// restore makes before it writes anything, and the refusal of an
// incremental to replace the full backup it builds on.
//
// Monday's incremental is made through the library, with the checksum file
// and catalogue the tool writes, so that a file can be rewritten at a
// fixed point of the backup (after its first chunk) without racing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "archive/catalogue.h"
#include "archive/checksums.h"
#include "stowpak/backup.h"
#include "stowpak/env.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

using namespace stowpak;
using namespace stowpak::testing;
namespace fs = std::filesystem;

namespace {

class BackupSet : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Env::Default()->FileExists(STOWPAK_TOOL)) << "the stowpak tool is not built: " << STOWPAK_TOOL;
        if (!ExtendedAttributesWork(dir.path())) GTEST_SKIP() << "no user extended attributes here: no archive bit";
    }

    ToolRun Stowpak(const std::string& args) { return RunTool(STOWPAK_TOOL, dir.path(), args); }

    // A file with its content and an even time (archives keep two-second steps).
    void Put(const std::string& name, const std::string& bytes, std::int64_t time) {
        fs::create_directories(fs::path(dir / name).parent_path());
        WriteFile(dir / name, bytes);
        SetMTime(dir / name, time);
    }

    void Backup(const std::string& archive, const std::string& tree, bool incremental) {
        const ToolRun run = Stowpak("backup -q " + archive + " " + tree + (incremental ? " --incremental" : ""));
        ASSERT_EQ(run.status, 0) << archive << ": " << run.err;
    }

    // An incremental of docs as the tool makes it (every file of the tree
    // given, the component stores those not backed up since), with during
    // called after each chunk stored, with the name of its file.
    void LibraryIncremental(const std::string& archive, const std::function<void(const std::string&)>& during) {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "docs"))
            if (entry.is_regular_file()) files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        TStowpak s;
        s.SetBackupMode(bmIncremental);
        s.SetSafeReplace(true);
        s.OnProgress = [&](TObject*, std::string name, TPercentage, bool&) {
            if (!name.empty()) during(name);
        };
        BackupChecksums sums(s, *Env::Default(), dir / archive, true);
        BackupCatalogue catalogue(s, *Env::Default(), dir / archive, true);
        ASSERT_TRUE(s.Backup(files, dir / archive));
        ASSERT_EQ(sums.Commit(), "");
        ASSERT_EQ(catalogue.Commit(), "");
    }

    // Sunday's full backup of docs (and of another tree, other), and the
    // changes of each day after, each followed by an incremental of docs.
    struct Change {
        const char* what;
        std::function<void(BackupSet&)> sunday;  // the tree before the full backup
        std::function<void(BackupSet&)> monday;  // changed before Monday's incremental
        std::function<void(BackupSet&)> tuesday;
        // Called during Monday's incremental after each chunk stored, with its file.
        std::function<void(BackupSet&, const std::string&)> duringMonday = {};
    };
    static void None(BackupSet&) {}

    void Week() {
        const Change changes[] = {
            {"an unchanged file", [](BackupSet& t) { t.Put("docs/keep", "keep", 1262347200); }, None, None},
            {"a new file", None, [](BackupSet& t) { t.Put("docs/new", "new", 1262350000); }, None},
            {"a changed file", [](BackupSet& t) { t.Put("docs/change", "v1", 1262347200); },
             [](BackupSet& t) { t.Put("docs/change", "version 2", 1262350000); },
             [](BackupSet& t) { t.Put("docs/change", "version three", 1262360000); }},
            {"a renamed file", [](BackupSet& t) { t.Put("docs/old name", "renamed", 1262347200); },
             [](BackupSet& t) { fs::rename(t.dir / "docs/old name", t.dir / "docs/new name"); }, None},
            {"a renamed directory", [](BackupSet& t) { t.Put("docs/olddir/x", "in a directory", 1262347200); }, None,
             [](BackupSet& t) { fs::rename(t.dir / "docs/olddir", t.dir / "docs/newdir"); }},
            {"a file moved in from another backed-up tree",
             [](BackupSet& t) { t.Put("other/moved", "from the other tree", 1262347200); },
             [](BackupSet& t) { fs::rename(t.dir / "other/moved", t.dir / "docs/moved"); }, None},
            {"a deleted file", [](BackupSet& t) { t.Put("docs/gone", "deleted", 1262347200); }, None,
             [](BackupSet& t) { fs::remove(t.dir / "docs/gone"); }},
            {"a deleted directory", [](BackupSet& t) { t.Put("docs/gonedir/y", "deleted with it", 1262347200); },
             [](BackupSet& t) { fs::remove_all(t.dir / "docs/gonedir"); }, None},
            // Changed before Monday's incremental, and again while it stores
            // the file (longer, so that the read is not cut short and only
            // the change tells): Monday's archive holds a mixture of the
            // two, the file is not marked as backed up, and Tuesday's
            // stores it as it ended.
            {"a file changed during the backup", [](BackupSet& t) { t.Put("docs/during", "v1", 1262347200); },
             [](BackupSet& t) { t.Put("docs/during", std::string(5 * 32773, 'b'), 1262350000); }, None,
             [](BackupSet& t, const std::string& storing) {
                 const std::string changed(6 * 32773 + 7, 'c');
                 if (storing == t.dir / "docs/during" && ReadFile(storing) != changed)
                     t.Put("docs/during", changed, 1262360000);
             }},
        };
        for (const Change& c : changes) c.sunday(*this);
        Backup("other.bck", "other", false);
        Backup("full.bck", "docs", false);
        for (const Change& c : changes) c.monday(*this);
        LibraryIncremental("mon.bck", [&](const std::string& storing) {
            for (const Change& c : changes)
                if (c.duringMonday) c.duringMonday(*this, storing);
        });
        for (const Change& c : changes) c.tuesday(*this);
        Backup("tue.bck", "docs", true);
        for (const Change& c : changes) rows += std::string(rows.empty() ? "" : ", ") + c.what;
    }

    // Where a restore below back puts what was in docs.
    std::string Restored(const std::string& back) { return dir / (back + (dir / "docs")); }

    TempDir dir;
    std::string rows;
};

TEST_F(BackupSet, RestoredIntoAnEmptyFolderTheSetIsTheLastState) {
    Week();
    const ToolRun run = Stowpak("restore -q --set full.bck mon.bck tue.bck --to back");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Snapshot(Restored("back")), Snapshot(dir / "docs")) << "changes: " << rows;

    // list --set names the archive of each name's newest version.
    const ToolRun list = Stowpak("list --set full.bck mon.bck tue.bck");
    ASSERT_EQ(list.status, 0) << list.err;
    const std::string docs = dir / "docs/";
    for (const auto& [name, archive] : std::map<std::string, std::string>{{"keep", "full.bck"},
                                                                          {"new", "mon.bck"},
                                                                          {"change", "tue.bck"},
                                                                          {"new name", "mon.bck"},
                                                                          {"newdir/x", "tue.bck"},
                                                                          {"moved", "mon.bck"},
                                                                          {"during", "tue.bck"}}) {
        EXPECT_NE(list.out.find(archive + "  " + docs + name + "\n"), std::string::npos) << name << "\n" << list.out;
    }
    EXPECT_EQ(list.out.find("gone"), std::string::npos) << list.out;
}

TEST_F(BackupSet, MembersSelectFromTheLastState) {
    Week();
    const ToolRun run = Stowpak("restore -q --set full.bck mon.bck tue.bck --to back --member '*/newdir/*' --member " +
                                ShellQuote((dir / "docs/change").substr(1)) + " --member '*/olddir/*'");
    EXPECT_EQ(run.status, 1) << run.err;  // */olddir/* is in no archive's last state
    EXPECT_NE(run.err.find("*/olddir/*"), std::string::npos) << run.err;
    EXPECT_EQ(FilesUnder(Restored("back")), (std::set<std::string>{"change", "newdir/x"}));
    EXPECT_EQ(ReadFile(Restored("back") + "/change"), "version three");
}

TEST_F(BackupSet, CutShortEveryNameIsAsItWasOrAsTheSetHasIt) {
    Week();
    // Tuesday's archive breaks off inside its data: the restore stops there.
    const std::string tue = ReadFile(dir / "tue.bck");
    WriteFile(dir / "tue.bck", tue.substr(0, tue.size() - 20));
    fs::remove(dir / "tue.bck.xxh128");
    const ToolRun run = Stowpak("restore -q --set full.bck mon.bck tue.bck --to back");
    EXPECT_EQ(run.status, 2) << run.err;
    // What Sunday and Monday hold of the last state is there; nothing older
    // than the last state was written (not Monday's version of change, not
    // the directory before its rename, nothing deleted since).
    for (const char* name : {"keep", "new", "new name", "moved"})
        EXPECT_EQ(ReadFile(Restored("back") + "/" + name), ReadFile(dir / (std::string("docs/") + name))) << name;
    const std::set<std::string> files = FilesUnder(Restored("back"));
    for (const char* name : {"change", "during", "olddir/x", "gone", "gonedir/y", "old name"})
        EXPECT_FALSE(files.count(name) &&
                     ReadFile(Restored("back") + "/" + name) != ReadFile(dir / (std::string("docs/") + name)))
            << name << " holds an older version";
    EXPECT_FALSE(files.count("olddir/x") || files.count("gone") || files.count("gonedir/y") || files.count("old name"));
}

TEST_F(BackupSet, AnIncrementalDoesNotReplaceTheFullBackup) {
    Week();
    const std::string before = ReadFile(dir / "full.bck");
    const ToolRun run = Stowpak("backup -q full.bck docs --incremental");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "stowpak: full.bck holds a full backup; an incremental does not replace it (--force replaces it)\n");
    EXPECT_EQ(ReadFile(dir / "full.bck"), before);
    EXPECT_TRUE(fs::exists(dir / "full.bck.files"));
}

TEST_F(BackupSet, ArchivesOutOfOrderRestoreNothing) {
    Week();
    const ToolRun run = Stowpak("restore -q --set full.bck tue.bck mon.bck --to back");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "stowpak: mon.bck was made before tue.bck, which is given before it; nothing was restored (give "
              "the archives in the order they were made)\n");
    EXPECT_FALSE(fs::exists(dir / "back"));
}

TEST_F(BackupSet, ANameInNoArchiveOfTheSetIsNamed) {
    Week();
    // Without Monday's archive, what only Monday stored is in no archive.
    const ToolRun run = Stowpak("restore -q --set full.bck tue.bck --to back");
    EXPECT_EQ(run.status, 2);
    const std::string docs = dir / "docs/";
    for (const char* name : {"new", "new name", "moved"})
        EXPECT_NE(run.err.find("stowpak: " + docs + name +
                               ": listed by the last catalogue but stored in no archive of the set\n"),
                  std::string::npos)
            << name << "\n"
            << run.err;
    EXPECT_NE(run.err.find("3 names are in no archive of the set"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "back"));

    const ToolRun partial = Stowpak("restore -q --set full.bck tue.bck --to back --partial-set");
    EXPECT_EQ(partial.status, 1) << partial.err;
    EXPECT_EQ(ReadFile(Restored("back") + "/change"), "version three");
    EXPECT_EQ(ReadFile(Restored("back") + "/keep"), "keep");
    EXPECT_FALSE(fs::exists(Restored("back") + "/new"));
    EXPECT_FALSE(fs::exists(Restored("back") + "/gone"));
}

TEST_F(BackupSet, WithoutCataloguesTheArchivesAreRestoredInOrderWithAWarning) {
    Week();
    fs::remove(dir / "mon.bck.files");
    const ToolRun run = Stowpak("restore -q --set full.bck mon.bck tue.bck --to back");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("warning: mon.bck has no catalogue"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(Restored("back") + "/change"), "version three");
}

}  // namespace
