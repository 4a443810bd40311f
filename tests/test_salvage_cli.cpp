// restore --salvage, as a user meets it after a backup that was killed
// while it stored a file: the entry's whole chunks are kept beside the
// target as NAME.partial, nothing is replaced, and without the option
// nothing changes.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "stowpak/env.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

using namespace stowpak;
using namespace stowpak::testing;

namespace {

constexpr std::size_t kChunk = 32773;

class SalvageCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Env::Default()->FileExists(STOWPAK_TOOL)) << "the stowpak tool is not built: " << STOWPAK_TOOL;
        ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
        // Incompressible, and large enough that the backup is still
        // storing it when it is killed.
        source = RandomData(32 << 20, 7);
        WriteFile(dir / "src/big.bin", source);
    }

    ToolRun Stowpak(const std::string& args) { return RunTool(STOWPAK_TOOL, dir.path(), args); }

    // The volume a backup of src writes under its temporary name
    // (".ARCHIVE.stowpak-XXXXXX"), "" while there is none.
    std::string Staged(const std::string& archive) {
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            if (e.path().filename().string().rfind("." + archive + ".stowpak-", 0) == 0) return e.path();
        }
        return "";
    }

    // A backup of src stopped by signal once its volume holds a MB or so.
    // SIGKILL leaves the volume under its temporary name, the last entry's
    // segment with its placeholder length: it is then given the archive's
    // name, as a user who finds it would. SIGINT (Ctrl-C) cancels: nothing
    // of the backup stays. Tried again should a run finish before the
    // signal lands.
    void KilledBackup(const std::string& archive, int signal = SIGKILL) {
        const std::string path = dir / archive;
        const std::string src = dir / "src";
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::filesystem::remove(path);
            const pid_t pid = SpawnTool(STOWPAK_TOOL, {"backup", "-q", "--no-sums", path, src});
            ASSERT_NE(pid, 0);
            std::string staged;
            struct stat st {};
            for (int i = 0; i < 600000 && !(!(staged = Staged(archive)).empty() && ::stat(staged.c_str(), &st) == 0 &&
                                            st.st_size > (1 << 20));
                 ++i)
                ::usleep(100);
            ::kill(pid, signal);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            if (signal == SIGKILL && WIFSIGNALED(status)) {
                ASSERT_FALSE(std::filesystem::exists(path)) << "a killed backup names no volume";
                std::filesystem::rename(staged, path);
                return;
            }
            if (signal != SIGKILL && WIFEXITED(status) && WEXITSTATUS(status) == 2) return;
        }
        FAIL() << "every backup finished before it was stopped";
    }

    // The restored name of src/big.bin below target.
    std::string Target(const std::string& target) { return target + "/" + (dir / "src/big.bin").substr(1); }

    TempDir dir;
    std::string source;
};

// A killed backup's volume and a whole archive cut off inside the entry's
// data: salvaged on one thread and with read-ahead workers alike, to a
// prefix of the source in whole chunks; without --salvage an error that
// leaves nothing behind. A cancelled backup leaves nothing to salvage.
TEST_F(SalvageCommand, CutEntryIsSalvagedToAPartialFile) {
    KilledBackup("killed.bck");
    KilledBackup("cancelled.bck", SIGINT);
    EXPECT_FALSE(std::filesystem::exists(dir / "cancelled.bck"));
    EXPECT_EQ(Staged("cancelled.bck"), "") << "a cancelled backup removes its volume";
    ASSERT_EQ(Stowpak("backup -q --no-sums whole.bck src").status, 0);
    std::filesystem::copy_file(dir / "whole.bck", dir / "cut.bck");
    std::filesystem::resize_file(dir / "cut.bck", 3 * kChunk + 1000);

    for (const std::string archive : {"killed.bck", "cut.bck"}) {
        for (const std::string threads : {"1", "2"}) {
            SCOPED_TRACE(archive + " --threads " + threads);
            const std::string out = "out-" + archive + "-" + threads;
            ToolRun r = Stowpak("restore " + archive + " --to " + out + " --threads " + threads);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_EQ(r.err.find("partial"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("the archive is cut short (an interrupted or cancelled backup); --salvage keeps"),
                      std::string::npos)
                << r.err;
            EXPECT_TRUE(FilesUnder(dir / out).empty());

            r = Stowpak("restore " + archive + " --to " + out + " --salvage --threads " + threads);
            EXPECT_EQ(r.status, 1) << r.err;
            const std::string partial = Target(out) + ".partial";
            EXPECT_NE(r.err.find("partial: " + partial), std::string::npos) << r.err;
            EXPECT_EQ(FilesUnder(dir / out), std::set<std::string>{partial.substr(out.size() + 1)});
            const std::string salvaged = ReadFile(dir / partial);
            EXPECT_GT(salvaged.size(), 0u);
            EXPECT_LT(salvaged.size(), source.size());
            EXPECT_EQ(salvaged.size() % kChunk, 0u) << salvaged.size();
            EXPECT_TRUE(source.compare(0, salvaged.size(), salvaged) == 0) << "not a prefix of the source";
        }
    }
}

// A whole archive that has lost its end marker, or part of it: the entry
// is all there, but nothing in the archive says so; salvage keeps all of
// it as the .partial.
TEST_F(SalvageCommand, AnArchiveWithoutItsEndMarkerIsSalvagedWhole) {
    ASSERT_EQ(Stowpak("backup -q --no-sums whole.bck src").status, 0);
    const auto size = std::filesystem::file_size(dir / "whole.bck");
    for (int cut : {4, 1}) {
        SCOPED_TRACE(cut);
        const std::string out = "out" + std::to_string(cut);
        std::filesystem::copy_file(dir / "whole.bck", dir / (out + ".bck"));
        std::filesystem::resize_file(dir / (out + ".bck"), size - cut);
        ToolRun r = Stowpak("restore " + out + ".bck --to " + out + " --salvage");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.out.find("0 files restored, 1 partial"), std::string::npos) << r.out;
        EXPECT_TRUE(ReadFile(dir / Target(out) + ".partial") == source);
    }
}

// Neither an existing TARGET.partial nor the target itself is ever
// replaced, and no temporary is left. A second salvage over the first
// one's .partial says so and ends as the first did, with its count.
TEST_F(SalvageCommand, NothingExistingIsReplaced) {
    KilledBackup("killed.bck");
    const std::string target = Target("out");
    ASSERT_TRUE(Env::Default()->ForceDirectories(dir / target.substr(0, target.rfind('/'))));
    WriteFile(dir / target, "the old file");

    ToolRun r = Stowpak("restore killed.bck --to out --salvage");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(ReadFile(dir / target), "the old file");
    const std::string salvaged = ReadFile(dir / target + ".partial");
    EXPECT_TRUE(source.compare(0, salvaged.size(), salvaged) == 0);

    WriteFile(dir / target + ".partial", "an earlier salvage");
    for (const std::string threads : {"1", "2"}) {
        r = Stowpak("restore killed.bck --to out --salvage --threads " + threads);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err,
                  "stowpak: " + target + ".partial exists already; it was left as it was, and nothing was salvaged\n");
        EXPECT_EQ(r.out, "0 files restored, 1 partial already there; not checked (no killed.bck.xxh128)\n");
    }
    EXPECT_EQ(ReadFile(dir / target + ".partial"), "an earlier salvage");
    EXPECT_EQ(ReadFile(dir / target), "the old file");
    EXPECT_EQ(FilesUnder(dir / "out").size(), 2u);
}

}  // namespace
