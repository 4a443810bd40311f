// `stowpak backup`, run as a user runs it: the built tool, its exit status,
// what it prints where, and the archive it leaves.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <random>
#include <unistd.h>

#include "archive/format.h"
#include "platform/env.h"
#include "support/temp_dir.h"

using namespace stowpak;
using stowpak::testing::ReadFile;
using stowpak::testing::TempDir;
using stowpak::testing::WriteFile;

namespace {

// The tool in the same build tree: BUILD/tests/test_backup_cli beside
// BUILD/cli/stowpak.
std::string Tool() {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string testsDir = ExtractFilePath(std::string(self, static_cast<std::size_t>(n)));  // BUILD/tests/
    testsDir.pop_back();
    return ExtractFilePath(testsDir) + "cli/stowpak";
}

struct ToolRun {
    int status;
    std::string out, err;
};

class BackupCommand : public ::testing::Test {
protected:
    void SetUp() override {
        tool = Tool();
        if (!Env::Default()->FileExists(tool)) GTEST_SKIP() << "the stowpak tool is not built: " << tool;
        ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
        WriteFile(dir / "src/a.txt", std::string(5000, 'a'));
        WriteFile(dir / "src/b.txt", "bee");
        WriteFile(dir / "src/c.bin", std::string(100000, 'c'));
    }

    // Runs the tool in the test's directory with the given arguments (the
    // shell sees them single-quoted), standard input from prefix.
    ToolRun Stowpak(const std::string& args, const std::string& input = "</dev/null") {
        std::string cmd = "cd '" + dir.path() + "' && '" + tool + "' " + args + " " + input + " >'" + (dir / "out") +
                          "' 2>'" + (dir / "err") + "'";
        int rc = std::system(cmd.c_str());
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(dir / "out"), ReadFile(dir / "err")};
    }

    ArchiveHeader Header(const std::string& name) {
        auto s = Env::Default()->OpenRead(dir / name);
        return ReadArchiveHeader(*s);
    }

    TempDir dir;
    std::string tool;
};

TEST_F(BackupCommand, BacksUpPatternsFromTheWorkingDirectory) {
    ToolRun r = Stowpak("backup week.bck 'src/*.txt' src/c.bin --title 'Week 1'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no progress display when standard error is no terminal";
    EXPECT_NE(r.out.find(dir / "week.bck"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 names selected"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 volume"), std::string::npos) << r.out;
    ArchiveHeader h = Header("week.bck");
    EXPECT_EQ(h.Title, "Week 1");
    EXPECT_EQ(h.TotalBytes, 5000 + 3 + 100000);
    EXPECT_EQ(h.FileCount, 3);
    // The first entry is stored under its full name.
    auto s = Env::Default()->OpenRead(dir / "week.bck");
    ReadArchiveHeader(*s);
    EXPECT_EQ(ReadText(*s, ReadInt32(*s)), dir / "src/a.txt");

    r = Stowpak("backup --quiet quiet.bck src/b.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
}

TEST_F(BackupCommand, VolumesListingAndTheNextVolumeQuestion) {
    // Bytes the codec cannot shrink: seven stored chunks of 32778 bytes.
    std::string noise(200000, '\0');
    std::mt19937 gen(7);
    for (auto& c : noise) c = static_cast<char>(gen());
    WriteFile(dir / "src/r.bin", noise);

    // Without --yes and without a terminal to ask on, the backup stops.
    ToolRun r = Stowpak("backup vol.bck src/r.bin --volume-size 64k");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--yes"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("incomplete"), std::string::npos) << r.err;
    EXPECT_FALSE(Env::Default()->FileExists(dir / "vol.002"));

    r = Stowpak("backup vol.bck src/r.bin --volume-size 64K --yes --listing");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("4 volumes"), std::string::npos) << r.out;
    // 64K is 65536 bytes: the volume ends at the first chunk boundary at or
    // past byte 65436, then gets its 16-byte volume link.
    std::int64_t header = 12, entry = 4 + static_cast<std::int64_t>((dir / "src/r.bin").size()) + 4 + 8;
    EXPECT_EQ(ReadFile(dir / "vol.bck").size(), static_cast<std::size_t>(header + entry + 2 * 32778 + 16));
    for (const char* v : {"vol.002", "vol.003", "vol.004"}) EXPECT_TRUE(Env::Default()->FileExists(dir / v)) << v;
    for (const char* l : {"FILE001.ID", "FILE004.ID"}) EXPECT_TRUE(Env::Default()->FileExists(dir / l)) << l;

    // A volume size that no chunk fits into would ask forever: --yes stops
    // after the first volume that took nothing.
    r = Stowpak("backup tiny.bck src/r.bin --volume-size 50 --yes");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("volume 2 received no data"), std::string::npos) << r.err;
}

TEST_F(BackupCommand, IncrementalAndTheArchiveBitOptions) {
    ToolRun r = Stowpak("backup full.bck 'src/*' --keep-archive-bit");
    ASSERT_EQ(r.status, 0) << r.err;
    r = Stowpak("backup inc.bck 'src/*' --incremental --keep-archive-bit");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Header("inc.bck").FileCount, 3) << "nothing was marked as backed up";

    r = Stowpak("backup full.bck 'src/*' --clear-archive-bit");
    ASSERT_EQ(r.status, 0) << r.err;
    if (Env::Default()->FileGetAttr(dir / "src/a.txt") & faArchive) GTEST_SKIP() << "no user extended attributes here";
    WriteFile(dir / "src/b.txt", "bee, changed");
    r = Stowpak("backup inc.bck 'src/*' --incremental");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Header("inc.bck").FileCount, 1);
    r = Stowpak("backup inc.bck 'src/*' --incremental");
    EXPECT_EQ(Header("inc.bck").FileCount, 0) << "--incremental clears the bit by default";
}

TEST_F(BackupCommand, UsageErrorsAndFailures) {
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"backup a.bck src/a.txt --volume-size 12x", 2, "unknown unit"},
        {"backup a.bck src/a.txt --volume-size -5", 2, "a number of bytes is expected"},
        {"backup a.bck src/a.txt --volume-size 2G", 2, "at most 2147483647"},
        {"backup a.bck src/a.txt --clear-archive-bit --keep-archive-bit", 2, "excludes"},
        {"backup a.bck", 2, "NAME_OR_PATTERN"},
        {"backup no/such/dir/a.bck src/a.txt", 1, "stowpak: Cannot write to archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun r = Stowpak(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(Env::Default()->FileExists(dir / "a.bck"));
    ToolRun r = Stowpak("backup b.bck src/a.txt --volume-size 2047M --quiet");
    EXPECT_EQ(r.status, 0) << r.err;
}

// script(1) gives the tool a terminal for its standard streams and types
// what it reads from its own standard input.
TEST_F(BackupCommand, ProgressAndTheVolumeQuestionOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    std::string noise(200000, '\0');  // seven chunks, two per volume
    std::mt19937 gen(3);
    for (auto& c : noise) c = static_cast<char>(gen());
    WriteFile(dir / "src/r.bin", noise);
    auto onTerminal = [&](const std::string& args, const std::string& typed) {
        std::string inner = "'" + tool + "' backup " + args;
        std::string cmd = "printf '" + typed + "' | script -qec \"" + inner + "\" /dev/null >'" + (dir / "tty") + "' 2>&1";
        int rc = std::system(cmd.c_str());
        return std::make_pair(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(dir / "tty"));
    };

    auto [status, screen] = onTerminal("'" + (dir / "t.bck") + "' '" + (dir / "src/c.bin") + "'", "");
    EXPECT_EQ(status, 0) << screen;
    EXPECT_NE(screen.find("100%"), std::string::npos) << screen;
    EXPECT_NE(screen.find("MB/s"), std::string::npos) << screen;
    EXPECT_NE(screen.find(dir / "src/c.bin"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r\033[K"), std::string::npos) << "the bar is erased before the totals";

    // OK (an empty line) for volume 2, then cancel at volume 3.
    std::tie(status, screen) = onTerminal("'" + (dir / "v.bck") + "' '" + (dir / "src/r.bin") + "' --volume-size 40000",
                                          "\\ncancel\\n");
    EXPECT_EQ(status, 1) << screen;
    EXPECT_NE(screen.find("Insert the medium for volume 2"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Insert the medium for volume 3"), std::string::npos) << screen;
    EXPECT_NE(screen.find("backup cancelled"), std::string::npos) << screen;
    EXPECT_TRUE(Env::Default()->FileExists(dir / "v.002"));
    EXPECT_FALSE(Env::Default()->FileExists(dir / "v.003"));
}

}  // namespace
