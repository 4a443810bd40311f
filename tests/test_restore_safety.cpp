// Restore against what a failing disk, a planted link or a hostile archive
// can do: a target is written whole or not at all and keeps the replaced
// file's owner and mode; nothing is written through a link below a target
// directory; names from other systems stay below the current directory; a
// volume chain that comes back on itself and a name too deep for any path
// end cleanly.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive_reader.h"
#include "stowpak/backup.h"
#include "stowpak/exception.h"
#include "support/archive_builder.h"
#include "support/failure.h"
#include "support/fault_env.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

using namespace stowpak;
using namespace stowpak::testing;
namespace fs = std::filesystem;

namespace {

struct stat StatOf(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::lstat(name.c_str(), &st), 0) << name;
    return st;
}

class SafetyTest : public RestoreFixture {
protected:
    void SetUp() override {
        fs::create_directories(out);
        fs::create_directories(outside);
    }

    // From here on, offered holds every name OnRestoreFile is offered,
    // with the component's own decision on it.
    void RecordOffers() {
        offered.clear();
        s.OnRestoreFile = [this](TObject*, std::string& name, bool& doRestore) { offered[name] = doRestore; };
    }

    std::string outside = dir / "outside";
    std::map<std::string, bool> offered;
};

// --- Whole or not at all ---

// The segment of an interrupted backup carries a length no volume can
// hold until it is patched: the entry is damage, and its target stays.
TEST_F(SafetyTest, InterruptedBackupsEntryReplacesNothing) {
    std::string bytes = ArchiveBuilder().Entry(dir / "orig.txt", RandomData(50000), kStamp).Bytes();
    const std::size_t length = bytes.find(std::string("ECS\0", 4)) + 4;
    bytes.replace(length, 4, std::string("\xFF\xFF\xFF\x7F", 4));
    WriteFile(archive, bytes);
    WriteFile(out + "/orig.txt", "precious");
    WriteFile(dir / "orig.txt", "precious");

    s.SetRestoreFullPath(false);
    for (const std::string& target : {out, std::string()}) {
        s.SetRestoreMode(rmAll);
        EXPECT_EQ(DescribeFailure([&] { Restore(target); }).rfind("Cannot read file: ", 0), 0u) << target;
        s.SetRestoreMode(rmExisting);
        s.OnRestoreFile = [](TObject*, std::string&, bool& doRestore) { doRestore = false; };
        EXPECT_EQ(DescribeFailure([&] { Restore(target); }).rfind("Stream read error", 0), 0u) << target;
        s.OnRestoreFile = nullptr;
    }
    EXPECT_EQ(ReadFile(out + "/orig.txt"), "precious");
    EXPECT_EQ(ReadFile(dir / "orig.txt"), "precious");
    EXPECT_EQ(FilesUnder(out), (std::set<std::string>{"orig.txt"}));
    EXPECT_EQ(FilesUnder(dir.path()), (std::set<std::string>{"a.bck", "orig.txt", "out/orig.txt"}));
}

// A replaced file's owner, group and permission bits pass to the new one
// (set-id bits excepted); a new file gets 0666 less the umask.
TEST_F(SafetyTest, ReplacedFileKeepsOwnerAndModeNewFileTakesTheUmask) {
    ArchiveBuilder().Entry("/d/old", "new data", kStamp).Entry("/d/fresh", "fresh", kStamp).End().Save(archive);
    WriteFile(out + "/old", "old");
    ASSERT_EQ(::chmod((out + "/old").c_str(), 04750), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((out + "/old").c_str(), 1234, 5678), 0);
    }
    const mode_t umask = ::umask(0);
    ::umask(umask);

    EXPECT_EQ(Restore(out), 2);
    const struct stat old = StatOf(out + "/old");
    EXPECT_EQ(ReadFile(out + "/old"), "new data");
    EXPECT_EQ(old.st_mode & 07777, 0750u);
    if (root) {
        EXPECT_EQ(old.st_uid, 1234u);
        EXPECT_EQ(old.st_gid, 5678u);
    }
    EXPECT_EQ(StatOf(out + "/fresh").st_mode & 07777, 0666u & ~umask);
    EXPECT_EQ(MTime(out + "/old"), UnixOf(kStamp));
}

// A writable file in a directory that takes no new file is written in
// place, as before; but never a link, a file with other hard links, or a
// file that does not exist yet.
TEST_F(SafetyTest, WhereNoFileCanBeMadeAWritableTargetIsWrittenInPlace) {
    FaultEnv env;
    env.refuseNewFiles = EACCES;
    s.SetEnv(&env);
    WriteFile(out + "/plain", "old");
    WriteFile(outside + "/victim", "outside");
    fs::create_symlink(outside + "/victim", out + "/link");
    fs::create_hard_link(outside + "/victim", out + "/hard");
    const ino_t inode = StatOf(out + "/plain").st_ino;

    ArchiveBuilder().Entry("/d/plain", "new", kStamp).End().Save(archive);
    EXPECT_EQ(Restore(out), 1);
    EXPECT_EQ(ReadFile(out + "/plain"), "new");
    EXPECT_EQ(StatOf(out + "/plain").st_ino, inode);
    EXPECT_EQ(MTime(out + "/plain"), UnixOf(kStamp));

    const auto before = Snapshot(outside);
    for (const char* name : {"link", "hard", "none"}) {
        ArchiveBuilder().Entry(std::string("/d/") + name, "new", kStamp).End().Save(archive);
        EXPECT_EQ(DescribeFailure([&] { Restore(out); }),
                  "Cannot read file: " + out + "/" + name + ": Permission denied");
    }
    EXPECT_EQ(Snapshot(outside), before);
    EXPECT_FALSE(fs::exists(out + "/none"));
}

// --- Links below a target directory ---

TEST_F(SafetyTest, LinksBelowTheTargetAreNeverWrittenThrough) {
    WriteFile(outside + "/victim.txt", "outside");
    WriteFile(outside + "/hard.txt", "outside");
    auto plant = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
        fs::create_directory_symlink("../outside", out + "/linkdir");
        fs::create_symlink("../outside/victim.txt", out + "/victim.txt");
        fs::create_symlink("../outside/created.txt", out + "/dangling.txt");
        fs::create_hard_link(outside + "/hard.txt", out + "/hard.txt");
    };
    ArchiveBuilder()
        .Entry("/linkdir/evil.txt", "evil", kStamp)
        .Entry("/linkdir/sub/deeper.txt", "evil", kStamp)
        .Entry("/victim.txt", "new", kStamp)
        .Entry("/dangling.txt", "new", kStamp)
        .Entry("/hard.txt", "new", kStamp)
        .End()
        .Save(archive);
    s.SetRestoreFullPath(true);
    const auto before = Snapshot(outside);

    // A link at the final name counts as an existing file and is replaced;
    // a link on the way is passed over, as ".." is.
    const std::vector<std::pair<TRestoreMode, std::int32_t>> modes = {{rmAll, 3}, {rmExisting, 3}, {rmNoOverwrite, 0}};
    for (const auto& [mode, restored] : modes) {
        plant();
        s.SetRestoreMode(mode);
        RecordOffers();
        EXPECT_EQ(Restore(out), restored) << "mode " << int{mode};
        EXPECT_EQ(Snapshot(outside), before) << "mode " << int{mode};
        EXPECT_FALSE(offered.at(out + "/linkdir/evil.txt"));
        EXPECT_FALSE(offered.at(out + "/linkdir/sub/deeper.txt"));
        for (const char* name : {"/victim.txt", "/dangling.txt", "/hard.txt"}) {
            EXPECT_EQ(fs::is_symlink(out + name), restored == 0 && name != std::string("/hard.txt")) << name;
            if (restored) {
                EXPECT_EQ(ReadFile(out + name), "new") << name;
            }
        }
        EXPECT_TRUE(fs::is_symlink(out + "/linkdir"));
    }

    // A handler that asks for such an entry itself gets it where its name
    // leads, as with "..".
    plant();
    s.SetRestoreMode(rmAll);
    s.OnRestoreFile = [&](TObject*, std::string& name, bool& doRestore) {
        doRestore = name == out + "/linkdir/evil.txt";
    };
    EXPECT_EQ(Restore(out), 1);
    EXPECT_EQ(ReadFile(outside + "/evil.txt"), "evil");
}

// A stored name with a NUL byte in it (no writer makes one) never reaches
// the system as something else: "..\0x" is no way out of the target, and
// "..\0" no final name. The first fails the run, as a directory that cannot
// be made does; the second is passed over.
TEST_F(SafetyTest, ANameWithANulByteNeverLeavesTheTarget) {
    const std::string parent = fs::path(out).parent_path();
    auto around = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(parent)) names.insert(e.path().filename());
        return names;
    };
    s.SetRestoreFullPath(true);
    const auto outsideBefore = Snapshot(outside);
    for (const std::string& name : {std::string("/..\0x/up/evil.txt", 17), std::string("/d/..\0", 6)}) {
        SCOPED_TRACE(name.size());
        fs::remove_all(out);
        fs::create_directories(out);
        ArchiveBuilder().Entry("/ok.txt", "ok", kStamp).Entry(name, "evil", kStamp).End().Save(archive);
        const auto before = around();
        try {
            Restore(out);
        } catch (const Exception&) {
        }
        EXPECT_EQ(around(), before);
        EXPECT_EQ(Snapshot(outside), outsideBefore);
        EXPECT_EQ(ReadFile(out + "/ok.txt"), "ok");
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            if (e.is_regular_file()) {
                EXPECT_NE(ReadFile(e.path()), "evil") << e.path();
            }
        }
    }
}

// Restoring to the stored names, the user's own directories are followed
// as they are, and so is a link at the final name: it stays, and the file
// it names is replaced (as ~/.bashrc -> dotfiles/bashrc should be).
TEST_F(SafetyTest, StoredNamesFollowTheUsersDirectoriesAndLinks) {
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "home");
    WriteFile(outside + "/victim.txt", "outside");
    fs::create_symlink(outside + "/victim.txt", dir / "real/victim.txt");
    ArchiveBuilder()
        .Entry(dir / "home/victim.txt", "new", kStamp)
        .Entry(dir / "home/sub/f.txt", "f", kStamp)
        .End()
        .Save(archive);
    EXPECT_EQ(Restore(""), 2);
    EXPECT_TRUE(fs::is_symlink(dir / "real/victim.txt"));
    EXPECT_EQ(ReadFile(outside + "/victim.txt"), "new");
    EXPECT_EQ(ReadFile(dir / "real/sub/f.txt"), "f");
}

// --- Names from other systems, restored without a target directory ---

TEST_F(SafetyTest, NamesThatAreNoAbsolutePosixNamesStayBelowTheCurrentDirectory) {
    const std::string here = dir / "here";
    fs::create_directories(here);
    fs::create_directory_symlink(outside, here + "/LINK");
    struct CurrentDir {
        std::string saved = Env::Default()->GetCurrentDir();
        ~CurrentDir() { Env::Default()->SetCurrentDir(saved); }
    } restoreCwd;
    ASSERT_TRUE(Env::Default()->SetCurrentDir(here));

    ArchiveBuilder()
        .Entry("C:\\DATA\\A.TXT", "a", kStamp)
        .Entry("D:NOTE.TXT", "n", kStamp)
        .Entry("BARE.TXT", "b", kStamp)
        .Entry("C:\\..\\UP.TXT", "u", kStamp)
        .Entry("C:\\LINK\\X.TXT", "x", kStamp)
        .End()
        .Save(archive);
    RecordOffers();
    EXPECT_EQ(Restore(""), 3);
    EXPECT_EQ(offered, (std::map<std::string, bool>{{"./DATA/A.TXT", true},
                                                    {"./NOTE.TXT", true},
                                                    {"./BARE.TXT", true},
                                                    {"./../UP.TXT", false},
                                                    {"./LINK/X.TXT", false}}));
    EXPECT_EQ(ReadFile(here + "/DATA/A.TXT"), "a");
    EXPECT_EQ(ReadFile(here + "/NOTE.TXT"), "n");
    EXPECT_EQ(ReadFile(here + "/BARE.TXT"), "b");
    EXPECT_FALSE(fs::exists(dir / "UP.TXT"));
    EXPECT_TRUE(fs::is_empty(outside));
}

// --- Hostile archives ---

// Past volume 999 the three digits come round again: volume 1002 bears the
// name of volume 2, and a chain of 1001 volumes that links on to it would
// be followed for ever.
TEST_F(SafetyTest, AVolumeChainThatComesBackEndsAsDamage) {
    std::vector<std::size_t> breaks;
    for (std::size_t i = 1; i <= 1000; ++i) breaks.push_back(i);
    ArchiveBuilder b;
    b.Entry("/d/long", RandomData(1001), kStamp, breaks).Link().Segment("z").Text("NEXT:DISK003");
    b.Save(archive);  // volume 1002 is written over a.002
    const std::string damage =
        "Damaged archive: volume link \"NEXT:DISK002\" in volume 1001 names a volume already read (" + dir / "a.002)";

    int asked = 0;
    s.OnNeedDisk = [&](TObject*, std::uint16_t, bool&) { ++asked; };
    EXPECT_EQ(DescribeFailure([&] { Restore(out); }), damage);
    EXPECT_EQ(asked, 1000);
    EXPECT_FALSE(s.IsBusy());
    EXPECT_TRUE(fs::is_empty(out));

    for (ScanDepth depth : {ScanDepth::Lengths, ScanDepth::Decode}) {
        try {
            ScanArchive(*Env::Default(), archive, depth, nullptr);
            ADD_FAILURE() << "no damage found";
        } catch (const ELocatedDamage& e) {
            EXPECT_EQ(e.Cause(),
                      "Damaged archive: volume link \"NEXT:DISK002\" names a volume already read (" + dir / "a.002)");
            EXPECT_EQ(e.VolumeNumber(), 1001u);
        }
    }
}

// A name of 50,000 levels (100 KB) is more than any path can hold: its
// entry is passed over as a directory that cannot be made, and the restore
// goes on, below a target directory and to the stored names alike.
TEST_F(SafetyTest, ANameTooDeepForAnyPathIsPassedOver) {
    std::string deep;
    for (int i = 0; i < 50000; ++i) deep += "/d";
    deep += "/f.txt";
    s.SetRestoreFullPath(true);
    ArchiveBuilder().Entry(deep, "deep", kStamp).Entry("/ok.txt", "ok", kStamp).End().Save(archive);
    EXPECT_EQ(Restore(out), 1);
    EXPECT_EQ(FilesUnder(out), (std::set<std::string>{"ok.txt"}));

    ArchiveBuilder().Entry(dir / "deep" + deep, "deep", kStamp).Entry(dir / "ok.txt", "ok", kStamp).End().Save(archive);
    EXPECT_EQ(Restore(""), 1);
    EXPECT_EQ(ReadFile(dir / "ok.txt"), "ok");
    EXPECT_FALSE(fs::exists(dir / "deep"));
}

}  // namespace
