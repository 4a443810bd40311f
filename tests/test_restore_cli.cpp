// `stowpak restore`, `list` and `test` as a user runs them: the built tool
// (cli/stowpak beside this test's directory) on archives made here.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

#include "platform/env.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

using namespace stowpak;
using namespace stowpak::testing;
namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status;
    std::string output;  // standard output and standard error together
};

std::string Tool() { return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "cli/stowpak").string(); }

// Runs the tool in dir with stdin from /dev/null, so that it never waits.
ToolRun Stowpak(const std::string& dir, const std::string& args) {
    std::string command = "cd '" + dir + "' && '" + Tool() + "' " + args + " </dev/null 2>&1";
    ToolRun r{-1, {}};
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(Tool())) GTEST_SKIP() << "the stowpak tool is not built";
        ArchiveBuilder()
            .Entry("/d/a.txt", "alpha", UnixToDosDateTime(1000000000))
            .Entry("/d/sub/b.bin", big, -1, {40000})
            .End()
            .Save(dir / "a.bck");
    }
    TempDir dir;
    std::string big = RandomData(70000);
};

TEST_F(CliTest, RestoreUnderADirectoryAcrossVolumes) {
    ToolRun r = Stowpak(dir.path(), "restore a.bck --to out --full-path --yes");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "2 files restored\n");
    EXPECT_EQ(ReadFile(dir / "out/d/sub/b.bin"), big);

    r = Stowpak(dir.path(), "restore a.bck --to out --mode no-overwrite --yes --quiet");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
}

TEST_F(CliTest, RestoreFailures) {
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"restore none.bck --to out", 1, "stowpak: Cannot open file none.bck\n"},
        {"restore a.bck --to out --mode sometimes", 2, "--mode: sometimes not in"},
        {"restore a.bck --to out", 1, "stowpak: restore cancelled after 2 files restored\n"},
        {"restore a.bck --to out --yes", 1, "stowpak: volume 2 (a.002) is not there; the restore stopped after 2 files"},
    };
    fs::rename(dir / "a.002", dir / "elsewhere");
    for (const Case& c : cases) {
        ToolRun r = Stowpak(dir.path(), c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
    }
}

TEST_F(CliTest, ListAndTest) {
    ToolRun r = Stowpak(dir.path(), "list a.bck");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("           5  2001-09-09 "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("       70000  -                         1  /d/sub/b.bin\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("       70005  2 files in 2 volumes\n"), std::string::npos) << r.output;

    r = Stowpak(dir.path(), "test a.bck");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "OK: 2 files, 70005 bytes, 2 volumes\n");

    std::string v2 = ReadFile(dir / "a.002");
    v2.resize(v2.size() - 10);  // the segment claims more than the volume holds
    WriteFile(dir / "a.002", v2);
    r = Stowpak(dir.path(), "test a.bck");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "stowpak: Stream read error in volume 2 (a.002) at offset 0, record 3 (/d/sub/b.bin)\n");
}

}  // namespace

// The tool's own conventions: the title command, help, version and the
// exit statuses of a wrong command line.
TEST_F(CliTest, TitleHelpVersionAndUsageErrors) {
    struct Case {
        const char* args;
        int status;
        std::string output;  // expected prefix
    } cases[] = {
        {"title a.bck", 0, "test\n"},
        {"title missing.bck", 1, "stowpak: Cannot open file missing.bck\n"},
        {"--version", 0, "stowpak 1.30"},
        {"--help", 0, "stowpak - "},
        {"title --help", 0, "Print the title of an archive"},
        {"", 2, ""},
        {"no-such-command", 2, ""},
        {"title", 2, ""},
    };
    WriteFile(dir / "empty.bck", "");
    for (const Case& c : cases) {
        ToolRun r = Stowpak(dir.path(), c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_EQ(r.output.rfind(c.output, 0), 0u) << c.args << "\n" << r.output;
    }
    ToolRun bad = Stowpak(dir.path(), "title empty.bck");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.output, "stowpak: Cannot read archive\n");
}
