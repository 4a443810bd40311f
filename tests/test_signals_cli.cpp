// The tool stopped by a signal as cron, systemd, timeout or a closed
// terminal stop it, and a backup that meets what such a run left behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "stowpak/directory.h"
#include "stowpak/env.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

using namespace stowpak;
using namespace stowpak::testing;

namespace {

class SignalsCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Env::Default()->FileExists(STOWPAK_TOOL)) << "the stowpak tool is not built: " << STOWPAK_TOOL;
        ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    }

    ToolRun Stowpak(const std::string& args) { return RunTool(STOWPAK_TOOL, dir.path(), args); }

    // Every file below the scratch directory that has a temporary name.
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
            if (IsTemporaryName(e.path().filename().string())) found.push_back(e.path().string());
        }
        return found;
    }

    // Runs the tool with args, sends it signal once ready() holds, and
    // returns how it ended (the waitpid status). Tried again should a run
    // finish before the signal lands.
    int Stopped(const std::vector<std::string>& args, int signal, const std::function<bool()>& ready) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::filesystem::remove_all(dir / "out");
            std::filesystem::remove(dir / "new.bck");
            const pid_t pid = SpawnTool(STOWPAK_TOOL, args);
            if (pid == 0) {
                ADD_FAILURE() << "the tool could not be started";
                return 0;
            }
            for (int i = 0; i < 1200000 && !ready(); ++i) ::usleep(50);  // up to a minute on a busy machine
            ::kill(pid, signal);
            int status = 0;
            EXPECT_EQ(::waitpid(pid, &status, 0), pid);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return status;
        }
        ADD_FAILURE() << "every run finished before the signal";
        return 0;
    }

    TempDir dir;
};

// SIGTERM and SIGHUP cancel a restore in the middle of writing a file and a
// backup in the middle of its archive: the run removes what it wrote under
// a temporary name (the file being restored, the checksum file being
// written), then ends by the signal it got.
TEST_F(SignalsCommand, TermAndHupLeaveNoTemporaryFileAndEndTheRunBySignal) {
    // Incompressible and large, so that each run is still busy when the
    // signal comes.
    WriteFile(dir / "src/big.bin", RandomData(48 << 20, 3));
    ASSERT_EQ(Stowpak("backup -q --no-sums big.bck src").status, 0);
    const std::string big = dir / "big.bck";
    const std::string archive = dir / "new.bck";
    const std::string out = dir / "out";
    const std::string src = dir / "src";

    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const int restored =
            Stopped({"restore", "-q", big, "--to", out}, signal, [&] { return !Temporaries().empty(); });
        EXPECT_TRUE(WIFSIGNALED(restored) && WTERMSIG(restored) == signal) << "restore ended with status " << restored;
        EXPECT_EQ(Temporaries(), std::vector<std::string>{});

        const int backedUp = Stopped({"backup", "-q", archive, src}, signal, [&] {
            struct stat st {};
            return ::stat(archive.c_str(), &st) == 0 && st.st_size > (4 << 20);
        });
        EXPECT_TRUE(WIFSIGNALED(backedUp) && WTERMSIG(backedUp) == signal) << "backup ended with status " << backedUp;
        EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    }
}

// What a killed run left (a restored file's or a checksum file's temporary)
// is passed over wherever the backup meets it, named or found in a tree;
// names that only look alike are the user's and are stored.
TEST_F(SignalsCommand, ABackupPassesOverTemporaryFilesOfStowpak) {
    const std::vector<std::string> temporaries = {".x.stowpak-abc123", ".week.bck.xxh128.stowpak-Zz9aQ1",
                                                  ".a b.stowpak-Q1w2E3"};
    const std::vector<std::string> alike = {"x.stowpak-abc123", ".x.stowpak-abc12", ".x.stowpak-abc1234",
                                            ".x.stowpak-abc12_", ".x.stowpak_abc123"};
    for (const auto& name : temporaries) WriteFile(dir / ("src/" + name), "half a file");
    for (const auto& name : alike) WriteFile(dir / ("src/" + name), "the user's");

    ToolRun r = Stowpak("backup -v a.bck src " + ShellQuote(dir / "src/.x.stowpak-abc123"));
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& name : temporaries) {
        EXPECT_NE(r.err.find(dir / ("src/" + name) + ": a temporary file of stowpak; not stored"), std::string::npos)
            << r.err;
    }
    r = Stowpak("list a.bck");
    std::string expected;
    // In byte order of the names, as the tree is walked.
    for (const auto& name : std::set<std::string>(alike.begin(), alike.end())) expected += dir / ("src/" + name) + "\n";
    EXPECT_EQ(r.out, expected);
}

}  // namespace
