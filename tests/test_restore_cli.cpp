// `stowpak restore`, `list`, `test`, `compress` and `decompress` as
// filters, and the tool's own conventions (messages, exit statuses), as a
// user meets them: the built tool on archives made here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "stowpak/env.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/terminal_session.h"
#include "support/tool_run.h"

using namespace stowpak;
using namespace stowpak::testing;
namespace fs = std::filesystem;

namespace {

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Env::Default()->FileExists(STOWPAK_TOOL)) << "the stowpak tool is not built: " << STOWPAK_TOOL;
        ArchiveBuilder()
            .Entry("/d/a.txt", "alpha", kStamp)
            .Entry("/d/sub/b.bin", big, -1, {40000})
            .End()
            .Save(dir / "a.bck");
    }

    ToolRun Stowpak(const std::string& args, const std::string& in = "") {
        return RunTool(STOWPAK_TOOL, in.empty() ? dir.path() : in, args);
    }

    bool Exists(const std::string& name) { return fs::exists(fs::symlink_status(dir / name)); }

    TempDir dir;
    std::string big = RandomData(70000);
};

TEST_F(CliTest, RestoreTargets) {
    // By default below the working directory, stored paths without their root.
    fs::create_directory(dir / "work");
    ToolRun r = Stowpak("restore ../a.bck --yes -v", dir / "work");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "d/a.txt\nd/sub/b.bin\n2 files restored; not checked (no ../a.bck.xxh128)\n");
    EXPECT_EQ(ReadFile(dir / "work/d/sub/b.bin"), big);
    EXPECT_EQ(MTime(dir / "work/d/a.txt"), 1000000000);

    // --to DIR, made with its parents; the mode's choices counted apart.
    r = Stowpak("restore a.bck --to out/deep --yes");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "out/deep/d/a.txt"), "alpha");
    r = Stowpak("restore a.bck --to out/deep --mode no-overwrite --yes");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 files restored; 2 passed over (2 by --mode); not checked (no a.bck.xxh128)\n");

    // --in-place: the stored names themselves.
    ArchiveBuilder().Entry(dir / "back/home.txt", "home", kStamp).End().Save(dir / "abs.bck");
    r = Stowpak("restore abs.bck --in-place -q");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "back/home.txt"), "home");

    // Targets that are wrong stop before anything is written.
    WriteFile(dir / "plain", "");
    struct Case {
        std::string args, err;
    } cases[] = {
        {"restore a.bck --to ''",
         "stowpak: --to: an empty directory name; restore below a directory, or use --in-place for the stored names\n"},
        {"restore a.bck --to plain", "stowpak: plain: Not a directory; nothing was restored\n"},
        {"restore a.bck --to plain/x", "stowpak: plain/x: the directory cannot be made; nothing was restored\n"},
        {"restore a.bck --in-place --to x", "stowpak: --to excludes --in-place (see 'stowpak restore --help')\n"},
        {"restore plain --to x", "stowpak: plain: not a stowpak archive (the file is empty)\n"},
        {"restore none.bck", "stowpak: Cannot open file none.bck: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        r = Stowpak(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
    EXPECT_FALSE(Exists("x"));
    EXPECT_FALSE(Exists("d"));
}

// MEMBER selection, --flat with two files of one name, and a name that
// would lead out of the target.
TEST_F(CliTest, MembersFlatAndUnsafeNames) {
    ArchiveBuilder()
        .Entry("/p/one/same.txt", "one", kStamp)
        .Entry("/p/two/same.txt", "two", kStamp)
        .Entry("/p/two/other.txt", "other", kStamp)
        .Entry("/p/../../evil.txt", "evil", kStamp)
        .End()
        .Save(dir / "f.bck");

    ToolRun r = Stowpak("restore f.bck --to m p/two '*/one/*.txt' /p/nothere");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "3 files restored; 1 passed over (1 not among the members named); not checked (no f.bck.xxh128)\n");
    EXPECT_EQ(r.err, "stowpak: /p/nothere: Not found in archive\n");
    EXPECT_EQ(ReadFile(dir / "m/p/two/other.txt"), "other");
    EXPECT_EQ(ReadFile(dir / "m/p/one/same.txt"), "one");

    r = Stowpak("restore f.bck --to all");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "3 files restored; 1 passed over (1 unsafe name); not checked (no f.bck.xxh128)\n");
    EXPECT_NE(r.err.find("stowpak: all/p/../../evil.txt: an unsafe name"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists("evil.txt"));

    r = Stowpak("restore f.bck --to flat --flat -v");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "flat/same.txt\nflat/other.txt\nflat/evil.txt\n"
              "3 files restored; 1 passed over (1 name already restored in this run (--flat)); not checked (no "
              "f.bck.xxh128)\n");
    EXPECT_EQ(r.err,
              "stowpak: /p/two/same.txt: not restored; an entry of the same file name was restored as flat/same.txt "
              "already (--flat)\n"
              "stowpak: 1 entry was not restored: 1 name already restored in this run (--flat)\n");
    EXPECT_EQ(ReadFile(dir / "flat/same.txt"), "one") << "the first one stays";
}

TEST_F(CliTest, VolumesAndFailures) {
    // Volumes beside the first are read without a question, as list and
    // test read them: no --yes, no terminal needed.
    ToolRun beside = Stowpak("restore a.bck --to beside");
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(beside.err, "");
    EXPECT_EQ(beside.out, "2 files restored; not checked (no a.bck.xxh128)\n");
    EXPECT_EQ(ReadFile(dir / "beside/d/sub/b.bin"), big);

    fs::rename(dir / "a.002", dir / "elsewhere");
    struct Case {
        std::string args, err;
    } cases[] = {
        // The entry whose rest is in volume 2 is not written, nor counted.
        {"restore a.bck --to out",
         "stowpak: volume 2 (a.002) is not there, and there is no terminal to ask for it on\n"
         "stowpak: restore cancelled after 1 file restored; out/d/sub/b.bin was broken off and not written\n"},
        {"restore a.bck --to out --yes",
         "stowpak: volume 2 (a.002) is not there; the restore stopped after 1 file restored; "
         "out/d/sub/b.bin was broken off and not written\n"},
        {"restore a.bck --to out --mode sometimes",
         "stowpak: --mode: sometimes not in {all,existing,existing-newer,newer,no-overwrite}"},
    };
    for (const Case& c : cases) {
        ToolRun r = Stowpak(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.args << ": " << r.err;
        EXPECT_EQ(FilesUnder(dir / "out"), std::set<std::string>{"d/a.txt"}) << c.args;
    }
}

// Only a volume that is not there is asked for, and only what is typed
// after the question appears answers it: the second of two Enters pressed
// at volume 2's question does not answer volume 3's.
TEST_F(CliTest, OnlyAMissingVolumeIsAskedForAndTypedAheadIsDiscarded) {
    const std::string data = RandomData(100000, 5);
    ArchiveBuilder().Entry("/d/span", data, kStamp, {30000, 60000}).End().Save(dir / "t.bck");
    fs::create_directory(dir / "away");
    for (const char* v : {"t.002", "t.003"}) fs::rename(dir / v, dir / ("away/" + std::string(v)));

    TerminalSession t(STOWPAK_TOOL, dir.path(), "restore t.bck --to tout");
    auto question = [](int volume) {
        return "stowpak: volume " + std::to_string(volume) + " is needed: put t.00" + std::to_string(volume) +
               " in place and press Enter (n to cancel): ";
    };
    ASSERT_TRUE(t.WaitFor(question(2))) << t.Screen();
    fs::rename(dir / "away/t.002", dir / "t.002");
    t.Type("\n\n");
    const std::size_t from = t.Screen().size();
    ASSERT_TRUE(t.WaitFor(question(3), from)) << t.Screen();
    t.Settle(1.0);
    const std::size_t asked = t.Screen().find(question(3), from);
    EXPECT_EQ(t.Screen().find(question(3), asked + 1), std::string::npos) << "asked again:\n" << t.Screen();
    fs::rename(dir / "away/t.003", dir / "t.003");
    t.Type("\n");
    EXPECT_EQ(t.Finish(), 0) << t.Screen();
    EXPECT_NE(t.Screen().find("1 file restored"), std::string::npos) << t.Screen();
    EXPECT_TRUE(ReadFile(dir / "tout/d/span") == data);
}

TEST_F(CliTest, ListNamesEscapedLongAndRaw) {
    const std::int32_t may14 = 0x2AAE63C0;  // 2001-05-14 12:30:00
    ArchiveBuilder()
        .Entry("/d/new\nline", "x", may14)
        .Entry("/d/back\\slash\ttab\x1b[2J", "yy", -1)
        .Entry("/d/plain", big, may14, {1000})
        .End()
        .Save(dir / "n.bck");
    ToolRun r = Stowpak("list n.bck");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "/d/new\\nline\n/d/back\\\\slash\\ttab\\033[2J\n/d/plain\n");

    r = Stowpak("list --null n.bck");
    EXPECT_EQ(r.out, std::string("/d/new\nline\0/d/back\\slash\ttab\x1b[2J\0/d/plain\0", 43));

    r = Stowpak("list -l n.bck");
    EXPECT_EQ(r.out,
              "        size  stored time          volume  name\n"
              "           1  2001-05-14 12:30:00       1  /d/new\\nline\n"
              "           2  -                         1  /d/back\\\\slash\\ttab\\033[2J\n"
              "       70000  2001-05-14 12:30:00       1  /d/plain\n"
              "       70003  3 files in 2 volumes\n");

    // An archive cut off where its end marker belongs lists what a restore
    // restores, then says where it stops.
    ArchiveBuilder().Entry("/d/a", "a", kStamp).Entry("/d/b", "b", kStamp).Save(dir / "cut.bck");
    r = Stowpak("list cut.bck");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "/d/a\n/d/b\n");
    const std::string cutShort = "stowpak: Stream read error in volume 1 (cut.bck) at offset " +
                                 std::to_string(ReadFile(dir / "cut.bck").size()) +
                                 ", record 3\n"
                                 "stowpak: the archive is cut short (an interrupted or cancelled backup); "
                                 "'stowpak restore --salvage' keeps what it holds of its last entry\n";
    EXPECT_EQ(r.err, cutShort);
    r = Stowpak("test cut.bck");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, cutShort);

    // Nothing on standard output before the header has been read.
    WriteFile(dir / "junk", "\xff\xff\xff\x7f");
    r = Stowpak("list -l junk");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "stowpak: junk: not a stowpak archive (title length 2147483647 is longer than the file)\n");
}

TEST_F(CliTest, TestCommand) {
    ToolRun r = Stowpak("test a.bck");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "OK: 2 files, 70005 bytes, 2 volumes; structure and decoding checked only (no a.bck.xxh128)\n");

    ArchiveBuilder().Entry("/d/x\ny", RandomData(50000), kStamp, {20000}).End().Save(dir / "b.bck");
    std::string v2 = ReadFile(dir / "b.002");
    v2.resize(v2.size() - 10);  // the segment claims more than the volume holds
    WriteFile(dir / "b.002", v2);
    r = Stowpak("test b.bck");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "stowpak: Stream read error in volume 2 (b.002) at offset 0, record 2 (/d/x\\ny)\n"
              "stowpak: the archive is cut short (an interrupted or cancelled backup); "
              "'stowpak restore --salvage' keeps what it holds of its last entry\n");

    // Damage inside an archive that is all there is no cut: no word of salvage.
    ArchiveBuilder()
        .Text("/d/z")
        .Int(kStamp)
        .Raw(std::string("ECS\0", 4))
        .Int(5)
        .Int(1)
        .Raw("\x80")
        .End()
        .Save(dir / "d.bck");
    r = Stowpak("test d.bck");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Damaged archive: block length 1"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("cut short"), std::string::npos) << r.err;

    r = Stowpak("test --help");
    EXPECT_NE(r.out.find("The format itself has no checksums"), std::string::npos) << r.out;
}

// Every message begins with "stowpak: "; every command has the same exit
// statuses and says so in its help.
TEST_F(CliTest, MessagesAndExitStatuses) {
    WriteFile(dir / "empty.bck", "");
    struct Case {
        const char* args;
        int status;
        std::string out, err;  // expected beginnings
    } cases[] = {
        {"title a.bck", 0, "test\n", ""},
        {"title missing.bck", 2, "", "stowpak: Cannot open file missing.bck: No such file or directory\n"},
        {"title empty.bck", 2, "", "stowpak: empty.bck: not a stowpak archive (the file is empty)\n"},
        {"--version", 0, "stowpak 1.30", ""},
        {"", 2, "", "stowpak: no command given (see 'stowpak --help')\n"},
        {"restor a.bck", 2, "",
         "stowpak: 'restor' is not a stowpak command; did you mean 'restore'? (see 'stowpak --help')\n"},
        {"title", 2, "", "stowpak: ARCHIVE is required (see 'stowpak title --help')\n"},
        {"list a.bck --frob", 2, "",
         "stowpak: The following argument was not expected: --frob (see 'stowpak list --help')\n"},
    };
    for (const Case& c : cases) {
        ToolRun r = Stowpak(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << c.args << "\n" << r.out;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.args << "\n" << r.err;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "") << c.args;
        }
    }
    for (const char* command : {"", "backup ", "restore ", "list ", "test ", "title ", "compress ", "decompress "}) {
        ToolRun r = Stowpak(std::string(command) + "--help");
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(
            r.out.find(
                "Exit status: 0 done; 1 done, but something was left out (files not stored, entries passed over,\n"
                "members not found); 2 failed, cancelled, or a usage error."),
            std::string::npos)
            << command << r.out;
    }

    // compress writes no binary data to a terminal unless told to.
    if (!TerminalAvailable()) GTEST_SKIP() << "script(1) is not installed";
    auto onTerminal = [&](const std::string& args) { return RunToolOnTerminal(STOWPAK_TOOL, dir.path(), args); };
    ToolRun r = onTerminal("compress");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("stowpak: compressed data is not written to a terminal"), std::string::npos) << r.out;
    EXPECT_EQ(onTerminal("compress -f").status, 0);
    // Nor does decompress wait for one typed: the redirection was forgotten.
    r = onTerminal("decompress");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("stowpak: compressed data is not read from a terminal"), std::string::npos) << r.out;
}

// compress and decompress as filters: through pipes (which they widen) and
// files, one thread or several, the same compressed bytes and the input back.
TEST_F(CliTest, CodecCommandsAsFilters) {
    const std::string input = RandomData(50000) + std::string(60000, 'x') + big + "tail";
    WriteFile(dir / "in.bin", input);
    const std::string tool = ShellQuote(STOWPAK_TOOL);
    // (The redirections a run adds after args apply to its last command: a
    // file written by a command of its own stands in a subshell.)
    ToolRun one = RunTool(STOWPAK_TOOL, dir.path(), "compress --threads 1", "<in.bin");
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_GT(one.out.size(), 4u);
    for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(threads);
        const std::string t = std::string(" --threads ") + threads;
        ToolRun r = RunTool(STOWPAK_TOOL, dir.path(), "compress" + t,
                            "<in.bin | cat | " + tool + " decompress" + t + " | cat >out.bin && (cat in.bin | " + tool +
                                " compress" + t + " >piped.stp)");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ReadFile(dir / "out.bin") == input);
        EXPECT_TRUE(ReadFile(dir / "piped.stp") == one.out);
    }
    // Cut where its second chunk begins, the stream is written out as far
    // as it goes, and fails.
    const std::string& stream = one.out;
    std::uint32_t first = 0;
    std::memcpy(&first, stream.data(), 4);
    WriteFile(dir / "cut.stp", stream.substr(0, 4 + first));
    ToolRun cut = RunTool(STOWPAK_TOOL, dir.path(), "decompress", "<cut.stp");
    EXPECT_EQ(cut.status, 2);
    EXPECT_EQ(cut.err, "stowpak: the input ends before its end mark\n");
    EXPECT_TRUE(cut.out == input.substr(0, 32773)) << cut.out.size() << " bytes written";
}

}  // namespace
