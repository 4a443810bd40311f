// The tool given the wrong file, as people give it: arguments swapped, the
// second volume for the first, a file that is no archive, an archive that
// holds nothing or is damaged at its first record.
#include <gtest/gtest.h>

#include <filesystem>

#include "stowpak/env.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

using namespace stowpak;
using namespace stowpak::testing;

namespace {

class WrongFileCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Env::Default()->FileExists(STOWPAK_TOOL)) << "the stowpak tool is not built: " << STOWPAK_TOOL;
        std::filesystem::create_directory(dir / "src");
        WriteFile(dir / "src/a.txt", CompressibleData(5000));
        WriteFile(dir / "notes.txt", "my notes, not an archive\n");
    }

    ToolRun Stowpak(const std::string& args) { return RunTool(STOWPAK_TOOL, dir.path(), args); }

    TempDir dir;
};

// Only an archive (or an empty file) is replaced by a backup; anything else
// stays byte for byte, and nothing is written beside it, unless --force.
TEST_F(WrongFileCommand, ABackupReplacesOnlyAnArchive) {
    ASSERT_EQ(Stowpak("backup -q week.bck src").status, 0);
    ArchiveBuilder b("t");
    b.Entry("/d/a", RandomData(70000), kStamp, {100}).End();
    b.Save(dir / "span.bck");  // span.bck, span.002
    const auto before = Snapshot(dir.path());

    struct Refused {
        std::string args, error;
    };
    for (const Refused& r : std::vector<Refused>{
             {"backup notes.txt week.bck",
              "stowpak: notes.txt exists and is not a stowpak archive; not replaced (--force replaces it)\n"},
             {"backup -n notes.txt src",
              "stowpak: notes.txt exists and is not a stowpak archive; not replaced (--force replaces it)\n"},
             {"backup span.002 src",
              "stowpak: span.002 is volume 2 of an archive; not replaced (--force replaces it)\n"},
         }) {
        SCOPED_TRACE(r.args);
        const ToolRun run = Stowpak(r.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, r.error);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Snapshot(dir.path()), before);
    }

    // What may be replaced: an archive, complete or holding only its
    // header, and an empty file.
    WriteFile(dir / "cancelled.bck", ArchiveBuilder("t").Bytes());
    WriteFile(dir / "empty.bck", "");
    for (const std::string archive : {"week.bck", "cancelled.bck", "empty.bck"}) {
        const ToolRun run = Stowpak("backup -q " + archive + " src");
        EXPECT_EQ(run.status, 0) << archive << ": " << run.err;
    }
    const ToolRun forced = Stowpak("backup -q --force notes.txt src");
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(Stowpak("list notes.txt").out, dir / "src/a.txt\n");
}

// Every command that reads an archive says what the file is instead, on one
// line, prints nothing else and makes nothing; none suggests --salvage.
TEST_F(WrongFileCommand, EveryReaderSaysWhatTheFileIs) {
    ArchiveBuilder b("t");
    b.Entry("/d/a", RandomData(70000), kStamp, {100}).End();
    b.Save(dir / "week.bck");
    WriteFile(dir / "only-header.bck", ArchiveBuilder("t").Bytes());
    WriteFile(dir / "damaged.bck", ArchiveBuilder("t").Int(0x0FFFFFFF).Raw("abc").Bytes());

    struct Wrong {
        std::string file, error;
        bool titled;  // title reads it: only the header counts
    };
    for (const Wrong& w : std::vector<Wrong>{
             {"week.002", "week.002 is volume 2 of an archive; give its first volume", false},
             {"notes.txt", "notes.txt: not a stowpak archive (title length 1847621997 is longer than the file)", false},
             {"only-header.bck",
              "only-header.bck: the archive is cut short before its first entry (an interrupted or cancelled backup); "
              "it holds no file",
              true},
             {"damaged.bck",
              "damaged.bck: the first record of the archive is damaged: name length 268435455 at offset 13 is longer "
              "than the file",
              true},
         }) {
        for (const std::string command : {"restore", "list", "test", "compare", "title"}) {
            SCOPED_TRACE(command + " " + w.file);
            const ToolRun run = Stowpak(command + " " + w.file + (command == "restore" ? " --to out" : ""));
            if (command == "title" && w.titled) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(run.out, "t\n");
                continue;
            }
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err, "stowpak: " + w.error + "\n");
            EXPECT_EQ(run.out, "");
            EXPECT_FALSE(std::filesystem::exists(dir / "out"));
        }
    }
}

// list and test name the volume of a link that leads elsewhere once, with
// its place.
TEST_F(WrongFileCommand, ABadVolumeLinkIsPlacedOnce) {
    ArchiveBuilder b("t");
    b.Entry("/d/a", "abc", kStamp).Text("NEXT:DISK005");
    b.Save(dir / "a.bck");
    for (const std::string command : {"list", "test"}) {
        const ToolRun run = Stowpak(command + " a.bck");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err,
                  "stowpak: Damaged archive: volume link \"NEXT:DISK005\" in volume 1 (a.bck) at offset 41, "
                  "record 2\n")
            << command;
    }
}

}  // namespace
