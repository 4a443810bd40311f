// Trust in a backup, as a user checks it: the checksum file that backup
// writes beside the archive, checked by the real xxhsum and by `stowpak
// test`; `stowpak compare`; `backup --verify`.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "stowpak/env.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

using namespace stowpak;
using namespace stowpak::testing;

namespace {

class SumsCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Env::Default()->FileExists(STOWPAK_TOOL)) << "the stowpak tool is not built: " << STOWPAK_TOOL;
        Mkdir("src");
        Mkdir("src/sub");
        WriteFile(dir / "src/a.txt", std::string(5000, 'a'));
        WriteFile(dir / "src/b c.txt", "bee");
        WriteFile(dir / "src/back\\slash", "bs");
        WriteFile(dir / "src/empty", "");
        WriteFile(dir / "src/sub/noise.bin", RandomData(100000, 1));  // several chunks, stored as they are
    }

    void Mkdir(const std::string& name) { ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0) << name; }

    ToolRun Stowpak(const std::string& args, const std::string& in = "") {
        return RunTool(STOWPAK_TOOL, in.empty() ? dir.path() : in, args);
    }
    ToolRun Shell(const std::string& in, const std::string& command) {
        return RunTool("/bin/sh", in, "-c " + ShellQuote(command));
    }

    // One bit flipped inside sub/noise.bin's stored block, which still
    // decodes.
    void FlipABitInStoredData() {
        std::string archive = ReadFile(dir / "week.bck");
        const std::size_t at = archive.find(RandomData(100000, 1).substr(50000, 64));
        ASSERT_NE(at, std::string::npos);
        archive[at + 10] ^= 0x04;
        WriteFile(dir / "week.bck", archive);
    }

    // The name of src/NAME below a restore target: its stored path less
    // the leading "/".
    std::string Restored(const std::string& target, const std::string& name) {
        return target + "/" + (dir / "src/" + name).substr(1);
    }

    TempDir dir;
};

// What anyone can do with xxhsum alone: in the directory a restore wrote
// into, check the restored files (and no others: a damaged copy fails
// while the originals are fine); from "/", check the originals.
TEST_F(SumsCommand, XxhsumChecksARestoredTree) {
    ToolRun r = Stowpak("backup -q week.bck src");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(Env::Default()->FileExists(dir / "week.bck.xxh128"));
    r = Stowpak("restore -q week.bck --to out");
    ASSERT_EQ(r.status, 0) << r.err;

    r = Shell(dir / "out", "xxhsum -c --strict ../week.bck.xxh128");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("sub/noise.bin: OK"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("back\\slash: OK"), std::string::npos) << r.out;
    r = Shell("/", "xxhsum -c --strict " + ShellQuote(dir / "week.bck.xxh128"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    WriteFile(Restored(dir / "out", "b c.txt"), "BEE");
    r = Shell(dir / "out", "xxhsum -c --strict ../week.bck.xxh128");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("b c.txt: FAILED"), std::string::npos) << r.out;
}

// One bit flipped inside stored data decodes all the same; test finds it
// through the checksum file, and says what it could not check without it.
TEST_F(SumsCommand, TestFindsAFlippedBit) {
    ASSERT_EQ(Stowpak("backup -q week.bck src").status, 0);
    ToolRun r = Stowpak("test week.bck");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("every file matches week.bck.xxh128"), std::string::npos) << r.out;

    FlipABitInStoredData();

    r = Stowpak("test week.bck");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(dir / "src/sub/noise.bin (volume 1): the stored data differs from its checksum"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 of 5 files differs from week.bck.xxh128"), std::string::npos) << r.err;

    ASSERT_EQ(::unlink((dir / "week.bck.xxh128").c_str()), 0);
    r = Stowpak("test week.bck");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("structure and decoding checked only (no week.bck.xxh128)"), std::string::npos) << r.out;
}

// The same flipped bit as restore and compare meet it: restore refuses
// the file (a copy restored before stays as it was), says so and goes on
// with the others; compare calls it damaged in the archive, whatever the
// copy on disk holds. --no-check leaves the checksum file alone; one that
// is another archive's is reported, and nothing is checked against it.
TEST_F(SumsCommand, RestoreAndCompareRefuseAFlippedBit) {
    ASSERT_EQ(Stowpak("backup -q week.bck src").status, 0);
    ASSERT_EQ(Stowpak("restore -q week.bck --to old").status, 0);
    FlipABitInStoredData();
    const std::string original = RandomData(100000, 1);

    ToolRun r = Stowpak("restore week.bck --to new");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "stowpak: " + Restored("new", "sub/noise.bin") +
                         ": the restored data differs from its checksum; not restored\n");
    EXPECT_EQ(r.out, "4 files restored; 1 refused (the data differs from its checksum)\n");
    EXPECT_EQ(FilesUnder(dir / "new").size(), 4u);
    EXPECT_FALSE(Env::Default()->FileExists(dir / Restored("new", "sub/noise.bin")));

    r = Stowpak("restore -q week.bck --to old --threads 2");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(ReadFile(dir / Restored("old", "sub/noise.bin")) == original);

    r = Stowpak("compare week.bck --to old");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out,
              "damaged in the archive: " + Restored("old", "sub/noise.bin") +
                  " (the stored data differs from its checksum)\n5 entries: 4 match, 1 damaged in the archive\n");
    r = Stowpak("compare week.bck --to old --no-check");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "differs: " + Restored("old", "sub/noise.bin") + " (contents)\n5 entries: 4 match, 1 differs\n");

    r = Stowpak("restore -q week.bck --to old --no-check");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(ReadFile(dir / Restored("old", "sub/noise.bin")) == original);

    ASSERT_EQ(Stowpak("backup -q other.bck src/sub").status, 0);
    ASSERT_EQ(Shell(dir.path(), "mv other.bck.xxh128 week.bck.xxh128").status, 0);
    r = Stowpak("restore -q week.bck --to foreign");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("stowpak: week.bck.xxh128 does not belong to this archive: line 1 names " +
                              (dir / "src/sub/noise.bin").substr(1) + " where entry 1 is ",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(FilesUnder(dir / "foreign").size(), 5u);
}

// Sums of an older archive never stay beside a new one: not after a
// backup that did not complete, and not with --no-sums.
TEST_F(SumsCommand, NoOldSumsBesideANewArchive) {
    WriteFile(dir / "week.bck.xxh128", "06b05ab6733a618578af5f94892f3950  old\n");
    ToolRun r = Stowpak("backup -q --no-sums week.bck src");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Env::Default()->FileExists(dir / "week.bck.xxh128"));
    // A backup that fails replaces nothing: no archive beside the sums,
    // nor a half-written checksum file under another name.
    std::filesystem::remove(dir / "week.bck");
    WriteFile(dir / "week.bck.xxh128", "06b05ab6733a618578af5f94892f3950  old\n");
    r = Stowpak("backup -q -y --volume-size 1 week.bck src");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(Env::Default()->FileExists(dir / "week.bck"));
    EXPECT_EQ(Shell(dir.path(), "ls -a | grep xxh128").out, "week.bck.xxh128\n");
    // Backing up the archive's own directory stores neither the archive
    // nor the sums it replaces (which would be reported as gone).
    WriteFile(dir / "week.bck.xxh128", "06b05ab6733a618578af5f94892f3950  old\n");
    r = Stowpak("backup -q week.bck .");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Stowpak("list week.bck").out.find("xxh128"), std::string::npos);
    // One that writes nothing leaves everything as it was.
    WriteFile(dir / "week.bck.xxh128", "kept\n");
    EXPECT_EQ(Stowpak("backup -q week.bck no-such-name").status, 2);
    EXPECT_EQ(ReadFile(dir / "week.bck.xxh128"), "kept\n");
}

TEST_F(SumsCommand, CompareWithARestoredTree) {
    ASSERT_EQ(Stowpak("backup -q week.bck src").status, 0);
    struct Case {
        const char* what;
        std::function<void(const std::string& target)> change;
        std::string line;  // "" when everything matches; NAME stands for the file's target
    };
    const std::vector<Case> cases = {
        {"all equal", [](const std::string&) {}, ""},
        {"contents, same size and time",
         [&](const std::string& t) {
             const std::int64_t time = MTime(Restored(t, "a.txt"));
             WriteFile(Restored(t, "a.txt"), std::string(4999, 'a') + "b");
             SetMTime(Restored(t, "a.txt"), time);
         },
         "differs: NAME (contents)"},
        {"size", [&](const std::string& t) { WriteFile(Restored(t, "a.txt"), "a"); }, "differs: NAME (size)"},
        {"time", [&](const std::string& t) { SetMTime(Restored(t, "a.txt"), 1000000000); }, "differs: NAME (time)"},
        {"deleted", [&](const std::string& t) { ::unlink(Restored(t, "a.txt").c_str()); }, "missing: NAME"},
        {"a directory",
         [&](const std::string& t) {
             ::unlink(Restored(t, "a.txt").c_str());
             ::mkdir(Restored(t, "a.txt").c_str(), 0755);
         },
         "not a regular file: NAME"},
        {"a link to an equal file",
         [&](const std::string& t) {
             ::rename(Restored(t, "a.txt").c_str(), (t + "/elsewhere").c_str());
             ::symlink((t + "/elsewhere").c_str(), Restored(t, "a.txt").c_str());
         },
         "not a regular file: NAME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = dir / ("out-" + std::to_string(&c - cases.data()));
        ASSERT_EQ(Stowpak("restore -q week.bck --to " + ShellQuote(target)).status, 0);
        c.change(target);
        ToolRun r = Stowpak("compare week.bck --to " + ShellQuote(target));
        EXPECT_EQ(r.status, c.line.empty() ? 0 : 1) << r.out << r.err;
        if (c.line.empty()) {
            EXPECT_EQ(r.out, "5 entries: 5 match\n");
        } else {
            std::string line = c.line;
            line.replace(line.find("NAME"), 4, Restored(target, "a.txt"));
            EXPECT_EQ(r.out.substr(0, r.out.find('\n')), line);
            EXPECT_NE(r.out.find("5 entries: 4 match, 1 "), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.err, "");
    }
}

// Targets as restore names them: below the working directory without
// --to, by file name with --flat, the stored names with --in-place; a
// member list selects as in restore.
TEST_F(SumsCommand, CompareFindsTheFilesWhereRestorePutsThem) {
    ASSERT_EQ(Stowpak("backup -q week.bck src").status, 0);
    Mkdir("here");
    ASSERT_EQ(Stowpak("restore -q ../week.bck", dir / "here").status, 0);
    EXPECT_EQ(Stowpak("compare ../week.bck", dir / "here").out, "5 entries: 5 match\n");
    ASSERT_EQ(Stowpak("restore -q week.bck --flat --to flat").status, 0);
    EXPECT_EQ(Stowpak("compare week.bck --flat --to flat").out, "5 entries: 5 match\n");
    EXPECT_EQ(Stowpak("compare week.bck --in-place").out, "5 entries: 5 match\n");

    ToolRun r = Stowpak("compare week.bck --to flat " + ShellQuote((dir / "src/sub").substr(1)) + " nothing/such");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "missing: flat/" + (dir / "src/sub/noise.bin").substr(1) + "\n1 entry: 1 missing\n");
    EXPECT_NE(r.err.find("nothing/such: Not found in archive"), std::string::npos) << r.err;
}

// A link below the target that leads elsewhere is never followed: the
// entry behind it is reported, not compared with what the link reaches.
TEST_F(SumsCommand, CompareFollowsNoLinkOutOfTheTarget) {
    ASSERT_EQ(Stowpak("backup -q week.bck src").status, 0);
    ASSERT_EQ(Stowpak("restore -q week.bck --to out").status, 0);
    const std::string sub = Restored(dir / "out", "sub");
    ASSERT_EQ(Shell(dir.path(), "rm -r " + ShellQuote(sub)).status, 0);
    ASSERT_EQ(::symlink((dir / "src/sub").c_str(), sub.c_str()), 0);  // the originals: they would match
    ToolRun r = Stowpak("compare week.bck --to out");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("not compared: out/" + (dir / "src/sub/noise.bin").substr(1) + " (an unsafe name"),
              std::string::npos)
        << r.out;
}

TEST_F(SumsCommand, CompareOfADamagedArchiveFails) {
    ASSERT_EQ(Stowpak("backup -q week.bck src").status, 0);
    const std::string archive = ReadFile(dir / "week.bck");
    WriteFile(dir / "cut.bck", archive.substr(0, archive.size() / 2));
    ToolRun r = Stowpak("compare cut.bck --in-place");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cut.bck"), std::string::npos) << r.err;
}

TEST_F(SumsCommand, VerifyComparesWithTheSources) {
    ToolRun r = Stowpak("backup --verify week.bck src");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("verify: 5 entries: 5 match\n"), std::string::npos) << r.out;
    // Over several volumes, all beside the first.
    r = Stowpak("backup --verify -y --volume-size 40K many.bck src");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(" 1 volume,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("verify: 5 entries: 5 match\n"), std::string::npos) << r.out;
}

}  // namespace
