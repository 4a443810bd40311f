// Backup: archives walked record by record and decoded byte for byte;
// volumes ended by the size limit and by the free space; listing files;
// incremental selection and the archive bit; cancellation from each place
// it can come from; every failure with its message and its clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "archive/archive_reader.h"
#include "archive/format.h"
#include "stowpak/backup.h"
#include "stowpak/exception.h"
#include "stowpak/names_and_times.h"
#include "support/archive_builder.h"
#include "support/archive_walk.h"
#include "support/failure.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/temp_dir.h"

using namespace stowpak;
using namespace stowpak::testing;

namespace {

// A listing file's lines; each must end in CR LF.
std::vector<std::string> ListingLines(const std::string& path) {
    std::string text = ReadFile(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "line without CR LF in " << path;
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The three header lines of a listing file for volume n, then the rest.
void ExpectListing(const std::string& path, int volume, const std::vector<std::string>& fileLines) {
    std::vector<std::string> lines = ListingLines(path);
    ASSERT_EQ(lines.size(), 3 + fileLines.size()) << path;
    EXPECT_EQ(lines[0], "DISK:" + std::to_string(volume));
    EXPECT_EQ(lines[1].rfind("DATE:", 0), 0u);
    EXPECT_GT(lines[1].size(), 5u);
    EXPECT_EQ(lines[2].rfind("TIME:", 0), 0u);
    EXPECT_GT(lines[2].size(), 5u);
    for (std::size_t i = 0; i < fileLines.size(); ++i) EXPECT_EQ(lines[3 + i], fileLines[i]);
}

bool ArchiveBit(const std::string& name) { return Env::Default()->FileGetAttr(name) & faArchive; }

struct ProgressEvent {
    std::string file;
    int percent;
    std::int64_t done;
    bool operator==(const ProgressEvent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ProgressEvent& e) {
    return os << "{\"" << e.file << "\", " << e.percent << ", " << e.done << "}";
}

class BackupTest : public ::testing::Test, public BackupWorld {
public:  // the table-driven tests arm cases through a BackupTest&
    void SetUp() override {
        startDir = Env::Default()->GetCurrentDir();
        s.OnProgress = [this](TObject* sender, std::string file, TPercentage percent, bool& cont) {
            EXPECT_EQ(sender, &s);
            events.push_back({file, percent, s.DoneBytes()});
            if (onProgress) onProgress(cont);
        };
    }
    void TearDown() override { Env::Default()->SetCurrentDir(startDir); }

    std::string Make(const std::string& name, const std::string& bytes) {
        WriteFile(dir / name, bytes);
        return dir / name;
    }
    // Answers every next-disk request with OK and records the disk numbers.
    void AnswerDisksWithOk() {
        s.OnNeedDisk = [this](TObject*, std::uint16_t disk, bool& cont) {
            disks.push_back(disk);
            cont = true;
        };
    }
    // The checks that every way out of Backup must pass.
    void ExpectCleanedUp(int descriptorsBefore) {
        EXPECT_FALSE(s.IsBusy());
        EXPECT_EQ(Env::Default()->GetCurrentDir(), startDir);
        EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "a volume or source was left open";
    }

    TempDir dir;
    std::string startDir;
    std::string archive = dir / "week.bck";
    std::vector<ProgressEvent> events;
    std::function<void(bool&)> onProgress;
    std::vector<int> disks;
};

TEST_F(BackupTest, EmptyListGivesHeaderAndEndMarker) {
    s.SetBackupTitle("Nothing");
    s.SetSaveFileID(true);
    EXPECT_TRUE(s.Backup({}, archive));

    std::string bytes = ReadFile(archive);
    EXPECT_EQ(bytes.size(), 16u + 7u);
    EXPECT_EQ(bytes, std::string("\x07\0\0\0Nothing", 11) + std::string(12, '\0'));
    EXPECT_EQ(events, (std::vector<ProgressEvent>{{"", 0, 0}, {"", 100, 0}}));
    ExpectListing(dir / "FILE001.ID", 1, {});
    EXPECT_FALSE(s.IsBusy());
    EXPECT_TRUE(s.ContinueFlag());
    EXPECT_EQ(Env::Default()->GetCurrentDir(), startDir);
}

TEST_F(BackupTest, StoresFilesWithNamesTimesAndDataAndReportsEveryChunk) {
    std::string a = Make("a.txt", std::string(100, 'A'));
    std::string b = Make("b.bin", RandomData(70000));
    SetMTime(a, 989843400);  // some moment in May 2001
    s.SetBackupTitle("My backup");
    EXPECT_TRUE(s.Backup({a, b}, archive));

    Walk w = WalkArchive(archive);
    EXPECT_TRUE(w.complete);
    EXPECT_EQ(w.header.Title, "My backup");
    EXPECT_EQ(w.header.TotalBytes, 70100);
    EXPECT_EQ(w.header.FileCount, 2);
    EXPECT_EQ(w.layout, (Layout{{"header", "entry a.txt", "segment 1", "entry b.bin", "segment 3", "end"}}));
    ASSERT_EQ(w.entries.size(), 2u);
    EXPECT_EQ(w.entries[0].name, a);
    EXPECT_EQ(w.entries[0].time, UnixToDosDateTime(989843400));
    EXPECT_EQ(w.entries[0].data, ReadFile(a));
    EXPECT_EQ(w.entries[1].data, ReadFile(b));
    EXPECT_EQ(w.blockLengths, (std::vector<std::int32_t>{7, 32774, 32774, 4455}));

    // A progress event and a pass of the message pump after every chunk.
    EXPECT_EQ(events, (std::vector<ProgressEvent>{
                          {"", 0, 0}, {a, 0, 100}, {b, 46, 32873}, {b, 93, 65646}, {b, 100, 70100}, {"", 100, 70100}}));
    EXPECT_EQ(ui.messagesDelivered, 4);
    EXPECT_EQ(s.CurrentFile(), b);
}

TEST_F(BackupTest, ChunkBoundaries) {
    struct Case {
        std::size_t size;
        std::vector<std::int32_t> blocks;
        std::string segment;
    };
    for (const Case& c : {Case{0, {}, "segment 0"}, Case{1, {2}, "segment 1"}, Case{32773, {32774}, "segment 1"},
                          Case{32774, {32774, 2}, "segment 2"}}) {
        SCOPED_TRACE(c.size);
        events.clear();
        std::string f = Make("f", RandomData(c.size));
        s.SetSaveFileID(true);
        ASSERT_TRUE(s.Backup({f}, archive));
        Walk w = WalkArchive(archive);
        EXPECT_EQ(w.layout, (Layout{{"header", "entry f", c.segment, "end"}}));
        EXPECT_EQ(w.blockLengths, c.blocks);
        ASSERT_EQ(w.entries.size(), 1u);
        EXPECT_EQ(w.entries[0].data, ReadFile(f));
        EXPECT_EQ(events.size(), 2 + c.blocks.size()) << "no event for a file without data";
        ExpectListing(dir / "FILE001.ID", 1, {ListingLine(f, static_cast<std::int64_t>(c.size))});
    }
    // A file of 0 bytes: entry header, the 8 bytes of an empty segment, and
    // the end marker.
    std::string f = Make("f", "");
    ASSERT_TRUE(s.Backup({f}, archive));
    EXPECT_EQ(ReadFile(archive).substr(12 + 4 + f.size() + 4), std::string("ECS\0\0\0\0\0\0\0\0\0", 12));
}

TEST_F(BackupTest, PatternsSubdirectoriesHiddenFilesAndNamesGivenTwice) {
    std::string a = Make("a.txt", "alpha");
    std::string hidden = Make(".hidden", "dot");
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    Make("sub/inner.txt", "not reached: no descent");
    s.SetSetArchiveFlag(true);

    EXPECT_TRUE(s.Backup({dir / "*", a}, archive));
    Walk w = WalkArchive(archive);
    // ".", ".." skipped; the directory counted but not stored; a stored twice.
    EXPECT_EQ(w.header.FileCount, 4);
    EXPECT_EQ(w.header.TotalBytes, 5 + 3 + 5);
    EXPECT_EQ(w.layout, (Layout{{"header", "entry .hidden", "segment 1", "entry a.txt", "segment 1", "entry a.txt",
                                 "segment 1", "end"}}));
    char buf[8];
    EXPECT_LT(::getxattr((dir / "sub").c_str(), kArchivedXattr, buf, sizeof buf), 0) << "directory attributes touched";

    // Relative names and patterns are taken from the archive's directory.
    Env::Default()->SetCurrentDir("/");
    EXPECT_TRUE(s.Backup({"a.*", "./sub/../.hidden", "missing*"}, archive));
    w = WalkArchive(archive);
    ASSERT_EQ(w.entries.size(), 2u);
    EXPECT_EQ(w.entries[0].name, a);
    EXPECT_EQ(w.entries[1].name, hidden);
    EXPECT_EQ(Env::Default()->GetCurrentDir(), "/");
}

// With SizesFromSearch the totals come from the search that found each
// name: the same header and archive, and no file opened before its turn.
TEST_F(BackupTest, SizesFromSearchTotalWithoutOpeningTheFiles) {
    std::string a = Make("a.txt", "alpha");
    Make(".hidden", "dot");
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    std::string gone = Make("gone", std::string(3000, 'g'));
    FaultEnv env;
    std::vector<std::string> opened;
    env.beforeOpenRead = [&](const std::string& name) { opened.push_back(name); };
    s.SetEnv(&env);
    std::vector<Walk> walks;
    for (bool fromSearch : {false, true}) {
        SCOPED_TRACE(fromSearch ? "sizes from the search" : "sizes from opening");
        s.SetSizesFromSearch(fromSearch);
        opened.clear();
        events.clear();
        // Deleted after the totals (at the first chunk): counted, and passed
        // over at its turn.
        onProgress = [&](bool&) {
            if (events.size() == 2) ::unlink(gone.c_str());
        };
        EXPECT_TRUE(s.Backup({dir / "*", a}, archive));
        walks.push_back(WalkArchive(archive));
        ::unlink(archive.c_str());  // not found by the next run's pattern
        EXPECT_EQ(walks.back().header.TotalBytes, 5 + 3 + 3000 + 5);
        EXPECT_EQ(walks.back().header.FileCount, 5);
        EXPECT_EQ(std::count(opened.begin(), opened.end(), a), fromSearch ? 2 : 4) << "opened for the totals";
        WriteFile(gone, std::string(3000, 'g'));
    }
    EXPECT_EQ(walks[0].layout, walks[1].layout);
    EXPECT_EQ(walks[1].layout, (Layout{{"header", "entry .hidden", "segment 1", "entry a.txt", "segment 1",
                                        "entry a.txt", "segment 1", "end"}}));
}

TEST_F(BackupTest, NamesAreStoredExactlyAsSelected) {
    // Blanks are legal at both ends of a Linux name; trimming would store
    // the wrong file, or none.
    std::string spaced = Make(" report ", "the spaced one");
    std::string plain = Make("report", "another file");
    EXPECT_TRUE(s.Backup({spaced}, archive));
    Walk w = WalkArchive(archive);
    ASSERT_EQ(w.entries.size(), 1u);
    EXPECT_EQ(w.entries[0].name, spaced);
    EXPECT_EQ(w.entries[0].data, "the spaced one");
    EXPECT_NE(w.entries[0].name, plain);
    EXPECT_EQ(s.CurrentFile(), spaced);
}

TEST_F(BackupTest, ArchiveNameWithoutDirectoryUsesTheCurrentDirectory) {
    std::string a = Make("a", "data");
    ASSERT_TRUE(Env::Default()->SetCurrentDir(dir.path()));
    s.SetSaveFileID(true);
    EXPECT_TRUE(s.Backup({"a"}, "plain.bck"));
    Walk w = WalkArchive(dir / "plain.bck");
    EXPECT_TRUE(w.complete);
    ASSERT_EQ(w.entries.size(), 1u);
    EXPECT_EQ(w.entries[0].name, a) << "stored under its full name";
    ExpectListing(dir / "FILE001.ID", 1, {ListingLine(a, 4)});
    EXPECT_EQ(Env::Default()->GetCurrentDir(), dir.path());
}

TEST_F(BackupTest, IncrementalSelectsExactlyTheChangedFiles) {
    if (!ExtendedAttributesWork(dir.path())) GTEST_SKIP() << "no user extended attributes here";
    std::string a = Make("a", "one"), b = Make("b", "two"), c = Make("c", "three");
    std::string pattern = dir / "?";

    s.SetSetArchiveFlag(true);
    ASSERT_TRUE(s.Backup({pattern}, archive));
    EXPECT_EQ(WalkArchive(archive).entries.size(), 3u);
    for (const auto& f : {a, b, c}) EXPECT_FALSE(ArchiveBit(f)) << f;

    WriteFile(b, "two, changed");
    s.SetBackupMode(bmIncremental);
    ASSERT_TRUE(s.Backup({pattern}, archive));
    Walk w = WalkArchive(archive);
    ASSERT_EQ(w.entries.size(), 1u);
    EXPECT_EQ(w.entries[0].name, b);
    EXPECT_EQ(w.entries[0].data, "two, changed");
    EXPECT_EQ(w.header.FileCount, 1);

    ASSERT_TRUE(s.Backup({pattern}, archive));
    w = WalkArchive(archive);
    EXPECT_TRUE(w.entries.empty());
    EXPECT_EQ(w.header.FileCount, 0);

    // A rename and a move keep inode, size and time, but the file is now
    // under a name no archive holds it by: the next incremental stores it,
    // from the same directory or moved in from another backed-up one.
    ::mkdir((dir / "other").c_str(), 0755);
    std::string moved = Make("other/m", "moved in");
    ASSERT_TRUE(s.Backup({dir / "other/*"}, archive));
    ASSERT_EQ(::rename(a.c_str(), (dir / "d").c_str()), 0);
    ASSERT_EQ(::rename(moved.c_str(), (dir / "m").c_str()), 0);
    ASSERT_TRUE(s.Backup({pattern}, archive));
    std::vector<std::string> stored;
    for (const auto& e : WalkArchive(archive).entries) stored.push_back(e.name);
    EXPECT_EQ(stored, (std::vector<std::string>{dir / "d", dir / "m"}));
    ASSERT_TRUE(s.Backup({pattern}, archive));
    EXPECT_TRUE(WalkArchive(archive).entries.empty()) << "marked under their new names";
}

TEST_F(BackupTest, ClearingTheArchiveBitKeepsOtherAttributes) {
    if (!ExtendedAttributesWork(dir.path())) GTEST_SKIP() << "no user extended attributes here";
    std::string readOnly = Make("ro", "read only");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    std::string clean = Make("clean", "backed up before");
    ASSERT_EQ(Env::Default()->FileSetAttr(clean, 0), 0);
    char before[96] = {}, after[96] = {};
    ASSERT_GT(::getxattr(clean.c_str(), kArchivedXattr, before, sizeof before), 0);
    ASSERT_EQ(Env::Default()->FileGetAttr(readOnly), faReadOnly | faArchive);

    s.SetSetArchiveFlag(true);
    ASSERT_TRUE(s.Backup({readOnly, clean}, archive));
    EXPECT_EQ(Env::Default()->FileGetAttr(readOnly), faReadOnly);
    EXPECT_EQ(Env::Default()->FileGetAttr(clean), 0);
    ASSERT_GT(::getxattr(clean.c_str(), kArchivedXattr, after, sizeof after), 0);
    EXPECT_STREQ(before, after);
    EXPECT_EQ(WalkArchive(archive).entries.size(), 2u);

    // Without the flag nothing is touched.
    std::string fresh = Make("fresh", "x");
    s.SetSetArchiveFlag(false);
    ASSERT_TRUE(s.Backup({fresh}, archive));
    EXPECT_TRUE(ArchiveBit(fresh));
}

// The worked three-volume sequence: the size limit ends volumes 1 and 2
// while F2 is being written.
TEST_F(BackupTest, ThreeVolumesByTheSizeLimitWithListingFiles) {
    std::string f1 = Make("F1", RandomData(1000, 1));
    std::string f2 = Make("F2", RandomData(4 * 32773 + 100, 2));
    std::string f3 = Make("F3", RandomData(500, 3));
    s.SetMaxSize(40000);  // two full chunks pass position 39900 on every volume
    s.SetSaveFileID(true);
    AnswerDisksWithOk();
    ASSERT_TRUE(s.Backup({f1, f2, f3}, archive));

    EXPECT_EQ(disks, (std::vector<int>{2, 3}));
    Walk w = WalkArchive(archive);
    EXPECT_TRUE(w.complete);
    EXPECT_EQ(w.volumes, (std::vector<std::string>{archive, dir / "week.002", dir / "week.003"}));
    EXPECT_EQ(w.layout, (Layout{{"header", "entry F1", "segment 1", "entry F2", "segment 2", "link 002"},
                                {"segment 2", "link 003"},
                                {"segment 1", "entry F3", "segment 1", "end"}}));
    ASSERT_EQ(w.entries.size(), 3u);
    EXPECT_EQ(w.entries[0].data, ReadFile(f1));
    EXPECT_EQ(w.entries[1].data, ReadFile(f2));
    EXPECT_EQ(w.entries[2].data, ReadFile(f3));
    EXPECT_EQ(w.header.TotalBytes, 1000 + 4 * 32773 + 100 + 500);

    ExpectListing(dir / "FILE001.ID", 1, {ListingLine(f1, 1000), ListingLine(f2, 4 * 32773 + 100)});
    ExpectListing(dir / "FILE002.ID", 2, {});
    ExpectListing(dir / "FILE003.ID", 3, {ListingLine(f3, 500)});
    EXPECT_FALSE(s.IsBusy());
    EXPECT_EQ(Env::Default()->GetCurrentDir(), startDir);
}

// The moments of a volume switch, as a medium changer sees them: the
// listing of the volume being left is saved and the next volume's DATE and
// TIME are taken before the prompt; at the prompt the volume left lies
// complete on its medium, link record included; the next volume is created
// only after the answer. At the last progress event the archive is closed.
TEST_F(BackupTest, VolumeSwitchHappensInOrderAroundThePrompt) {
    struct LoggingEnv : FaultEnv {
        std::vector<std::string>* log;
        std::unique_ptr<TStream> Create(const std::string& name) override {
            log->push_back("create " + ExtractFileName(name));
            return FaultEnv::Create(name);
        }
        std::string DateToStr() override {
            log->push_back("clock");
            return FaultEnv::DateToStr();
        }
    };
    std::vector<std::string> log;
    LoggingEnv logging;
    logging.log = &log;
    s.SetEnv(&logging);
    std::string f1 = Make("F1", RandomData(100, 1));
    std::string f2 = Make("F2", RandomData(3 * 32773, 2));
    s.SetMaxSize(40000);
    s.SetSaveFileID(true);
    s.OnNeedDisk = [&](TObject*, std::uint16_t disk, bool&) {
        log.push_back("need " + std::to_string(disk));
        std::string volume1 = ReadFile(archive);
        EXPECT_EQ(volume1.substr(volume1.size() - 16), std::string("\x0c\0\0\0NEXT:DISK002", 16));
        ExpectListing(dir / "FILE001.ID", 1, {ListingLine(f1, 100), ListingLine(f2, 3 * 32773)});
    };
    onProgress = [&](bool&) {
        if (!events.back().file.empty()) return;
        log.push_back("progress " + std::to_string(events.back().percent));
        if (events.back().percent == 100) {
            EXPECT_TRUE(WalkArchive(archive).complete);
            ExpectListing(dir / "FILE002.ID", 2, {});
        }
    };
    ASSERT_TRUE(s.Backup({f1, f2}, archive));
    EXPECT_EQ(log, (std::vector<std::string>{"progress 0", "clock", "create week.bck", "create FILE001.ID", "clock",
                                             "need 2", "create week.002", "create FILE002.ID", "progress 100"}));
}

TEST_F(BackupTest, SizeLimitIsSoftByOneChunk) {
    // A volume ends at the first chunk boundary at or past MaxSize - 100:
    // 1399900 as the demonstration program sets it for a floppy disk, and a
    // limit that falls exactly on a boundary.
    std::string f = Make("big", RandomData(1500000));
    const std::int64_t header = 12, entry = 4 + static_cast<std::int64_t>(f.size()) + 4 + 8;
    AnswerDisksWithOk();
    for (std::int64_t maxSize : {std::int64_t{1400000}, header + entry + 2 * 32778 + 100}) {
        SCOPED_TRACE(maxSize);
        s.SetMaxSize(static_cast<std::int32_t>(maxSize));
        ASSERT_TRUE(s.Backup({f}, archive));
        // Chunks of 32778 bytes follow the entry; a chunk is written while
        // the position before it is below the limit.
        std::int64_t end = header + entry;
        while (end < maxSize - 100) end += 32778;
        EXPECT_EQ(static_cast<std::int64_t>(ReadFile(archive).size()), end + 16);
        Walk w = WalkArchive(archive);
        EXPECT_TRUE(w.complete);
        EXPECT_EQ(w.entries[0].data, ReadFile(f));
    }
}

// Cases where no volume can take any data: each new volume gets an empty
// segment and a link, and the next medium is asked for until Cancel.
TEST_F(BackupTest, AsksAgainAndAgainWhileNoDataFitsUntilCancelled) {
    struct Case {
        const char* what;
        std::int32_t maxSize;
        std::int64_t freeSpace;  // -1: the real figure
    };
    for (const Case& c : {Case{"MaxSize 1", 1, -1}, Case{"MaxSize 100", 100, -1},
                          Case{"file larger than an empty medium", 0, 10240 + 999}}) {
        SCOPED_TRACE(c.what);
        TempDir d;
        std::string f = d / "f";
        WriteFile(f, std::string(1000, 'x'));
        std::string name = d / "arc.bck";
        env.diskFree = c.freeSpace < 0 ? std::function<std::int64_t()>() : [&] { return c.freeSpace; };
        s.SetMaxSize(c.maxSize);
        s.SetSaveFileID(true);
        ui.prompts.clear();
        ui.answers = {true, true, true};  // then the default: Cancel
        int before = OpenDescriptors();

        EXPECT_FALSE(s.Backup({f}, name));
        EXPECT_EQ(ui.prompts, (std::vector<std::string>{"Por favor, insira o disco 2", "Por favor, insira o disco 3",
                                                        "Por favor, insira o disco 4", "Por favor, insira o disco 5"}));
        Walk w = WalkArchive(name);
        EXPECT_EQ(w.layout, (Layout{{"header", "entry f", "segment 0", "link 002"},
                                    {"segment 0", "link 003"},
                                    {"segment 0", "link 004"},
                                    {"segment 0", "link 005"}}));
        EXPECT_FALSE(Env::Default()->FileExists(d / "arc.005"));
        ExpectListing(d / "FILE005.ID", 5, {});
        EXPECT_FALSE(s.ContinueFlag());
        ExpectCleanedUp(before);
    }
    env.diskFree = nullptr;
}

TEST_F(BackupTest, FreeSpaceEndsAVolumeWithAnEmptySegment) {
    // A medium of 200000 bytes that fills as the volume grows; a new one
    // for every volume.
    const std::int64_t capacity = 200000;
    std::int64_t mediumStart = 0;
    env.diskFree = [&] { return capacity - (env.bytesWritten - mediumStart); };
    s.OnNeedDisk = [&](TObject*, std::uint16_t disk, bool& cont) {
        disks.push_back(disk);
        mediumStart = env.bytesWritten;
        cont = true;
    };
    std::string f1 = Make("F1", RandomData(100000, 1));
    // F2 does not fit beside F1, but fits an empty medium.
    std::string f2 = Make("F2", RandomData(150000, 2));
    ASSERT_TRUE(s.Backup({f1, f2}, archive));

    EXPECT_EQ(disks, (std::vector<int>{2}));
    Walk w = WalkArchive(archive);
    EXPECT_EQ(w.layout,
              (Layout{{"header", "entry F1", "segment 4", "entry F2", "segment 0", "link 002"}, {"segment 5", "end"}}));
    EXPECT_EQ(w.entries[1].data, ReadFile(f2));
}

TEST_F(BackupTest, FreeSpaceTestIsExactAtItsBoundary) {
    std::string f = Make("f", std::string(5000, 'x'));
    for (std::int64_t free : {5000 + 10240, 5000 + 10240 - 1}) {
        SCOPED_TRACE(free);
        env.diskFree = [free] { return free; };
        ui.answers.clear();
        bool stored = free == 5000 + 10240;
        EXPECT_EQ(s.Backup({f}, archive), stored);
        EXPECT_EQ(WalkArchive(archive).layout[0],
                  stored ? (std::vector<std::string>{"header", "entry f", "segment 1", "end"})
                         : (std::vector<std::string>{"header", "entry f", "segment 0", "link 002"}));
    }
}

// MaxSize - 100 is a 32-bit value: from the lowest MaxSize it wraps round
// to a limit no volume reaches, while MaxSize -1 gives a limit no volume
// is below. The free space is a 64-bit figure: above 4 GiB it must not be
// cut to its low 32 bits.
TEST_F(BackupTest, SizeLimitIs32BitAndFreeSpace64Bit) {
    struct Case {
        std::int32_t maxSize;
        std::int64_t freeSpace;  // -1: the real figure
        bool stored;
    };
    std::string f = Make("f", std::string(1000, 'x'));
    for (const Case& c :
         {Case{INT32_MIN, -1, true}, Case{-1, -1, false}, Case{0, (std::int64_t{1} << 32) + 100, true}}) {
        SCOPED_TRACE(::testing::Message() << c.maxSize << " " << c.freeSpace);
        s.SetMaxSize(c.maxSize);
        env.diskFree = c.freeSpace < 0 ? std::function<std::int64_t()>() : [&c] { return c.freeSpace; };
        ui.answers.clear();  // Cancel at the first prompt
        EXPECT_EQ(s.Backup({f}, archive), c.stored);
        EXPECT_EQ(WalkArchive(archive).layout[0],
                  c.stored ? (std::vector<std::string>{"header", "entry f", "segment 1", "end"})
                           : (std::vector<std::string>{"header", "entry f", "segment 0", "link 002"}));
    }
    env.diskFree = nullptr;
}

TEST_F(BackupTest, CancelAtThePromptForVolume2) {
    std::string f1 = Make("F1", RandomData(100, 1));
    std::string f2 = Make("F2", RandomData(3 * 32773, 2));
    std::string f3 = Make("F3", "never reached");
    s.SetMaxSize(30000);
    s.SetSaveFileID(true);
    s.SetSetArchiveFlag(true);
    s.OnNeedDisk = [&](TObject*, std::uint16_t disk, bool& cont) {
        disks.push_back(disk);
        cont = false;
    };
    int before = OpenDescriptors();
    EXPECT_FALSE(s.Backup({f1, f2, f3}, archive));

    EXPECT_EQ(disks, (std::vector<int>{2}));
    Walk w = WalkArchive(archive);
    EXPECT_FALSE(w.complete);
    EXPECT_EQ(w.layout, (Layout{{"header", "entry F1", "segment 1", "entry F2", "segment 1", "link 002"}}));
    EXPECT_FALSE(Env::Default()->FileExists(dir / "week.002"));
    ExpectListing(dir / "FILE001.ID", 1, {ListingLine(f1, 100), ListingLine(f2, 3 * 32773)});
    ExpectListing(dir / "FILE002.ID", 2, {});
    EXPECT_EQ(events.back(), (ProgressEvent{"", 100, 100 + 32773}));
    if (ExtendedAttributesWork(dir.path())) {
        // The archive is incomplete: what it holds is no backup to count on.
        EXPECT_TRUE(ArchiveBit(f1)) << "stored whole, but in an archive that was never completed";
        EXPECT_TRUE(ArchiveBit(f2)) << "only partly stored: must stay due for the next incremental backup";
        EXPECT_TRUE(ArchiveBit(f3));
    }
    ExpectCleanedUp(before);
}

TEST_F(BackupTest, CancelDuringAFileFinishesTheChunkInHand) {
    struct Route {
        const char* what;
        std::function<void(BackupTest&)> arm;
    };
    // Cancel() reaches a backup through the message pump; a progress handler
    // cancels through its Continue argument. Both after F2's first chunk.
    const Route routes[] = {
        {"Cancel from the message pump",
         [](BackupTest& t) {
             t.ui.onProcessMessages = [&t] {
                 if (t.ui.messagesDelivered == 2) t.s.Cancel();
             };
         }},
        {"Continue cleared by OnProgress",
         [](BackupTest& t) {
             t.onProgress = [&t](bool& cont) {
                 if (t.events.size() == 3) cont = false;
             };
         }},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.what);
        events.clear();
        ui.messagesDelivered = 0;
        ui.onProcessMessages = nullptr;
        onProgress = nullptr;
        std::string f1 = Make("F1", RandomData(100, 1));
        std::string f2 = Make("F2", RandomData(3 * 32773, 2));
        std::string f3 = Make("F3", "x");
        s.SetSaveFileID(true);
        s.SetSetArchiveFlag(true);
        route.arm(*this);
        int before = OpenDescriptors();

        EXPECT_FALSE(s.Backup({f1, f2, f3}, archive));
        Walk w = WalkArchive(archive);
        EXPECT_EQ(w.layout, (Layout{{"header", "entry F1", "segment 1", "entry F2", "segment 1"}}));
        EXPECT_EQ(w.entries[1].data, ReadFile(f2).substr(0, 32773));
        ExpectListing(dir / "FILE001.ID", 1, {ListingLine(f1, 100), ListingLine(f2, 3 * 32773)});
        EXPECT_EQ(events.back(), (ProgressEvent{"", 100, 100 + 32773}));
        EXPECT_EQ(ui.messagesDelivered, 2);
        if (ExtendedAttributesWork(dir.path())) {
            EXPECT_TRUE(ArchiveBit(f1)) << "stored whole, but in a backup that was cancelled";
            EXPECT_TRUE(ArchiveBit(f2)) << "only partly stored: must stay due for the next incremental backup";
            EXPECT_TRUE(ArchiveBit(f3));
        }
        ExpectCleanedUp(before);
    }
}

TEST_F(BackupTest, CancelledByTheFirstProgressEvent) {
    std::string f = Make("f", "data");
    onProgress = [](bool& cont) { cont = false; };
    s.SetSaveFileID(true);
    EXPECT_FALSE(s.Backup({f}, archive));
    EXPECT_EQ(WalkArchive(archive).layout, (Layout{{"header"}}));
    EXPECT_EQ(events, (std::vector<ProgressEvent>{{"", 0, 0}, {"", 100, 0}}));
    ExpectListing(dir / "FILE001.ID", 1, {});
}

TEST_F(BackupTest, FileDeletedAfterTheTotalsIsPassedOver) {
    std::string a = Make("a", RandomData(1000));
    std::string gone = Make("gone", std::string(3000, 'g'));
    std::string c = Make("c", "c");
    onProgress = [&](bool&) {
        if (events.size() == 2) ::unlink(gone.c_str());  // after a's only chunk
    };
    s.SetSaveFileID(true);
    EXPECT_TRUE(s.Backup({a, gone, c}, archive));
    Walk w = WalkArchive(archive);
    EXPECT_EQ(w.layout, (Layout{{"header", "entry a", "segment 1", "entry c", "segment 1", "end"}}));
    EXPECT_EQ(w.header.TotalBytes, 4001);
    EXPECT_EQ(events, (std::vector<ProgressEvent>{{"", 0, 0}, {a, 24, 1000}, {c, 25, 1001}, {"", 100, 1001}}));
    ExpectListing(dir / "FILE001.ID", 1, {ListingLine(a, 1000), ListingLine(c, 1)});
}

TEST_F(BackupTest, FileThatShrinksOrGrowsWhileStored) {
    if (!ExtendedAttributesWork(dir.path())) GTEST_SKIP() << "no user extended attributes here";
    const std::string original = RandomData(5 * 32773);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        bool shorter;
    };
    for (const Case& c : {Case{"emptied", [](const std::string& f) { ASSERT_EQ(::truncate(f.c_str(), 0), 0); }, true},
                          Case{"grown",
                               [](const std::string& f) {
                                   int fd = ::open(f.c_str(), O_WRONLY | O_APPEND);
                                   ASSERT_EQ(::write(fd, "more", 4), 4);
                                   ::close(fd);
                               },
                               false}}) {
        SCOPED_TRACE(c.what);
        events.clear();
        std::string f = Make("f", original);
        std::string next = Make("next", "after");
        onProgress = [&](bool&) {
            if (events.size() == 2) c.change(f);
        };
        s.SetSetArchiveFlag(true);
        s.SetSaveFileID(true);
        EXPECT_TRUE(s.Backup({f, next}, archive));
        Walk w = WalkArchive(archive);
        ASSERT_EQ(w.entries.size(), 2u);
        if (c.shorter) {
            EXPECT_LT(w.entries[0].data.size(), original.size());
            EXPECT_EQ(w.entries[0].data, original.substr(0, w.entries[0].data.size()));
        } else {
            EXPECT_EQ(w.entries[0].data, original) << "no more than the size at opening";
        }
        EXPECT_EQ(w.entries[1].data, "after");
        ExpectListing(dir / "FILE001.ID", 1, {ListingLine(f, 5 * 32773), ListingLine(next, 5)});
        EXPECT_TRUE(ArchiveBit(f)) << "the archive does not hold the file as it now is";
        EXPECT_FALSE(ArchiveBit(next));
        onProgress = nullptr;
    }
}

// Progress over a total that a 32-bit product would overflow. Sparse files
// cost no disk.
TEST_F(BackupTest, ProgressIsExactOnLargeTotals) {
    const std::int64_t chunksPerQuarter = 3000;
    const std::int64_t quarter = chunksPerQuarter * 32773;  // about 98 MB
    std::string big = dir / "big", small = dir / "small";
    WriteFile(big, "");
    WriteFile(small, "");
    ASSERT_EQ(::truncate(big.c_str(), 3 * quarter), 0);
    ASSERT_EQ(::truncate(small.c_str(), quarter), 0);
    bool exact = true;
    onProgress = [&](bool&) {
        const ProgressEvent& e = events.back();
        if (!e.file.empty() && e.percent != e.done * 100 / (4 * quarter)) exact = false;
    };
    ASSERT_TRUE(s.Backup({big, small}, archive));
    EXPECT_TRUE(exact);
    EXPECT_EQ(events.size(), 2 + 4 * chunksPerQuarter);
    EXPECT_EQ(events[3 * chunksPerQuarter], (ProgressEvent{big, 75, 3 * quarter}));
    EXPECT_EQ(events[events.size() - 2], (ProgressEvent{small, 100, 4 * quarter}));
    EXPECT_EQ(WalkArchive(archive).header.TotalBytes, 4 * quarter);
}

// Files of 2 GiB or more: the header's total is clamped and progress
// counts in 64 bits. Zeros compress well, so this one fits one segment.
TEST_F(BackupTest, FilesBeyondTheFormatsLimits) {
    std::string small = Make("small", "fits");
    std::string huge = dir / "huge";
    WriteFile(huge, "");
    ASSERT_EQ(::truncate(huge.c_str(), std::int64_t{3} << 30), 0);
    int before = OpenDescriptors();
    ASSERT_TRUE(s.Backup({small, huge}, archive));
    std::vector<ScannedEntry> entries;
    const ScanTotals totals =
        ScanArchive(env, archive, ScanDepth::Lengths, [&](const ScannedEntry& e) { entries.push_back(e); });
    EXPECT_EQ(totals.Header.TotalBytes, INT32_MAX);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].Size, std::int64_t{3} << 30);
    EXPECT_EQ(s.TotalBytes(), 4 + (std::int64_t{3} << 30)) << "progress counts in 64 bits";
    ExpectCleanedUp(before);
}

// A data segment's length is 32-bit: a file whose stored data would pass
// it goes on in the next volume, as when a volume is full, and the
// component says why at the question.
TEST_F(BackupTest, DataPastWhatASegmentHoldsGoesOnInTheNextVolume) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "2 GiB through the codec takes minutes under a sanitizer";
#endif
    // Bytes that do not compress, past what one segment holds.
    const std::int64_t size = (std::int64_t{1} << 31) + 3 * 32773;
    const std::string big = dir / "big";
    {
        std::FILE* f = std::fopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::vector<std::uint64_t> block(1 << 17);
        std::uint64_t x = 88172645463325252ull;
        for (std::int64_t done = 0; done < size;) {
            for (auto& v : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                v = x;
            }
            const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(size - done, block.size() * 8));
            ASSERT_EQ(std::fwrite(block.data(), 1, n, f), n);
            done += static_cast<std::int64_t>(n);
        }
        ASSERT_EQ(std::fclose(f), 0);
    }
    std::vector<bool> segmentFull;
    s.OnNeedDisk = [&](TObject*, std::uint16_t disk, bool& cont) {
        disks.push_back(disk);
        segmentFull.push_back(s.SegmentFull());
        cont = true;
    };
    ASSERT_TRUE(s.Backup({big}, archive));
    EXPECT_EQ(disks, std::vector<int>{2});
    EXPECT_EQ(segmentFull, std::vector<bool>{true});
    EXPECT_FALSE(s.SegmentFull());
    std::vector<ScannedEntry> entries;
    const ScanTotals totals =
        ScanArchive(env, archive, ScanDepth::Lengths, [&](const ScannedEntry& e) { entries.push_back(e); });
    EXPECT_EQ(totals.Volumes, 2u);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Size, size);
    EXPECT_EQ(entries[0].LastVolume, 2u);
    EXPECT_LE(std::filesystem::file_size(archive), std::uintmax_t{INT32_MAX});
}

// A medium that refuses the archive's very first bytes, seen by the system
// itself (/dev/full answers every write with "no space") rather than by the
// test's wrapper: the refusal must be reported as the archive that cannot be
// written, not surface later as a source file that cannot be read.
TEST_F(BackupTest, HeaderRefusedByTheDeviceIsCannotWriteToArchive) {
    struct stat st {};
    if (::stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full here";
    ASSERT_EQ(::symlink("/dev/full", archive.c_str()), 0);
    std::string a = Make("a", std::string(100, 'a'));
    for (const std::vector<std::string>& files : {std::vector<std::string>{}, std::vector<std::string>{a}}) {
        SCOPED_TRACE(files.size());
        int before = OpenDescriptors();
        try {
            s.Backup(files, archive);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Cannot write to archive");
        }
        ExpectCleanedUp(before);
    }
}

// Every failure: its message, what volume 1 holds, and the clean-up. The
// selection is always a (100 bytes of 'a') then b (1000 incompressible).
TEST_F(BackupTest, FailuresReportTheirMessageAndCleanUp) {
    struct Case {
        const char* what;
        std::function<void(BackupTest&)> arm;
        std::string message;  // "%s" stands for the archive's directory
        // What volume 1 begins with; empty when it is not worth walking.
        std::vector<std::string> layout;
    };
    // Bytes of the archive header (empty title) and of one entry header
    // with its segment header, for the write-failure points. Every segment
    // also writes its length a second time, when it is patched.
    auto header = [] { return std::int64_t{12}; };
    auto entry = [](BackupTest& t) { return static_cast<std::int64_t>(4 + (t.dir / "a").size() + 4 + 8); };
    const Case cases[] = {
        {"unopenable while totalling",
         [](BackupTest& t) { t.env.unopenable.insert(t.dir / "b"); },
         "Cannot open file %s/b",
         {}},
        {"archive cannot be created",
         [](BackupTest& t) { t.archive = t.dir / "no/such/dir/week.bck"; },
         "Cannot write to archive",
         {}},
        {"header cannot be written", [](BackupTest& t) { t.env.failWritesAfter = 5; }, "Cannot write to archive", {}},
        {"name cannot be written",
         [&](BackupTest& t) { t.env.failWritesAfter = header(); },
         "Stream write error",
         {"header"}},
        {"unopenable at its turn",
         [](BackupTest& t) {
             t.env.beforeOpenRead = [&t](const std::string& name) {
                 if (name == t.dir / "b" && t.events.size() > 1) t.env.unopenable.insert(name);
             };
         },
         "Cannot read file",
         {"header", "entry a", "segment 1", "entry b", "truncated"}},
        // A segment whose end was never written keeps its impossible length
        // and reads as damage, not as an empty file.
        {"chunk cannot be written",
         [&](BackupTest& t) { t.env.failWritesAfter = header() + entry(t) + 2; },
         "Cannot read file",
         {"header", "entry a", "truncated"}},
        {"end marker cannot be written",
         [&](BackupTest& t) { t.env.failWritesAfter = header() + 2 * entry(t) + (4 + 7) + (4 + 1001) + 2 * 4; },
         "Stream write error",
         {"header", "entry a", "segment 1", "entry b", "segment 1"}},
        {"progress handler raises during a file",
         [](BackupTest& t) {
             t.onProgress = [&t](bool&) {
                 if (t.events.size() == 3) throw Exception("handler failed");
             };
         },
         // The chunk is written, its segment's length is not.
         "Cannot read file",
         {"header", "entry a", "segment 1", "entry b", "truncated"}},
        {"first progress handler raises",
         [](BackupTest& t) { t.onProgress = [](bool&) { throw Exception("first event failed"); }; },
         "first event failed",
         {}},
        {"last progress handler raises",
         [](BackupTest& t) {
             t.onProgress = [&t](bool&) {
                 if (t.events.size() > 1 && t.events.back().file.empty()) throw Exception("last event failed");
             };
         },
         "last event failed",
         {"header", "entry a", "segment 1", "entry b", "segment 1", "end"}},
        {"OnNeedDisk raises",
         [](BackupTest& t) {
             t.s.SetMaxSize(50);
             t.s.OnNeedDisk = [](TObject*, std::uint16_t, bool&) { throw Exception("no disk"); };
         },
         "Cannot read file",
         {"header", "entry a", "segment 0", "link 002"}},
        {"next volume cannot be created",
         [](BackupTest& t) {
             t.s.SetMaxSize(50);
             ::mkdir((t.dir / "week.002").c_str(), 0755);
             t.s.OnNeedDisk = [](TObject*, std::uint16_t, bool& cont) { cont = true; };
         },
         "Cannot read file",
         {"header", "entry a", "segment 0", "link 002"}},
        {"listing file cannot be saved at the end",
         [](BackupTest& t) {
             t.s.SetSaveFileID(true);
             ::mkdir((t.dir / "FILE001.ID").c_str(), 0755);
         },
         "Cannot create file FILE001.ID",
         {"header", "entry a", "segment 1", "entry b", "segment 1"}},
        {"listing file cannot be saved at a volume switch",
         [](BackupTest& t) {
             t.s.SetSaveFileID(true);
             t.s.SetMaxSize(50);
             ::mkdir((t.dir / "FILE001.ID").c_str(), 0755);
         },
         "Cannot read file",
         {"header", "entry a", "segment 0"}},
    };
    const bool xattrs = ExtendedAttributesWork(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        onProgress = nullptr;
        env.unopenable.clear();
        env.beforeOpenRead = nullptr;
        env.failWritesAfter = -1;
        env.bytesWritten = 0;
        s.OnNeedDisk = nullptr;
        s.SetMaxSize(0);
        s.SetSaveFileID(false);
        s.SetSetArchiveFlag(true);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        archive = dir / "week.bck";
        std::string fa = Make("a", std::string(100, 'a'));
        std::string fb = Make("b", RandomData(1000));
        c.arm(*this);
        int before = OpenDescriptors();

        try {
            s.Backup({fa, fb}, archive);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            std::string expected = c.message;
            if (auto p = expected.find("%s"); p != std::string::npos) expected.replace(p, 2, dir.path());
            EXPECT_EQ(e.Message(), expected);
        }
        ExpectCleanedUp(before);
        if (!c.layout.empty()) {
            Walk w = WalkArchive(archive);
            ASSERT_GE(w.layout[0].size(), c.layout.size());
            EXPECT_EQ(std::vector<std::string>(w.layout[0].begin(), w.layout[0].begin() + c.layout.size()), c.layout);
            EXPECT_EQ(w.complete, c.layout.back() == "end");
        }
        if (xattrs) {
            // Stored whole or not, no file is marked unless the archive
            // that holds it was completed (here only when the very last
            // progress event fails).
            const bool completed = !c.layout.empty() && c.layout.back() == "end";
            EXPECT_EQ(ArchiveBit(fa), !completed);
            EXPECT_EQ(ArchiveBit(fb), !completed);
        }
        if (c.message.rfind("Cannot read file", 0) == 0 || c.message == "Stream write error") {
            EXPECT_FALSE(Env::Default()->FileExists(dir / "FILE001.ID")) << "no listing file after a failure";
        }
    }
}

}  // namespace

// --- What a backup must never lose or overwrite ---

// A volume name met again, past volume 999 or by an archive named like one
// of its own volumes, would replace a volume already written.
TEST_F(BackupTest, VolumeNamesNeverRepeat) {
    // Every volume is ended before its first chunk: one switch per volume.
    s.SetMaxSize(50);
    std::string a = Make("a", "data that never fits");
    AnswerDisksWithOk();
    std::string failure = DescribeFailure([&] { s.Backup({a}, archive); });
    EXPECT_EQ(failure, "Cannot read file: volume 1002 would be named " + (dir / "week.002") +
                           " and replace volume 2 of this archive");
    EXPECT_EQ(disks.size(), 1000u) << "volume 1002 is refused before it is asked for";
    // Volume 2 still holds its own bytes: an empty segment and the link to 3.
    EXPECT_EQ(ReadFile(dir / "week.002"), std::string("ECS\0\0\0\0\0\x0C\0\0\0NEXT:DISK003", 24));
    EXPECT_FALSE(s.IsBusy());

    disks.clear();
    std::string named = dir / "save.002";
    failure = DescribeFailure([&] { s.Backup({a}, named); });
    EXPECT_EQ(failure, "Cannot read file: volume 2 would be named " + named + " and replace volume 1 of this archive");
    EXPECT_TRUE(disks.empty());
    std::string volume1 = ReadFile(named);
    EXPECT_EQ(volume1.substr(0, 4), std::string("\0\0\0\0", 4)) << "volume 1 keeps its header";
}

// Volumes and listing files of the archive being written are never stored
// in it, however a pattern selects them.
TEST_F(BackupTest, TheArchiveNeverStoresItself) {
    std::string big = Make("a", RandomData(3 * 32773));
    Make("week.002", "volume 2 of an older run");
    Make("week.bck", "an older archive");
    Make("FILE002.ID", "an older listing");
    Make("z", "last");
    s.SetMaxSize(40000);  // volume 2 and FILE001.ID are written while a is stored
    s.SetSaveFileID(true);
    AnswerDisksWithOk();
    std::vector<std::string> named;
    s.OnStoringFile = [&](const std::string& name) { named.push_back(name); };
    ASSERT_TRUE(s.Backup({dir / "*"}, archive));
    std::vector<std::string> stored;
    for (const auto& e : WalkArchive(archive).entries) stored.push_back(e.name);
    // FILE002.ID sorts before a, so it is still the older run's file when
    // its turn comes; week.002 and week.bck are this run's by then.
    EXPECT_EQ(stored, (std::vector<std::string>{dir / "FILE002.ID", big, dir / "z"}));
    EXPECT_EQ(named, stored) << "front ends are told of what is stored, and only of that";
}

// A segment keeps an impossible length until its end is written: a backup
// cut off inside a file leaves damage, never an entry that reads as a
// complete empty file. Complete segments are as they always were.
TEST_F(BackupTest, AnInterruptedSegmentCarriesNoValidLength) {
    TMemoryStream open;
    BeginSegment(open);
    EXPECT_EQ(open.Data(), std::string("ECS\0\xFF\xFF\xFF\x7F", 8));

    std::string a = Make("a", RandomData(3 * 32773));
    onProgress = [this](bool&) {
        if (events.size() == 2) throw Exception("the process dies here");
    };
    EXPECT_EQ(DescribeFailure([&] { s.Backup({a}, archive); }), "Cannot read file: the process dies here");
    std::string bytes = ReadFile(archive);
    const std::size_t lengthAt = 12 + 4 + a.size() + 4 + 4;
    ASSERT_GT(bytes.size(), lengthAt + 4);
    EXPECT_EQ(bytes.substr(lengthAt - 4, 8), std::string("ECS\0\xFF\xFF\xFF\x7F", 8));
}

// The archive bit records the file as it was read. Each case changes the
// file in its own way and says whether the next incremental backup must
// store it again.
TEST_F(BackupTest, TheArchiveBitRecordsTheFileAsItWasRead) {
    if (!ExtendedAttributesWork(dir.path())) GTEST_SKIP() << "no user extended attributes here";
    struct Case {
        const char* what;
        // Runs while the second chunk of f is being stored.
        std::function<void(const std::string& f)> duringBackup;
        // Runs after the backup; returns the name to look at.
        std::function<std::string(const std::string& f)> afterwards;
        bool bitSet;
    };
    auto rewriteInPlace = [](const std::string& f) {
        int fd = ::open(f.c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(fd, "CHANGED", 7, 0), 7);
        ::close(fd);
        SetMTime(f, MTime(f) + 10);  // however coarse the clock, a new time
    };
    // What cp -a, rsync -X and tar --xattrs do: bytes, time and attributes.
    auto copyWithAttributes = [](const std::string& f) {
        std::string copy = f + ".copy";
        WriteFile(copy, ReadFile(f));
        char stamp[128];
        ssize_t n = ::getxattr(f.c_str(), kArchivedXattr, stamp, sizeof stamp);
        EXPECT_GT(n, 0);
        EXPECT_EQ(::setxattr(copy.c_str(), kArchivedXattr, stamp, static_cast<std::size_t>(n), 0), 0);
        struct stat st {};
        ::stat(f.c_str(), &st);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        EXPECT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
        return copy;
    };
    const Case cases[] = {
        {"untouched", nullptr, [](const std::string& f) { return f; }, false},
        {"rewritten in place while stored, same size", rewriteInPlace, [](const std::string& f) { return f; }, true},
        {"copied with its attributes", nullptr, copyWithAttributes, true},
        // No archive holds it under its new name.
        {"renamed", nullptr,
         [](const std::string& f) {
             EXPECT_EQ(::rename(f.c_str(), (f + ".moved").c_str()), 0);
             return f + ".moved";
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir scratch;
        std::string f = scratch / "f";
        WriteFile(f, RandomData(3 * 32773));
        events.clear();
        onProgress = [&](bool&) {
            if (events.size() == 2 && c.duringBackup) c.duringBackup(f);
        };
        s.SetSetArchiveFlag(true);
        ASSERT_TRUE(s.Backup({f}, archive));
        onProgress = nullptr;
        std::string look = c.afterwards(f);
        EXPECT_EQ(ArchiveBit(look), c.bitSet);
    }
}

// As an ordinary user: the owner may mark a file it made read-only, and
// its permission bits are put back exactly; a file the user may not change
// keeps its bit, silently. Run in a child with root's rights dropped when
// the tests run as root (root may change every file, which hides this).
TEST_F(BackupTest, ReadOnlyFilesOfTheirOwnerAreMarkedAsBackedUp) {
    if (!ExtendedAttributesWork(dir.path())) GTEST_SKIP() << "no user extended attributes here";
    const uid_t nobody = 65534;
    std::string mine = Make("mine", "read-only, mine");
    std::string theirs = Make("theirs", "someone else's");
    std::string workDir = dir / "work";
    ASSERT_EQ(::mkdir(workDir.c_str(), 0777), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(mine.c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chown(workDir.c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chown(theirs.c_str(), 0, 0), 0);
    }
    ASSERT_EQ(::chmod(mine.c_str(), 04550), 0) << "unusual bits, to see them all put back";
    ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
    std::string work = workDir + "/week.bck";

    auto backUp = [&]() -> int {
        TStowpak component;
        component.SetSetArchiveFlag(true);
        if (!component.Backup({mine, theirs}, work)) return 1;
        struct stat st {};
        if (::stat(mine.c_str(), &st) != 0 || (st.st_mode & 07777) != 04550) return 2;
        if (Env::Default()->FileGetAttr(mine) & faArchive) return 3;
        if (root && !(Env::Default()->FileGetAttr(theirs) & faArchive)) return 4;
        return 0;
    };
    if (!root) {
        EXPECT_EQ(backUp(), 0);
        return;
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int rc = ::setgid(nobody) == 0 && ::setuid(nobody) == 0 ? backUp() : 9;
        ::_exit(rc);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 failed, 2 bits not put back, 3 not marked, 4 another's file marked";
}
