// Restore over existing files: the new data of a run of files reaches the
// medium with one sync of their file system, and only then do they replace
// the old files, in order. Whatever happens, an existing file is replaced
// by a complete, synced one or not at all; files complete before a failure
// are in place when it is reported; a name met again sees the file the
// earlier entry put there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "stowpak/backup.h"
#include "stowpak/exception.h"
#include "stowpak/names_and_times.h"
#include "support/archive_builder.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

using namespace stowpak;
using namespace stowpak::testing;
namespace fs = std::filesystem;

namespace {

const std::int32_t kStamp = UnixToDosDateTime(1000000000);

class SyncEnv : public FaultEnv {
public:
    void SyncFile(TStream& f) override {
        ++fileSyncs;
        FaultEnv::SyncFile(f);
    }
    void SyncFileSystem(const TDirectory& d) override {
        ++fileSystemSyncs;
        if (failSync) throw EWriteError();
        FaultEnv::SyncFileSystem(d);
    }
    int fileSyncs = 0, fileSystemSyncs = 0;
    bool failSync = false;
};

class RestoreSyncTest : public ::testing::Test {
protected:
    RestoreSyncTest() {
        s.SetEnv(&env);
        s.SetUi(&ui);
        s.SetRestoreFullPath(true);
    }
    // n files d/f0 ... that the archive holds as "new i", and the target
    // holds as "old i".
    void Files(int n) {
        ArchiveBuilder b;
        for (int i = 0; i < n; ++i) b.Entry("/d/f" + std::to_string(i), "new " + std::to_string(i), kStamp);
        b.End().Save(archive);
        fs::create_directories(out + "/d");
        for (int i = 0; i < n; ++i) WriteFile(Target(i), "old " + std::to_string(i));
    }
    std::string Target(int i) const { return out + "/d/f" + std::to_string(i); }
    std::string Error() {
        try {
            s.Restore(archive, out);
        } catch (const std::exception& e) {
            return DescribeWithCauses(e);
        }
        return "(no error)";
    }
    int Leftovers() const {
        int n = 0;
        for (auto& e : fs::recursive_directory_iterator(out))
            n += e.path().filename().string().find(".stowpak-") != std::string::npos;
        return n;
    }

    TempDir dir;
    std::string archive = dir / "a.bck";
    std::string out = dir / "out";
    SyncEnv env;
    ScriptedUi ui;
    TStowpak s;
};

TEST_F(RestoreSyncTest, ARunOfReplacedFilesTakesOneSync) {
    Files(100);
    for (unsigned threads : {1u, 4u}) {
        env.fileSyncs = env.fileSystemSyncs = 0;
        s.SetThreads(threads);
        EXPECT_EQ(s.Restore(archive, out), 100);
        EXPECT_EQ(env.fileSyncs, 0);
        EXPECT_EQ(env.fileSystemSyncs, 2) << "the 100 files, then their renames";
        for (int i = 0; i < 100; ++i) EXPECT_EQ(ReadFile(Target(i)), "new " + std::to_string(i)) << i;
        EXPECT_EQ(Leftovers(), 0);
        for (int i = 0; i < 100; ++i) WriteFile(Target(i), "old " + std::to_string(i));
    }
}

// A waiting file holds its directory open: a run spread over more
// directories than a quarter of the descriptors the process may hold is
// placed in parts, whatever the limit, and every file is restored.
TEST_F(RestoreSyncTest, WaitingDirectoriesStayWithinTheDescriptorLimit) {
    ArchiveBuilder b;
    for (int i = 0; i < 40; ++i) b.Entry("/d" + std::to_string(i) + "/f", "new " + std::to_string(i), kStamp);
    b.End().Save(archive);
    struct Case {
        std::size_t limit;
        int syncs;
    };
    // With more than one thread, a run is synced beside the writing of the
    // next: the same runs, the same syncs.
    for (unsigned threads : {1u, 4u}) {
        s.SetThreads(threads);
        for (const Case c : {Case{64, 4}, Case{80, 3}, Case{20, 4}, Case{1024, 2}}) {
            SCOPED_TRACE("a limit of " + std::to_string(c.limit) + ", " + std::to_string(threads) + " threads");
            fs::remove_all(out);
            env.openFilesLimit = c.limit;
            env.fileSystemSyncs = 0;
            EXPECT_EQ(s.Restore(archive, out), 40);
            EXPECT_EQ(env.fileSystemSyncs, c.syncs);
            for (int i = 0; i < 40; ++i)
                EXPECT_EQ(ReadFile(out + "/d" + std::to_string(i) + "/f"), "new " + std::to_string(i));
            EXPECT_EQ(Leftovers(), 0);
        }
    }
}

// A sync that fails, whether the calling thread waits for it or it goes on
// beside the next run: no file of its run, nor any after it, replaces
// anything, and the failure names the run's first file.
TEST_F(RestoreSyncTest, AFailedSyncOfARunReplacesNothingAfterIt) {
    ArchiveBuilder b;
    for (int i = 0; i < 40; ++i) b.Entry("/d" + std::to_string(i) + "/f", "new " + std::to_string(i), kStamp);
    b.End().Save(archive);
    auto target = [&](int i) { return out + "/d" + std::to_string(i) + "/f"; };
    env.openFilesLimit = 64;  // runs of 16 directories
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        for (int i = 0; i < 40; ++i) {
            fs::create_directories(out + "/d" + std::to_string(i));
            WriteFile(target(i), "old " + std::to_string(i));
        }
        s.SetThreads(threads);
        env.failSync = true;
        EXPECT_TRUE(Error().starts_with("Cannot read file: " + target(0) + ": Stream write error"));
        for (int i = 0; i < 40; ++i) EXPECT_EQ(ReadFile(target(i)), "old " + std::to_string(i)) << i;
        EXPECT_EQ(Leftovers(), 0);
        EXPECT_FALSE(s.IsBusy());
        env.failSync = false;
    }
}

TEST_F(RestoreSyncTest, FilesCompleteBeforeAFailureAreInPlace) {
    Files(20);
    env.failWritesAfter = 5 * 5 + 2;  // "new 0" ... "new 4", then inside "new 5"
    EXPECT_EQ(Error(), "Cannot read file: " + Target(5) + ": Stream write error");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadFile(Target(i)), "new " + std::to_string(i)) << i;
    for (int i = 5; i < 20; ++i) EXPECT_EQ(ReadFile(Target(i)), "old " + std::to_string(i)) << i;
    EXPECT_EQ(Leftovers(), 0);
    EXPECT_FALSE(s.IsBusy());
}

TEST_F(RestoreSyncTest, AFailedSyncReplacesNothing) {
    Files(10);
    env.failSync = true;
    EXPECT_TRUE(Error().starts_with("Cannot read file: " + Target(0) + ": Stream write error"));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ReadFile(Target(i)), "old " + std::to_string(i)) << i;
    EXPECT_EQ(Leftovers(), 0);
}

// The second entry for the same file, however its name is spelt, is
// decided against the file the first one put there: with rmNewer and
// rmExistingNewer an older second copy is passed over.
TEST_F(RestoreSyncTest, AFileMetAgainSeesTheEarlierEntry) {
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    struct Spelling {
        const char* what;
        std::string first, second;  // stored names
        std::string targetDir, file;
    };
    const std::vector<Spelling> spellings = {
        {"the same name", "/d/a", "/d/a", out, out + "/d/a"},
        {"with a ./ in it", "/d/a", "/d/./a", out, out + "/d/a"},
        {"in place, through a link to its directory", dir / "real/a", dir / "link/a", "", dir / "real/a"},
        {"in place, with a // in it", dir / "real/a", dir / "real//a", "", dir / "real/a"},
    };
    for (const Spelling& sp : spellings) {
        for (TRestoreMode mode : {rmNewer, rmExistingNewer}) {
            for (unsigned threads : {1u, 4u}) {
                SCOPED_TRACE(std::string(sp.what) + ", mode " + std::to_string(mode) + ", " + std::to_string(threads) +
                             " threads");
                ArchiveBuilder()
                    .Entry(sp.first, "newest", kStamp + 5)
                    .Entry(sp.second, "older", kStamp + 1)
                    .End()
                    .Save(archive);
                fs::create_directories(fs::path(sp.file).parent_path());
                WriteFile(sp.file, "oldest");
                SetMTime(sp.file, 900000000);
                s.SetRestoreMode(mode);
                s.SetThreads(threads);
                EXPECT_EQ(s.Restore(archive, sp.targetDir), 1);
                EXPECT_EQ(ReadFile(sp.file), "newest");
                EXPECT_EQ(MTime(sp.file), UnixOf(kStamp + 5));
            }
        }
    }
    EXPECT_EQ(Leftovers(), 0);
}

// A run that reports success has put everything on the medium: the last
// renames are followed by a sync of their file system.
TEST_F(RestoreSyncTest, TheLastRenamesAreSyncedBeforeTheCountIsReturned) {
    Files(3);
    std::vector<std::string> order;
    struct OrderEnv : SyncEnv {
        std::vector<std::string>* order = nullptr;
        void SyncFileSystem(const TDirectory& d) override {
            order->push_back("sync");
            SyncEnv::SyncFileSystem(d);
        }
        void RenameAt(const TDirectory& d, const std::string& f, const std::string& t) override {
            order->push_back("rename " + t);
            SyncEnv::RenameAt(d, f, t);
        }
    } ordered;
    ordered.order = &order;
    s.SetEnv(&ordered);
    EXPECT_EQ(s.Restore(archive, out), 3);
    EXPECT_EQ(order, (std::vector<std::string>{"sync", "rename f0", "rename f1", "rename f2", "sync"}));

    // New names too take their names only once their data is synced.
    order.clear();
    fs::remove_all(out);
    EXPECT_EQ(s.Restore(archive, out), 3);
    EXPECT_EQ(order, (std::vector<std::string>{"sync", "rename f0", "rename f1", "rename f2", "sync"}));
}

}  // namespace
