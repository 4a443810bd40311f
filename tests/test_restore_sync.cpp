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
        for (auto& e : fs::recursive_directory_iterator(out)) n += e.path().filename().string().find(".stowpak-") != std::string::npos;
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
        EXPECT_EQ(env.fileSystemSyncs, 2) << "64 files, then 36";
        for (int i = 0; i < 100; ++i) EXPECT_EQ(ReadFile(Target(i)), "new " + std::to_string(i)) << i;
        EXPECT_EQ(Leftovers(), 0);
        for (int i = 0; i < 100; ++i) WriteFile(Target(i), "old " + std::to_string(i));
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

// The second entry of the same name is decided against the file the first
// one put there: with rmNewer an older second copy is passed over.
TEST_F(RestoreSyncTest, ANameMetAgainSeesTheEarlierEntry) {
    ArchiveBuilder b;
    b.Entry("/d/a", "newest", kStamp + 5).Entry("/d/a", "older", kStamp + 1).End().Save(archive);
    fs::create_directories(out + "/d");
    WriteFile(out + "/d/a", "oldest");
    SetMTime(out + "/d/a", 900000000);
    s.SetRestoreMode(rmNewer);
    EXPECT_EQ(s.Restore(archive, out), 1);
    EXPECT_EQ(ReadFile(out + "/d/a"), "newest");
    EXPECT_EQ(Leftovers(), 0);
}

}  // namespace
