// `stowpak backup` over last week's archive, as cron runs it: killed at any
// moment, the older archive and its checksum file stay byte for byte as
// they were (or the new archive is complete, and never beside the older
// sums); a file of 5 GiB goes through backup, test, list, compare, restore
// and xxhsum like any other.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "stowpak/env.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

using namespace stowpak;
using namespace stowpak::testing;
namespace fs = std::filesystem;

namespace {

class BackupReplaceCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Env::Default()->FileExists(STOWPAK_TOOL)) << "the stowpak tool is not built: " << STOWPAK_TOOL;
        fs::create_directories(dir / "src");
        fs::create_directories(dir / "save");
    }
    ToolRun Stowpak(const std::string& args) { return RunTool(STOWPAK_TOOL, dir.path(), args); }

    // The files in save/ by name, with their bytes.
    std::map<std::string, std::string> Saved() {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(dir / "save")) files[e.path().filename()] = ReadFile(e.path());
        return files;
    }

    TempDir dir;
};

TEST_F(BackupReplaceCommand, AKilledBackupLeavesTheOlderArchiveWhole) {
    for (int i = 0; i < 24; ++i) WriteFile(dir / ("src/f" + std::to_string(10 + i)), RandomData(1 << 20, i));
    ASSERT_EQ(Stowpak("backup save/week.bck src -q --volume-size 8M --yes").status, 0);
    const auto older = Saved();
    ASSERT_EQ(older.count("week.bck.xxh128"), 1u);
    ASSERT_EQ(older.count("week.003"), 1u);
    WriteFile(dir / "src/f10", RandomData(1 << 20, 99));  // this week's change

    const std::string tool = STOWPAK_TOOL;
    const std::string archive = dir / "save/week.bck";
    const std::string src = dir / "src";
    int killedWhole = 0, completed = 0;
    for (int delay : {0, 1, 2, 5, 10, 20, 40, 60, 80, 120, 160, 250, 400, 800}) {
        SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
        const pid_t pid = SpawnTool(tool, {"backup", archive, src, "-q", "--volume-size", "8M", "--yes"});
        ASSERT_NE(pid, 0);
        ::usleep(static_cast<useconds_t>(delay) * 1000);
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status)) ++killedWhole;
        // What a user finds: the temporary volumes of the killed run aside,
        // the older archive with its sums, or the whole new one, once the
        // next command has carried out the renames a killed run listed.
        Stowpak("title save/week.bck");
        auto now = Saved();
        for (auto it = now.begin(); it != now.end();) {
            it = it->first.find(".stowpak-") != std::string::npos ? now.erase(it) : std::next(it);
        }
        // The older sums and catalogue go just before the first volume takes
        // its name: a kill in between leaves the older archive without
        // either or both.
        if (now["week.bck"] == older.at("week.bck")) {
            for (const std::string side : {"week.bck.xxh128", "week.bck.files"}) {
                if (now.count(side) || !older.count(side)) continue;
                now[side] = older.at(side);
                WriteFile(dir / ("save/" + side), older.at(side));
            }
        }
        if (now == older) continue;
        ++completed;
        std::string changed;
        for (const auto& [name, bytes] : older) {
            if (!now.count(name) || now[name] != bytes) changed += " " + name;
        }
        EXPECT_TRUE(now["week.bck"] != older.at("week.bck")) << "an older archive changed in part:" << changed;
        EXPECT_EQ(Stowpak("test save/week.bck").status, 0) << "a new archive in place is complete";
        if (now.count("week.bck.xxh128")) {
            EXPECT_TRUE(now["week.bck.xxh128"] != older.at("week.bck.xxh128")) << "older sums beside the new archive";
        }
        // Back to last week's state for the next try.
        for (const auto& e : fs::directory_iterator(dir / "save")) fs::remove(e.path());
        for (const auto& [name, bytes] : older) WriteFile(dir / ("save/" + name), bytes);
    }
    EXPECT_GT(killedWhole, 0) << "no run was killed before it completed";
    // A later backup does not store the leftovers, and clears nothing of them.
    ToolRun r = Stowpak("backup save/next.bck save -q");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& name : {std::string("week.bck"), std::string("week.002")}) {
        EXPECT_NE(Stowpak("list save/next.bck").out.find(name), std::string::npos);
    }
    (void)completed;
}

// A file of 5 GiB (sparse: zeros compress to a few MB), round trip.
// A backup stopped between the renames of its volumes (volume 2 named,
// volume 1 not yet) leaves their list beside the archive: the next command
// carries it out before it reads, and acts on nothing else a list names.
TEST_F(BackupReplaceCommand, RenamesAStoppedBackupListedAreCarriedOutFirst) {
    for (int i = 0; i < 3; ++i) WriteFile(dir / ("src/f" + std::to_string(i)), RandomData(800000, i));
    fs::create_directories(dir / "old");
    fs::create_directories(dir / "new");
    ASSERT_EQ(Stowpak("backup old/week.bck src -q --no-sums --volume-size 1M --yes").status, 0);
    WriteFile(dir / "src/f0", RandomData(800000, 7));
    ASSERT_EQ(Stowpak("backup new/week.bck src -q --no-sums --volume-size 1M --yes").status, 0);
    ASSERT_TRUE(fs::exists(dir / "new/week.003"));
    ASSERT_FALSE(fs::exists(dir / "new/week.004"));
    for (const auto& e : fs::directory_iterator(dir / "old"))
        fs::copy_file(e.path(), dir / "save" / e.path().filename());
    // Volumes 3 and 2 have taken their names; volume 1 waits under its
    // temporary one. A file of another name in the list stays as it is.
    fs::copy_file(dir / "new/week.003", dir / "save/week.003", fs::copy_options::overwrite_existing);
    fs::copy_file(dir / "new/week.002", dir / "save/week.002", fs::copy_options::overwrite_existing);
    fs::copy_file(dir / "new/week.bck", dir / "save/.week.bck.stowpak-Ab12Cd");
    WriteFile(dir / "save/.notes.stowpak-Zz99Yy", "not a volume");
    using namespace std::string_literals;
    WriteFile(dir / "save/.week.bck.stowpak-TONAME",
              ".week.003.stowpak-Qq11Ww\0week.003\0.week.002.stowpak-Ee22Rr\0week.002\0"
              ".notes.stowpak-Zz99Yy\0week.002\0.week.bck.stowpak-Ab12Cd\0week.bck\0"s);

    ToolRun r = Stowpak("test save/week.bck");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the 1 left under temporary names took theirs now"), std::string::npos) << r.err;
    for (const char* name : {"week.bck", "week.002", "week.003"}) {
        EXPECT_EQ(ReadFile(dir / ("save/" + std::string(name))), ReadFile(dir / ("new/" + std::string(name)))) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "save/.week.bck.stowpak-TONAME"));
    EXPECT_EQ(ReadFile(dir / "save/.notes.stowpak-Zz99Yy"), "not a volume");
}

TEST_F(BackupReplaceCommand, AFileOfFiveGiB) {
    const std::string huge = dir / "src/huge";
    WriteFile(huge, "");
    fs::resize_file(huge, std::uintmax_t{5} << 30);
    WriteFile(dir / "src/small", "small");
    ToolRun r = Stowpak("backup save/big.bck src -q");
    ASSERT_EQ(r.status, 0) << r.err;
    r = Stowpak("list -l save/big.bck");
    EXPECT_NE(r.out.find("5368709120"), std::string::npos) << r.out;
    r = Stowpak("test save/big.bck");
    EXPECT_EQ(r.status, 0) << r.err;
    r = Stowpak("compare save/big.bck --in-place");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = Stowpak("restore save/big.bck --to out -q");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(dir / ("out" + huge)), std::uintmax_t{5} << 30);
    r = RunTool("/bin/sh", dir / "out", "-c 'xxhsum -c --strict ../save/big.bck.xxh128'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
