// Backup then Restore: trees of files around the chunk length, compressible
// and random, come back byte for byte with their modification times, in one
// volume and across many; a cancelled backup's archive gives back what it
// holds and then reports where its end marker is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "archive/format.h"
#include "stowpak/backup.h"
#include "stowpak/exception.h"
#include "support/archive_builder.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

using namespace stowpak;
using namespace stowpak::testing;
namespace fs = std::filesystem;

namespace {

class RoundTrip : public ::testing::Test {
protected:
    RoundTrip() {
        const std::vector<std::pair<std::string, std::string>> tree = {
            {"src/empty", ""},
            {"src/one", "1"},
            {"src/c32772", CompressibleData(32772)},
            {"src/r32773", RandomData(32773)},
            {"src/c32773", CompressibleData(32773, 2)},
            {"src/r32774", RandomData(32774, 3)},
            {"src/sub/c32774", CompressibleData(32774, 4)},
            {"src/sub/c300000", CompressibleData(300000, 5)},
            {"src/sub/r250000", RandomData(250000, 6)},
        };
        fs::create_directories(dir / "src/sub");
        std::int64_t mtime = 1200000000;  // even: DOS times keep two-second steps
        for (const auto& [name, data] : tree) {
            WriteFile(dir / name, data);
            SetMTime(dir / name, mtime += 3600);
            files.push_back(dir / name);
        }
        // The order the backup stores them in: by name, directory by directory.
        std::sort(files.begin(), files.end());
        continueAlways = [](TObject*, std::uint16_t, bool& cont) { cont = true; };
    }

    // Every source file is at out + its full name, with its bytes and time.
    void ExpectRestored() {
        for (const std::string& f : files) {
            ASSERT_TRUE(fs::exists(out + f)) << f;
            EXPECT_EQ(ReadFile(out + f), ReadFile(f)) << f;
            EXPECT_EQ(MTime(out + f), MTime(f)) << f;
        }
    }

    TempDir dir;
    std::string archive = dir / "a.bck";
    std::string out = dir / "out";
    std::vector<std::string> files;
    const std::vector<std::string> patterns = {dir / "src/*.*", dir / "src/sub/*.*"};
    TNeedDiskEvent continueAlways;
};

TEST_F(RoundTrip, OneVolume) {
    TStowpak backup;
    ASSERT_TRUE(backup.Backup(patterns, archive));

    TStowpak restore;
    restore.SetRestoreFullPath(true);
    EXPECT_EQ(restore.Restore(archive, out), static_cast<std::int32_t>(files.size()));
    ExpectRestored();
    EXPECT_EQ(restore.DoneBytes(), restore.TotalBytes());
}

TEST_F(RoundTrip, ManyVolumesBySizeLimit) {
    TStowpak backup;
    backup.SetMaxSize(60000);
    backup.OnNeedDisk = continueAlways;
    ASSERT_TRUE(backup.Backup(patterns, archive));
    ASSERT_TRUE(fs::exists(dir / "a.005")) << "the size limit should make several volumes";

    TStowpak restore;
    restore.SetRestoreFullPath(true);
    std::vector<int> disks;
    restore.OnNeedDisk = [&](TObject*, std::uint16_t disk, bool&) { disks.push_back(disk); };
    EXPECT_EQ(restore.Restore(archive, out), static_cast<std::int32_t>(files.size()));
    ExpectRestored();
    for (std::size_t i = 0; i < disks.size(); ++i) EXPECT_EQ(disks[i], static_cast<int>(i + 2));
    // Every volume the backup wrote was followed, and only those.
    EXPECT_GE(disks.size(), 4u);
    EXPECT_FALSE(fs::exists(NextVolumeName(archive, static_cast<std::uint32_t>(disks.size() + 2))));
}

TEST_F(RoundTrip, CancelledBackupGivesBackItsWholeFilesThenAReadError) {
    TStowpak backup;
    std::string cancelledIn;
    backup.OnProgress = [&](TObject*, std::string name, TPercentage, bool& cont) {
        if (name.find("c300000") != std::string::npos) {
            cancelledIn = name;
            cont = false;
        }
    };
    ASSERT_FALSE(backup.Backup(patterns, archive));
    ASSERT_FALSE(cancelledIn.empty());

    TStowpak restore;
    restore.SetRestoreFullPath(true);
    try {
        restore.Restore(archive, out);
        FAIL() << "the archive has no end marker";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
    EXPECT_FALSE(restore.IsBusy());
    // Everything before the cancelled file whole; of the cancelled file,
    // which the archive cannot show to be whole, nothing.
    for (const std::string& f : files) {
        if (f == cancelledIn) break;
        EXPECT_EQ(ReadFile(out + f), ReadFile(f)) << f;
    }
    EXPECT_FALSE(fs::exists(out + cancelledIn));
}

}  // namespace
