// `stowpak restore` where a user meets the dangers: a target directory
// with links planted in it, and a damaged archive over files that exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

using namespace stowpak;
using namespace stowpak::testing;
namespace fs = std::filesystem;

namespace {

// Runs the built command-line tool as a separate process and judges it by exit status, printed
// text and the files left on disk. Each test gets a fresh temporary directory holding out, the
// restore target, and outside, whose victim.txt must keep its bytes. A test plants its files,
// saves a.bck beside them and then runs the tool with relative paths.
class CliSafety : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing tool is reported
        // once, by name.
        ASSERT_TRUE(fs::exists(STOWPAK_TOOL)) << "the stowpak tool is not built: " << STOWPAK_TOOL;
        fs::create_directories(dir / "out");
        fs::create_directories(dir / "outside");
        WriteFile(dir / "outside/victim.txt", "outside");
    }
    ToolRun Stowpak(const std::string& args) { return RunTool(STOWPAK_TOOL, dir.path(), args); }

    TempDir dir;
};

TEST_F(CliSafety, LinksInTheTargetDirectoryLeadNowhereOutside) {
    // Link text resolves from the directory that holds the link, so ../outside seen from out is
    // the sibling directory.
    fs::create_directory_symlink("../outside", dir / "out/link");
    fs::create_symlink("../outside/victim.txt", dir / "out/victim.txt");
    ArchiveBuilder()
        .Entry("/link/evil.txt", "evil", kStamp)
        .Entry("/victim.txt", "new", kStamp)
        .End()
        .Save(dir / "a.bck");
    ToolRun r = Stowpak("restore a.bck --to out");
    // Status 1 marks a run that reached the end but passed an entry over; the damaged archive
    // below gives 2.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("out/link/evil.txt: an unsafe name"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("1 file restored; 1 passed over (1 unsafe name)"), std::string::npos) << r.out;
    // The link at the final name was itself replaced by a file, hence one restored.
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
    ToolRun r = Stowpak("restore a.bck --to out");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "stowpak: Cannot read file: out/victim.txt: Stream read error\n"
              "stowpak: the archive is cut short (an interrupted or cancelled backup); --salvage keeps what it "
              "holds of the entry being restored there beside its target\n");
    EXPECT_EQ(ReadFile(dir / "out/victim.txt"), "intact");
    // The one entry is victim.txt; a leftover partial file would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1) << "nothing left behind";
}

}  // namespace
