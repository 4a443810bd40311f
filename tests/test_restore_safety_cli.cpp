// `stowpak restore` where a user meets the dangers: a target directory
// with links planted in it, and a damaged archive over files that exist.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <filesystem>
#include <sys/wait.h>

#include "stowpak/env.h"
#include "stowpak/names_and_times.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

using namespace stowpak;
using namespace stowpak::testing;
namespace fs = std::filesystem;

namespace {

const std::int32_t kStamp = UnixToDosDateTime(1000000000);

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

class CliSafety : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(Tool())) GTEST_SKIP() << "the stowpak tool is not built";
        fs::create_directories(dir / "out");
        fs::create_directories(dir / "outside");
        WriteFile(dir / "outside/victim.txt", "outside");
    }
    TempDir dir;
};

TEST_F(CliSafety, LinksInTheTargetDirectoryLeadNowhereOutside) {
    fs::create_directory_symlink("../outside", dir / "out/link");
    fs::create_symlink("../outside/victim.txt", dir / "out/victim.txt");
    ArchiveBuilder()
        .Entry("/link/evil.txt", "evil", kStamp)
        .Entry("/victim.txt", "new", kStamp)
        .End()
        .Save(dir / "a.bck");
    ToolRun r = Stowpak(dir.path(), "restore a.bck --to out");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("out/link/evil.txt: an unsafe name"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("1 file restored; 1 passed over (1 unsafe name)"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(dir / "out/victim.txt"), "new");
    EXPECT_EQ(ReadFile(dir / "outside/victim.txt"), "outside");
    EXPECT_FALSE(fs::exists(dir / "outside/evil.txt"));
}

TEST_F(CliSafety, ADamagedEntryLeavesTheExistingFileIntact) {
    // The data segment claims more than the volume holds, as that of an
    // interrupted backup does.
    ArchiveBuilder()
        .Text("/victim.txt")
        .Int(kStamp)
        .Raw(std::string("ECS\0", 4))
        .Int(0x7FFFFFFF)
        .Raw("short")
        .Save(dir / "a.bck");
    WriteFile(dir / "out/victim.txt", "intact");
    ToolRun r = Stowpak(dir.path(), "restore a.bck --to out");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(r.output, "stowpak: Cannot read file: out/victim.txt: Stream read error\n");
    EXPECT_EQ(ReadFile(dir / "out/victim.txt"), "intact");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1) << "nothing left behind";
}

}  // namespace
