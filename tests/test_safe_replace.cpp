// A backup over an older archive with SafeReplace, as the front ends run
// it: whatever ends the run early (a failure, a cancel at any point, the
// first progress event among them) leaves the older archive and its
// checksum file byte for byte as they were, and nothing of its own; a run
// that completes puts its volumes in place only once they are on the
// medium, volume 1 last, and then removes what is left of a longer older
// archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>

#include "archive/checksums.h"
#include "archive/format.h"
#include "stowpak/backup.h"
#include "stowpak/exception.h"
#include "support/archive_builder.h"
#include "support/archive_walk.h"
#include "support/failure.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

using namespace stowpak;
using namespace stowpak::testing;
namespace fs = std::filesystem;

namespace {

// Records the order of syncs and renames, and can refuse a file's sync.
class OrderEnv : public FaultEnv {
public:
    void SyncFile(TStream& f) override {
        log.push_back("sync file");
        if (failSync) throw EWriteError();
        FaultEnv::SyncFile(f);
    }
    void SyncDirectory(const TDirectory& d) override {
        log.push_back("sync directory");
        FaultEnv::SyncDirectory(d);
    }
    void RenameAt(const TDirectory& d, const std::string& from, const std::string& to) override {
        log.push_back("rename " + to);
        FaultEnv::RenameAt(d, from, to);
    }
    std::vector<std::string> log;
    bool failSync = false;
};

class SafeReplaceTest : public ::testing::Test {
public:  // the table's cases arm the test through a SafeReplaceTest&
    SafeReplaceTest() {
        s.SetEnv(&env);
        s.SetUi(&ui);
        s.SetSafeReplace(true);
        s.OnNeedDisk = [this](TObject*, std::uint16_t disk, bool& cont) {
            asked.push_back(disk);
            if (onNeedDisk) onNeedDisk();
            cont = true;
        };
        s.OnProgress = [this](TObject*, std::string, TPercentage, bool& cont) {
            ++progressEvents;
            if (onProgress) onProgress(cont);
        };
        WriteFile(dir / "a", RandomData(3 * 32773, 1));
        WriteFile(dir / "b", CompressibleData(5000, 2));
        files = {dir / "a", dir / "b"};
    }

    // An older archive of three volumes with its checksum file, kept as
    // they are.
    void OlderArchive() {
        WriteFile(archive, "the older archive's volume 1");
        WriteFile(dir / "week.002", "its volume 2");
        WriteFile(dir / "week.003", "its volume 3");
        WriteFile(ChecksumFileName(archive), "00000000000000000000000000000000  a\n");
        ::chmod(archive.c_str(), 0600);
        before = Snapshot(dir.path());
    }

    // Backup with the checksum file as the front ends write it; the
    // failure's text, or "completed" / "cancelled".
    std::string Run() {
        try {
            BackupChecksums sums(s, env, archive, true);
            const bool completed = s.Backup(files, archive);
            if (completed) {
                EXPECT_EQ(sums.Commit(), "");
            }
            return completed ? "completed" : "cancelled";
        } catch (const std::exception& e) {
            return DescribeWithCauses(e);
        }
    }

    TempDir dir;
    std::string archive = dir / "week.bck";
    std::vector<std::string> files;
    OrderEnv env;
    ScriptedUi ui;
    TStowpak s;
    std::map<std::string, std::string> before;
    std::vector<int> asked;
    std::function<void()> onNeedDisk;
    std::function<void(bool&)> onProgress;
    int progressEvents = 0;
};

TEST_F(SafeReplaceTest, ARunThatEndsEarlyLeavesTheOlderArchiveAsItWas) {
    struct Case {
        const char* what;
        std::function<void(SafeReplaceTest&)> arm;
        std::string result;  // its start
    };
    const Case cases[] = {
        {"cancelled by the first progress event, while the sizes are added up",
         [](SafeReplaceTest& t) { t.onProgress = [](bool& cont) { cont = false; }; }, "cancelled"},
        {"cancelled inside a file",
         [](SafeReplaceTest& t) { t.onProgress = [&t](bool& cont) { cont = t.progressEvents < 3; }; }, "cancelled"},
        {"cancelled at the question for volume 2 (volumes stay together)",
         [](SafeReplaceTest& t) {
             t.s.SetMaxSize(40000);
             t.s.SetVolumesStayTogether(true);
             t.s.OnNeedDisk = [](TObject*, std::uint16_t, bool& cont) { cont = false; };
         },
         "cancelled"},
        {"a source that cannot be read", [](SafeReplaceTest& t) { t.env.failReadsAfter[t.dir / "a"] = 32773; },
         "Cannot read file"},
        {"the medium refuses a write", [](SafeReplaceTest& t) { t.env.failWritesAfter = 50000; }, "Cannot read file"},
        {"the volume's data cannot be synced", [](SafeReplaceTest& t) { t.env.failSync = true; }, "Stream write error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path());
        fs::create_directory(dir.path());
        WriteFile(dir / "a", RandomData(3 * 32773, 1));
        WriteFile(dir / "b", CompressibleData(5000, 2));
        OlderArchive();
        s.SetMaxSize(0);
        s.SetVolumesStayTogether(false);
        onProgress = nullptr;
        progressEvents = 0;
        env = OrderEnv();
        c.arm(*this);
        const std::string result = Run();
        EXPECT_EQ(result.rfind(c.result, 0), 0u) << result;
        EXPECT_EQ(Snapshot(dir.path()), before) << "the older archive, its checksum file and nothing else";
        EXPECT_FALSE(s.IsBusy());
    }
}

TEST_F(SafeReplaceTest, ACompletedRunPutsItsVolumesInPlaceOnceOnTheMedium) {
    OlderArchive();
    s.SetMaxSize(60000);  // two volumes: the older archive had three
    s.SetVolumesStayTogether(true);
    // Raised before the first volume takes its name, once the older sums
    // are gone: they never stand beside the new archive.
    std::vector<std::string> replacing;
    s.OnReplacing = [&] {
        EXPECT_FALSE(fs::exists(ChecksumFileName(archive)));
        replacing.push_back(ReadFile(archive));
    };
    onNeedDisk = [&] { EXPECT_EQ(ReadFile(archive), "the older archive's volume 1") << "named only at the end"; };
    ASSERT_EQ(Run(), "completed");
    EXPECT_EQ(asked, std::vector<int>{2});
    EXPECT_EQ(replacing, std::vector<std::string>{"the older archive's volume 1"});

    const Walk w = WalkArchive(archive);
    EXPECT_TRUE(w.complete);
    EXPECT_EQ(w.volumes.size(), 2u);
    EXPECT_FALSE(fs::exists(dir / "week.003")) << "the older archive's last volume would read as part of this one";
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << "a private archive stays private";
    EXPECT_NE(ReadFile(ChecksumFileName(archive)).find("  " + (dir / "a").substr(1)), std::string::npos);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find("stowpak-"), std::string::npos) << e.path();

    // Each volume synced when it is complete; the older sums removed for
    // good; the list of the renames to come, synced with its directory;
    // the names, volume 1 last, and the directory; the list removed; the
    // older third volume removed; then the new checksum file.
    const std::vector<std::string> expected = {"sync file",
                                               "sync file",
                                               "sync directory",
                                               "sync file",
                                               "rename .week.bck.stowpak-TONAME",
                                               "sync directory",
                                               "rename week.002",
                                               "rename week.bck",
                                               "sync directory",
                                               "sync directory",
                                               "sync directory",
                                               "sync file",
                                               "rename week.bck.xxh128",
                                               "sync directory"};
    EXPECT_EQ(env.log, expected);
}

// Without a change of medium promised, each volume takes its name before
// the question for the next one: the person may take it away then.
TEST_F(SafeReplaceTest, AVolumeTakesItsNameBeforeTheQuestionForTheNext) {
    OlderArchive();
    s.SetMaxSize(60000);
    std::string atTheQuestion;
    onNeedDisk = [&] { atTheQuestion = ReadFile(archive).substr(0, 4); };
    ASSERT_EQ(Run(), "completed");
    EXPECT_EQ(atTheQuestion, std::string("\0\0\0\0", 4)) << "volume 1 of the new archive (empty title)";
    EXPECT_TRUE(WalkArchive(archive).complete);
}

// A file that cannot be opened at its turn: with the observer it is left
// out (nothing of it written) and the backup goes on; without, the
// backup fails as it always has, and the older archive stays.
TEST_F(SafeReplaceTest, AFileThatCannotBeOpenedIsLeftOutWithTheObserver) {
    OlderArchive();
    env.unopenable.insert(dir / "a");
    EXPECT_EQ(Run().rfind("Cannot open file " + (dir / "a"), 0), 0u);
    EXPECT_EQ(Snapshot(dir.path()), before);

    std::vector<std::string> reported;
    s.OnUnreadableFile = [&](const std::string& name, const std::string& reason) {
        reported.push_back(name + ": " + reason);
    };
    ASSERT_EQ(Run(), "completed");
    const Walk w = WalkArchive(archive);
    ASSERT_EQ(w.entries.size(), 1u);
    EXPECT_EQ(w.entries[0].name, dir / "b");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].rfind(dir / "a" + ": ", 0), 0u) << reported[0];
}

}  // namespace
