// Restore with workers that read and decode ahead: each case runs once on
// one thread and once with four, on the same archive into the same target,
// and everything must come out the same: the files with their contents and
// times (and no temporary file left), every event the handlers saw in its
// order, the message pump, the result or the failure with its causes.
// However a run ends, no worker and no descriptor outlives Restore.
#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <functional>
#include <map>
#include <thread>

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
// The length is given because the string ends in a NUL byte: built from the bare literal, it would
// stop after three characters.
const std::string kMagic("ECS\0", 4);
// A block whose copy reaches before the start of the output.
const std::string kBadBlock("\x40\x80\0\x10\x03", 5);

// Names that begin with a dot are left out, "." and ".." among them. When dir is /proc/self/fd,
// the descriptor opendir holds is listed too: with 0, 1 and 2 open the result is 4. That does no
// harm as long as counts are compared with each other, as RunOnce does.
int CountEntries(const char* dir) {
    int n = 0;
    DIR* d = ::opendir(dir);
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
    return n;
}
// On Linux /proc/self/task holds one entry per live thread of the process, so a worker that has
// not been joined shows up here.
int RunningThreads() { return CountEntries("/proc/self/task"); }
int OpenDescriptors() { return CountEntries("/proc/self/fd"); }

// Every file below root with its contents and time, temporary files too.
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> files;
    // Without this test the iterator below would throw for a missing root; a target that was never
    // made counts as an empty tree.
    if (!fs::exists(root)) return files;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_directory()) continue;
        const std::string name = e.path().string();
        // Time and contents share one string, so a difference in either makes two trees unequal.
        // The map sorts by relative path, so the order in which the file system lists the entries
        // does not matter. Directories leave no trace.
        files[fs::relative(e.path(), root).string()] = std::to_string(MTime(name)) + ":" + ReadFile(name);
    }
    return files;
}

// An archive of many small files, one that spans three volumes and a few
// that do not compress.
void ManyFiles(ArchiveBuilder& b) {
    // The sizes run from 50 bytes for f0 to 50 + 37 * 119 = 4453 for f119, and the stamps cycle
    // through five values, so contents or times given to the wrong file show up in the comparison.
    for (int i = 0; i < 120; ++i) {
        b.Entry("/d/small/f" + std::to_string(i), CompressibleData(50 + 37 * i, i), kStamp + i % 5);
    }
    b.Entry("/d/big.bin", CompressibleData(150000, 7), kStamp, {40000, 100000});
    for (int i = 0; i < 4; ++i) b.Entry("/d/noise" + std::to_string(i), RandomData(40000 + i, i), kStamp);
    b.Entry("/d/empty", "", kStamp);
    b.End();
}

struct Case {
    const char* what;
    std::function<void(ArchiveBuilder&)> archive;
    // The target as it is before the restore, and the component's set-up.
    std::function<void(const std::string& out)> before;
    // Runs after RunOnce has installed its own handlers, so a case may replace any of them. A
    // replacement has to write to log itself, or its events are missing from the outcome.
    std::function<void(TStowpak&, FaultEnv&, std::vector<std::string>& log)> setUp;
};

// All that two runs are compared by. A count and a failure text both go into result, so a run that
// succeeds never equals one that throws.
struct Outcome {
    std::string result;
    std::vector<std::string> events;
    std::map<std::string, std::string> files;
    std::vector<std::string> prompts;
    int messages = 0;
};

Outcome RunOnce(const Case& c, const std::string& dir, unsigned threads) {
    // A sanitizer's runtime starts a thread of its own with the first
    // thread the process makes: it must be there before anything is counted.
    static const bool warm = (std::thread([] {}).join(), true);
    (void)warm;
    const std::string archive = dir + "/a.bck", out = dir + "/out";
    // Both runs use the same path, cleared in between, so failure texts and events that contain
    // file names can be compared as plain strings.
    fs::remove_all(out);
    fs::create_directories(out);
    if (c.before) c.before(out);

    Outcome o;
    FaultEnv env;
    ScriptedUi ui;
    ui.defaultAnswer = true;
    // Declared after env and ui, whose addresses it is given, so it is destroyed before them.
    TStowpak s;
    s.SetEnv(&env);
    s.SetUi(&ui);
    s.SetThreads(threads);
    s.SetRestoreFullPath(true);
    s.OnProgress = [&](TObject*, std::string f, TPercentage p, bool&) {
        o.events.push_back("progress " + f + " " + std::to_string(p));
    };
    s.OnRestoreFile = [&](TObject*, std::string& f, bool& d) {
        // Logs the name and the decision as they were proposed and changes neither, so the
        // component's own choice stands.
        o.events.push_back("file " + f + (d ? " yes" : " no"));
    };
    s.OnNeedDisk = [&](TObject*, std::uint16_t disk, bool&) { o.events.push_back("disk " + std::to_string(disk)); };
    if (c.setUp) c.setUp(s, env, o.events);

    // Taken after the set-up and compared while s is still alive: workers and descriptors must be
    // gone when Restore returns, not merely when the component is destroyed.
    const int threadsBefore = RunningThreads(), descriptorsBefore = OpenDescriptors();
    try {
        o.result = "restored " + std::to_string(s.Restore(archive, out));
    } catch (const std::exception& e) {
        // The failure becomes text and goes no further, so the checks below also run after a
        // restore that threw.
        o.result = DescribeWithCauses(e);
    }
    EXPECT_EQ(RunningThreads(), threadsBefore) << c.what << ": a worker outlived Restore";
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << c.what << ": a descriptor outlived Restore";
    EXPECT_FALSE(s.IsBusy()) << c.what;
    o.files = Tree(out);
    o.prompts = ui.prompts;
    o.messages = ui.messagesDelivered;
    return o;
}

// The run with four threads against the run with one, and the one-thread
// result against what the case expects.
void Compare(const Case& c, const std::string& expected) {
    TempDir dir;
    ArchiveBuilder b;
    c.archive(b);
    b.Save(dir / "a.bck");
    const Outcome one = RunOnce(c, dir.path(), 1);
    const Outcome four = RunOnce(c, dir.path(), 4);
    EXPECT_EQ(one.result, expected) << c.what;
    EXPECT_EQ(four.result, one.result) << c.what;
    EXPECT_EQ(four.events, one.events) << c.what;
    EXPECT_EQ(four.files, one.files) << c.what;
    EXPECT_EQ(four.prompts, one.prompts) << c.what;
    EXPECT_EQ(four.messages, one.messages) << c.what;
    // Guards against an empty comparison: two runs that raised no events would agree as well.
    EXPECT_GT(one.events.size(), 2u) << c.what;
}

// Cancels at the nth progress event.
std::function<void(TStowpak&, FaultEnv&, std::vector<std::string>&)> CancelAt(int n) {
    return [n](TStowpak& s, FaultEnv&, std::vector<std::string>& log) {
        // Made in the set-up, so each run counts from zero. A counter shared by both runs would be
        // past n when the second began, and that run would never be cancelled.
        auto seen = std::make_shared<int>(0);
        s.OnProgress = [&log, seen, n](TObject*, std::string f, TPercentage p, bool& cont) {
            log.push_back("progress " + f + " " + std::to_string(p));
            if (++*seen == n) cont = false;
        };
    };
}

TEST(RestoreThreads, SameFilesAndEventsAsOneThread) {
    const Case cases[] = {
        {"into an empty target", ManyFiles, nullptr, nullptr},
        {"over an existing tree, newer files only, a handler that renames and refuses", ManyFiles,
         [](const std::string& out) {
             fs::create_directories(out + "/d/small");
             for (int i = 0; i < 120; i += 3) {
                 const std::string name = out + "/d/small/f" + std::to_string(i);
                 WriteFile(name, "old");
                 // The archive's files are stamped around 1000000000, so among f0, f3, f6 and so
                 // on the odd ones are older than their entry and the even ones newer: both
                 // outcomes of rmNewer occur.
                 SetMTime(name, i % 2 ? 900000000 : 2000000000);
             }
         },
         [](TStowpak& s, FaultEnv&, std::vector<std::string>& log) {
             s.SetRestoreMode(rmNewer);
             s.OnRestoreFile = [&log](TObject*, std::string& f, bool& d) {
                 // Logged before the changes below, so the event for f7 shows the name it was
                 // offered under.
                 log.push_back("file " + f + (d ? " yes" : " no"));
                 if (f.ends_with("/f7")) f += ".renamed";
                 if (f.ends_with("/f8")) d = false;
                 if (f.ends_with("/noise1")) d = true;
             };
         }},
        {"the volume question answered Cancel", ManyFiles, nullptr,
         [](TStowpak& s, FaultEnv&, std::vector<std::string>& log) {
             s.OnNeedDisk = [&log](TObject*, std::uint16_t disk, bool& cont) {
                 log.push_back("disk " + std::to_string(disk));
                 // Volume 2 is granted and volume 3 refused, so the restore stops in the middle of
                 // big.bin.
                 cont = disk < 3;
             };
         }},
        {"cancelled inside a file", ManyFiles, nullptr, CancelAt(125)},
        {"cancelled at a small file's last chunk", ManyFiles, nullptr, CancelAt(60)},
    };
    // ManyFiles holds 120 small files, big.bin, four noise files and an empty one: 126. The file a
    // cancel falls in is counted, so stopping inside big.bin gives 121. An empty string marks a
    // case without a fixed count.
    const char* expected[] = {"restored 126", "", "restored 121", "restored 121", "restored 60"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (*expected[i]) {
            Compare(cases[i], expected[i]);
        } else {
            // Counted by the run itself: what matters is that both agree.
            TempDir dir;
            ArchiveBuilder b;
            cases[i].archive(b);
            b.Save(dir / "a.bck");
            const Outcome one = RunOnce(cases[i], dir.path(), 1), four = RunOnce(cases[i], dir.path(), 4);
            EXPECT_EQ(four.result, one.result);
            EXPECT_EQ(four.events, one.events);
            EXPECT_EQ(four.files, one.files);
        }
    }
}

TEST(RestoreThreads, FailuresKeepTheirMessageCauseAndCleanUp) {
    const auto small = [](ArchiveBuilder& b) {
        for (int i = 0; i < 40; ++i) b.Entry("/d/f" + std::to_string(i), CompressibleData(3000 + i, i), kStamp);
    };
    const Case cases[] = {
        {"a damaged block in a file restored",
         [&](ArchiveBuilder& b) {
             small(b);
             // The 5 is the block's length, that of kBadBlock.
             b.Text("/d/bad").Int(kStamp).Raw(kMagic).Int(9).Int(5).Raw(kBadBlock);
             // Entries after the damage, which workers reading ahead may already have in hand; the
             // events and files must still end where one thread ends.
             small(b);
             b.End();
         },
         nullptr, nullptr},
        {"a damaged block passed over, then a block length out of range",
         [&](ArchiveBuilder& b) {
             small(b);
             // The handler refuses this file, and the expected failure is that of the next entry:
             // the contents of a refused file's block are not decoded, but its block length is
             // still checked.
             b.Text("/d/bad").Int(kStamp).Raw(kMagic).Int(9).Int(5).Raw(kBadBlock);
             b.Text("/d/worse").Int(kStamp).Raw(kMagic).Int(5).Int(1).Raw("\x80");
             b.End();
         },
         nullptr,
         [](TStowpak& s, FaultEnv&, std::vector<std::string>& log) {
             s.OnRestoreFile = [&log](TObject*, std::string& f, bool& d) {
                 log.push_back("file " + f);
                 d = !f.ends_with("/bad") && !f.ends_with("/worse");
             };
         }},
        {"an archive cut short inside a record",
         [&](ArchiveBuilder& b) {
             small(b);
             // Announces 40 bytes and supplies 6, so the read runs into the end of the archive.
             b.Int(40).Raw("/d/cut");
         },
         nullptr, nullptr},
        {"a wrong magic where a further volume begins",
         [&](ArchiveBuilder& b) {
             small(b);
             b.Text("/d/spans").Int(kStamp).Raw(kMagic).Int(0).Link().Raw("ECX\0").Int(0).End();
         },
         nullptr, nullptr},
        {"a disk that fills up", ManyFiles,
         [](const std::string& out) {
             fs::create_directories(out + "/d/small");
             // The files up to f30 take 18755 bytes, so this one is complete well before the limit
             // of 60000. Counting contents alone, f0 to f55 take 59780, and the failure falls
             // inside f56.
             WriteFile(out + "/d/small/f30", "intact");
         },
         [](TStowpak&, FaultEnv& env, std::vector<std::string>&) { env.failWritesAfter = 60000; }},
    };
    // These are beginnings, since the causes follow in the full text. OUT stands for the target
    // directory, whose name is known only at run time.
    const char* expected[] = {
        "Cannot read file: OUT/d/bad: ", "Damaged archive: block length 1", "Stream read error",
        "Invalid archive type",          "Cannot read file: OUT/d/small/f",
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        TempDir dir;
        ArchiveBuilder b;
        cases[i].archive(b);
        b.Save(dir / "a.bck");
        const Outcome one = RunOnce(cases[i], dir.path(), 1), four = RunOnce(cases[i], dir.path(), 4);
        std::string want = expected[i];
        // "Cannot read file: " is 18 characters long, so the three replaced are OUT.
        if (want.starts_with("Cannot read file: OUT")) want.replace(18, 3, dir / "out");
        EXPECT_TRUE(one.result.starts_with(want)) << cases[i].what << ": " << one.result;
        EXPECT_EQ(four.result, one.result) << cases[i].what;
        EXPECT_EQ(four.events, one.events) << cases[i].what;
        EXPECT_EQ(four.files, one.files) << cases[i].what;
        // Looking through the one-thread files is enough, as the four-thread ones were just
        // compared with them.
        for (const auto& [name, contents] : one.files) {
            EXPECT_EQ(name.find(".stowpak-"), std::string::npos) << cases[i].what << ": left behind: " << name;
        }
    }
}

}  // namespace
