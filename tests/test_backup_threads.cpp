// Backup with workers that read and compress ahead: each case runs once on
// one thread and once with four, on the same files under the same names,
// and everything must come out the same: the volumes and listing files byte
// for byte, every event the handlers saw in its order, the result or the
// failure with its causes, the archive bits. However a run ends, no worker
// and no descriptor outlives Backup.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "stowpak/backup.h"
#include "stowpak/exception.h"
#include "stowpak/names_and_times.h"
#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/temp_dir.h"

using namespace stowpak;
using namespace stowpak::testing;

namespace {

// One backup's world: the component, its faults and what its handlers saw.
struct World : BackupWorld {
    std::vector<std::string> log;
    int progressEvents = 0;
    std::function<void(bool&)> onProgress;
    std::vector<std::string> names;
    std::string archive;
    std::atomic<bool> openedByWorker{false};
};

// What a run leaves behind and what it showed.
struct Outcome {
    std::string result;
    std::map<std::string, std::string> files;  // listing files without their DATE and TIME lines
    std::vector<std::string> log;
    std::map<std::string, bool> archiveBits;
    bool operator==(const Outcome&) const = default;
};

struct Case {
    const char* what;
    std::string result;  // what the run must end with (the start of a failure's text)
    std::function<void(World&, const TempDir&)> make;
};

// A listing file without its DATE and TIME lines, which say when it was
// written; any other file as it is.
std::string WithoutWritingTime(const std::string& name) {
    std::string bytes = ReadFile(name);
    const std::filesystem::path path(name);
    if (path.filename().string().rfind("FILE", 0) != 0 || path.extension() != ".ID") return bytes;
    std::string kept;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        end = end == std::string::npos ? bytes.size() : end + 1;
        std::string line = bytes.substr(at, end - at);
        if (line.rfind("DATE:", 0) != 0 && line.rfind("TIME:", 0) != 0) kept += line;
        at = end;
    }
    return kept;
}

class BackupThreadsTest : public ::testing::Test {
protected:
    // A sanitizer's runtime starts a thread of its own with the first
    // thread the process makes: it must be there before anything is counted.
    static void SetUpTestSuite() {
        std::thread([] {}).join();
    }

    Outcome RunCase(const Case& c, unsigned threads) {
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        World r;
        r.archive = dir / "week.bck";
        r.s.SetThreads(threads);
        r.s.OnProgress = [&r](TObject*, std::string file, TPercentage percent, bool& cont) {
            ++r.progressEvents;
            r.log.push_back("progress " + ExtractFileName(file) + " " + std::to_string(percent) + " " +
                            std::to_string(r.s.DoneBytes()));
            if (r.onProgress) r.onProgress(cont);
        };
        r.ui.onProcessMessages = [&r] { r.log.push_back("pump"); };
        r.s.OnStoringFile = [&r](const std::string& name) { r.log.push_back("storing " + ExtractFileName(name)); };
        c.make(r, dir);
        r.env.beforeOpenRead = [&r, inner = r.env.beforeOpenRead,
                                caller = std::this_thread::get_id()](const std::string& name) {
            if (std::this_thread::get_id() != caller) r.openedByWorker = true;
            if (inner) inner(name);
        };
        // The same time stamps in both runs, whenever the files were made.
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
            if (e.is_regular_file()) SetMTime(e.path().string(), 1262347200);
        }

        const std::string startDir = Env::Default()->GetCurrentDir();
        const int threadsBefore = RunningThreads();
        const int descriptorsBefore = OpenDescriptors();
        Outcome o;
        try {
            o.result = r.s.Backup(r.names, r.archive) ? "completed" : "cancelled";
        } catch (const std::exception& e) {
            o.result = DescribeWithCauses(e);
        }
        EXPECT_EQ(RunningThreads(), threadsBefore) << "a worker outlived Backup";
        EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "a source or volume was left open";
        EXPECT_FALSE(r.s.IsBusy());
        EXPECT_EQ(Env::Default()->GetCurrentDir(), startDir);
        // The calling thread takes a share of the work too, so only a long
        // run shows the workers for certain.
        if (threads == 1 || r.progressEvents > 300) {
            EXPECT_EQ(r.openedByWorker, threads > 1)
                << "files are opened ahead by workers, and only with more than one thread";
        }

        r.log.push_back("total " + std::to_string(r.s.TotalBytes()) + ", done " + std::to_string(r.s.DoneBytes()));
        o.log = std::move(r.log);
        o.files = Snapshot(dir.path(), WithoutWritingTime);
        if (xattrs) {
            for (const auto& name : r.names) {
                if (Env::Default()->FileExists(name)) {
                    o.archiveBits[name] = Env::Default()->FileGetAttr(name) & faArchive;
                }
            }
        }
        return o;
    }

    void ExpectTheSame(const Case& c) {
        SCOPED_TRACE(c.what);
        const Outcome one = RunCase(c, 1);
        EXPECT_EQ(one.result.substr(0, c.result.size()), c.result) << one.result;
        const Outcome four = RunCase(c, 4);
        EXPECT_EQ(four.result, one.result);
        EXPECT_EQ(four.log, one.log);
        EXPECT_EQ(four.archiveBits, one.archiveBits);
        EXPECT_EQ(four.files.size(), one.files.size());
        for (const auto& [name, bytes] : one.files) {
            auto it = four.files.find(name);
            if (it == four.files.end()) {
                ADD_FAILURE() << name << " missing with four threads";
            } else {
                EXPECT_TRUE(it->second == bytes) << name << " differs with four threads";
            }
        }
    }

    TempDir dir;
    const bool xattrs = ExtendedAttributesWork(dir.path());
};

// A source file of 5 chunks whose data does not compress, and two small
// ones: the usual selection of the cases below.
void ThreeFiles(World& r, const TempDir& dir) {
    WriteFile(dir / "a", CompressibleData(1000, 1));
    WriteFile(dir / "b", RandomData(5 * 32773, 2));
    WriteFile(dir / "c", CompressibleData(300, 3));
    r.names = {dir / "a", dir / "b", dir / "c"};
    r.s.SetSetArchiveFlag(true);
    r.s.SetSaveFileID(true);
}

TEST_F(BackupThreadsTest, ArchivesAndEventsAreThoseOfOneThread) {
    const Case cases[] = {
        {"many small files, empty ones, a directory, a name given twice", "completed",
         [](World& r, const TempDir& dir) {
             std::filesystem::create_directories(dir / "src/sub");
             for (int i = 0; i < 400; ++i) {
                 char name[16];
                 std::snprintf(name, sizeof name, "f%03d", i);
                 const std::size_t size = static_cast<std::size_t>(i * 131 % 3000) * (i % 9 != 0);
                 WriteFile(dir / "src/" + name, i % 3 ? CompressibleData(size, i) : RandomData(size, i));
             }
             WriteFile(dir / "src/large", CompressibleData(200000, 7));
             r.names = {dir / "src/*", dir / "src/f001"};
             r.s.SetSetArchiveFlag(true);
             r.s.SetSaveFileID(true);
         }},
        {"a file over several volumes", "completed",
         [](World& r, const TempDir& dir) {
             ThreeFiles(r, dir);
             r.s.SetMaxSize(40000);
             r.s.OnNeedDisk = [&r](TObject*, std::uint16_t disk, bool& cont) {
                 r.log.push_back("disk " + std::to_string(disk));
                 cont = true;
             };
         }},
        {"a file that shrinks while it is stored", "completed",
         [](World& r, const TempDir& dir) {
             ThreeFiles(r, dir);
             r.env.endReadsAfter[dir / "b"] = 2 * 32773 + 100;
         }},
        // Workers open files ahead of their turn; one replaced or rewritten
        // meanwhile is stored as it is at its turn, as one thread stores it.
        {"files replaced and rewritten before their turn", "completed",
         [](World& r, const TempDir& dir) {
             for (int i = 100; i < 120; ++i) WriteFile(dir / ("f" + std::to_string(i)), CompressibleData(2000, i));
             r.names = {dir / "f*"};
             // Workers open (and read) files in order: once one opens f110,
             // f107 and f108 are open and read ahead.
             auto ahead = std::make_shared<std::atomic<bool>>(false);
             r.env.beforeOpenRead = [&r, ahead, f110 = dir / "f110"](const std::string& name) {
                 if (name == f110 && r.s.FileCount() > 0) *ahead = true;
             };
             r.onProgress = [&r, ahead, d = dir.path()](bool&) {
                 if (r.progressEvents != 2) return;  // after the first file's chunk
                 for (int i = 0; i < 5000 && r.s.Threads() > 1 && !*ahead; ++i)
                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                 WriteFile(d + "/new", RandomData(5000, 9));
                 SetMTime(d + "/new", 1300000000);
                 std::filesystem::rename(d + "/new", d + "/f107");
                 WriteFile(d + "/f108", "rewritten");
                 SetMTime(d + "/f108", 1300000000);
             };
         }},
        {"the archive's own volumes among the names", "completed",
         [](World& r, const TempDir& dir) {
             WriteFile(dir / "a", RandomData(3 * 32773, 4));
             WriteFile(dir / "week.002", "volume 2 of an older run");
             WriteFile(dir / "week.bck", "an older archive");
             WriteFile(dir / "FILE002.ID", "an older listing");
             WriteFile(dir / "z", "last");
             r.names = {dir / "*"};
             r.s.SetMaxSize(40000);
             r.s.SetSaveFileID(true);
             r.s.OnNeedDisk = [](TObject*, std::uint16_t, bool& cont) { cont = true; };
         }},
    };
    for (const Case& c : cases) ExpectTheSame(c);
}

// Every way a backup stops early: the same clean-up, the same leftovers,
// and no worker still running when Backup returns.
TEST_F(BackupThreadsTest, CancellationsAndFailuresEndAsWithOneThread) {
    const Case cases[] = {
        {"cancelled by a progress handler inside a file", "cancelled",
         [](World& r, const TempDir& dir) {
             ThreeFiles(r, dir);
             r.onProgress = [&r](bool& cont) {
                 if (r.progressEvents == 3) cont = false;  // after b's first chunk
             };
         }},
        {"cancelled from the message pump", "cancelled",
         [](World& r, const TempDir& dir) {
             ThreeFiles(r, dir);
             r.ui.onProcessMessages = [&r] {
                 r.log.push_back("pump");
                 if (r.ui.messagesDelivered == 3) r.s.Cancel();
             };
         }},
        {"cancelled at the request for volume 2", "cancelled",
         [](World& r, const TempDir& dir) {
             ThreeFiles(r, dir);
             r.s.SetMaxSize(40000);
             r.s.OnNeedDisk = [](TObject*, std::uint16_t, bool& cont) { cont = false; };
         }},
        {"a source that cannot be read", "Cannot read file: ",
         [](World& r, const TempDir& dir) {
             ThreeFiles(r, dir);
             r.env.failReadsAfter[dir / "b"] = 32773;
         }},
        {"a file that cannot be opened while the sizes are added up", "Cannot open file ",
         [](World& r, const TempDir& dir) {
             ThreeFiles(r, dir);
             r.env.unopenable.insert(dir / "b");
         }},
        {"a source that cannot be opened at its turn", "Cannot read file: Cannot open file ",
         [](World& r, const TempDir& dir) {
             ThreeFiles(r, dir);
             // Refused from the totals on would end the run there: only
             // the store's opening fails, whichever thread makes it.
             r.env.beforeOpenRead = [&r, b = dir / "b"](const std::string& name) {
                 if (name == b && r.s.FileCount() > 0) throw EFOpenError(name);
             };
         }},
        {"the medium refuses a write", "Cannot read file: ",
         [](World& r, const TempDir& dir) {
             ThreeFiles(r, dir);
             r.env.failWritesAfter = 50000;
         }},
        {"a progress handler raises", "Cannot read file: handler failed",
         [](World& r, const TempDir& dir) {
             ThreeFiles(r, dir);
             r.onProgress = [&r](bool&) {
                 if (r.progressEvents == 3) throw Exception("handler failed");  // after b's first chunk
             };
         }},
    };
    for (const Case& c : cases) ExpectTheSame(c);
}

}  // namespace
