// `stowpak backup`, run as a user runs it: the built tool, its exit status,
// what it prints where, and the archive it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/format.h"
#include "stowpak/env.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/terminal_session.h"
#include "support/tool_run.h"

using namespace stowpak;
using namespace stowpak::testing;

namespace {

std::vector<std::string> Lines(const std::string& text, char end = '\n') {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t p; (p = text.find(end, start)) != std::string::npos; start = p + 1)
        lines.push_back(text.substr(start, p - start));
    return lines;
}

class BackupCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Env::Default()->FileExists(STOWPAK_TOOL)) << "the stowpak tool is not built: " << STOWPAK_TOOL;
        Mkdir("src");
        WriteFile(dir / "src/a.txt", std::string(5000, 'a'));
        WriteFile(dir / "src/b.txt", "bee");
        WriteFile(dir / "src/c.bin", std::string(100000, 'c'));
    }

    void Mkdir(const std::string& name) { ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0) << name; }

    ToolRun Stowpak(const std::string& args, const std::string& redirect = "</dev/null") {
        return RunTool(STOWPAK_TOOL, dir.path(), args, redirect);
    }

    // The stored names of an archive, as `list --null` gives them raw.
    std::vector<std::string> Stored(const std::string& archive) {
        ToolRun r = Stowpak("list --null " + archive);
        EXPECT_EQ(r.status, 0) << r.err;
        return Lines(r.out, '\0');
    }

    ArchiveHeader Header(const std::string& name) {
        auto s = Env::Default()->OpenRead(dir / name);
        return ReadArchiveHeader(*s);
    }

    TempDir dir;
};

// A tree with nested folders, links and things that are no files: stored
// depth first in byte order, links to files as their content, the rest
// named by -v.
TEST_F(BackupCommand, DirectoryTreesWhole) {
    Mkdir("src/Sub");
    Mkdir("src/Sub/deeper");
    Mkdir("src/empty");
    WriteFile(dir / "src/Sub/x.txt", "x");
    WriteFile(dir / "src/Sub/deeper/y.txt", "y");
    WriteFile(dir / "src/a b.txt", "space");
    ASSERT_EQ(::symlink("b.txt", (dir / "src/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("Sub", (dir / "src/linkdir").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (dir / "src/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "src/fifo").c_str(), 0644), 0);

    ToolRun r = Stowpak("backup t.bck src -v");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string s = dir / "src/";
    const std::vector<std::string> order = {
        s + "Sub/deeper/y.txt", s + "Sub/x.txt", s + "a b.txt", s + "a.txt", s + "b.txt", s + "c.bin", s + "link.txt"};
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), order.size() + 1) << r.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), order);
    EXPECT_EQ(lines.back().rfind(dir / "t.bck: 7 files stored, 102.6 KiB in ", 0), 0u) << lines.back();
    EXPECT_EQ(Stored("t.bck"), order);
    for (const char* note :
         {"src/empty: an empty directory; an archive holds files only, so it is not stored",
          "src/linkdir: a symbolic link to a directory; not followed", "src/fifo: not a regular file; passed over",
          "src/dangling: a symbolic link to no regular file; passed over"}) {
        EXPECT_NE(r.err.find(note), std::string::npos) << note << "\n" << r.err;
    }

    // The link is stored as the file's content under its own name.
    TempDir out;
    ASSERT_EQ(RunTool(STOWPAK_TOOL, out.path(), "restore " + ShellQuote(dir / "t.bck") + " -q").status, 0);
    EXPECT_EQ(ReadFile(out / (dir.path().substr(1) + "/src/link.txt")), "bee");

    // Without -v nothing but the totals; a pattern stays one directory.
    r = Stowpak("backup p.bck 'src/*' -q");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(Stored("p.bck"),
              (std::vector<std::string>{s + "a b.txt", s + "a.txt", s + "b.txt", s + "c.bin", s + "link.txt"}));
}

// Names from find -print0, a newline inside one, and exclusions by last
// component and by path; a file whose name holds a wildcard is itself alone.
TEST_F(BackupCommand, NamesFromAFileAndExclusions) {
    Mkdir("src/build");
    WriteFile(dir / "src/build/out.o", "o");
    WriteFile(dir / "src/main.o", "o");
    WriteFile(dir / "src/new\nline", "nl");
    WriteFile(dir / "src/a?txt", "q");  // as a pattern it would match a.txt too

    ToolRun r = RunTool(STOWPAK_TOOL, dir.path(), "backup n.bck -T - --null -q", "", "find src -type f -print0 |");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> stored = Stored("n.bck");
    std::sort(stored.begin(), stored.end());
    const std::string s = dir / "src/";
    EXPECT_EQ(stored, (std::vector<std::string>{s + "a.txt", s + "a?txt", s + "b.txt", s + "build/out.o", s + "c.bin",
                                                s + "main.o", s + "new\nline"}));

    WriteFile(dir / "names", "src/b.txt\n\nsrc/build\n");
    r = Stowpak("backup x.bck src -T names --exclude '*.o' --exclude src/c.bin --exclude 'src/new*' -q");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Stored("x.bck"), (std::vector<std::string>{s + "a.txt", s + "a?txt", s + "b.txt"}))
        << "each file once, excluded ones never";
    r = Stowpak("backup x.bck src --exclude src/build/ --exclude 'src/?.*' -q");
    EXPECT_EQ(Stored("x.bck"), (std::vector<std::string>{s + "a?txt", s + "main.o", s + "new\nline"}));
}

// A name that matches nothing stops the backup before anything is written.
TEST_F(BackupCommand, NoMatchLeavesTheOldArchiveUntouched) {
    ASSERT_EQ(Stowpak("backup keep.bck src -q").status, 0);
    const std::string before = ReadFile(dir / "keep.bck");
    ToolRun r = Stowpak("backup keep.bck src/a.txt src/typo.txt 'src/*.doc' -q");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "stowpak: src/typo.txt: No such file or directory\n"
              "stowpak: src/*.doc: No such file or directory\n"
              "stowpak: nothing was written; " +
                  (dir / "keep.bck") + " is unchanged\n");
    EXPECT_EQ(ReadFile(dir / "keep.bck"), before);

    // In an incremental backup a pattern whose files did not change matches.
    if (Env::Default()->FileGetAttr(dir / "src/a.txt") & faArchive) GTEST_SKIP() << "no user extended attributes here";
    r = Stowpak("backup inc.bck 'src/*.txt' --incremental -q");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Header("inc.bck").FileCount, 0) << "the names go to the component, which selects none";
    EXPECT_EQ(Stored("inc.bck"), std::vector<std::string>{});
}

// A file that cannot be read is reported and left out; the rest is stored.
TEST_F(BackupCommand, UnreadableFileLeftOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as nobody";
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    Mkdir("src/locked");
    WriteFile(dir / "src/locked/x", "x");
    ASSERT_EQ(::chmod((dir / "src/locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod((dir / "src/b.txt").c_str(), 0), 0);

    ToolRun r = RunTool(STOWPAK_TOOL, dir.path(), "backup u.bck src -q", "</dev/null",
                        "setpriv --reuid=nobody --regid=nogroup --clear-groups");
    EXPECT_EQ(r.status, 1) << r.err;
    // Not the owner of what it stores, nobody may not mark it either.
    EXPECT_EQ(r.err, "stowpak: " + (dir / "src/b.txt") + ": Permission denied; not stored\n" +
                         "stowpak: " + (dir / "src/locked") + ": Permission denied; not stored\n" +
                         "stowpak: 2 files could not be marked as backed up; the next --incremental stores them again\n"
                         "stowpak: 2 names could not be stored (see above)\n");
    EXPECT_EQ(Stored("u.bck"), (std::vector<std::string>{dir / "src/a.txt", dir / "src/c.bin"}));
}

// The README's scheme: a full backup marks what it stored; each
// incremental, into an archive of its own, stores what changed since.
TEST_F(BackupCommand, FullThenIncrementalArchives) {
    ToolRun r = Stowpak("backup copy.bck src --keep-archive-bit --dry-run");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir / "src/a.txt\n" + dir / "src/b.txt\n" + dir / "src/c.bin\n" +
                         "3 files, 102.5 KiB would be stored in " + (dir / "copy.bck") +
                         " (dry run: nothing written)\n");
    EXPECT_FALSE(Env::Default()->FileExists(dir / "copy.bck"));
    ASSERT_EQ(Stowpak("backup copy.bck src --keep-archive-bit -q").status, 0);
    EXPECT_NE(Stowpak("backup inc.bck src --incremental --dry-run").out.find("\n3 files, "), std::string::npos)
        << "neither the dry run nor the copy marked anything";

    ASSERT_EQ(Stowpak("backup full.bck src -q").status, 0);
    if (Env::Default()->FileGetAttr(dir / "src/a.txt") & faArchive) GTEST_SKIP() << "no user extended attributes here";
    WriteFile(dir / "src/b.txt", "bee, changed");
    WriteFile(dir / "src/d.txt", "new");
    r = Stowpak("backup mon.bck src --incremental -v");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Stored("mon.bck"), (std::vector<std::string>{dir / "src/b.txt", dir / "src/d.txt"}));
    EXPECT_EQ(r.out.rfind(dir / "src/b.txt\n" + dir / "src/d.txt\n", 0), 0u) << r.out;
    EXPECT_EQ(Stored("full.bck").size(), 3u) << "the full archive stays as it was";
    ASSERT_EQ(Stowpak("backup tue.bck src --incremental -q").status, 0);
    EXPECT_EQ(Stored("tue.bck"), std::vector<std::string>{});
}

TEST_F(BackupCommand, UsageErrorsAndFailures) {
    WriteFile(dir / "a.bck", "old");
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"backup a.bck src/a.txt --volume-size 12x", 2, "stowpak: --volume-size 12x: unknown unit"},
        {"backup a.bck src/a.txt --volume-size -5", 2, "stowpak: --volume-size -5: a number of bytes is expected"},
        {"backup a.bck src/a.txt --volume-size 2G", 2, "stowpak: --volume-size 2G: at most 2147483647"},
        {"backup a.bck src/a.txt --clear-archive-bit --keep-archive-bit", 2, "stowpak: --keep-archive-bit excludes"},
        {"backup a.bck", 2, "stowpak: no names to back up"},
        {"backup a.bck -T missing", 2, "stowpak: -T missing: No such file or directory"},
        {"backup a.bck src --bogus", 2,
         "stowpak: The following argument was not expected: --bogus (see 'stowpak backup --help')"},
        {"backup no/such/dir/a.bck src/a.txt", 2,
         "stowpak: Cannot write to archive: Cannot create file " + (dir / "no/such/dir/a.bck") +
             ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun r = Stowpak(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ReadFile(dir / "a.bck"), "old");
    ToolRun help = Stowpak("backup --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status: 0 done; 1 done, but something was left out"), std::string::npos) << help.out;
}

TEST_F(BackupCommand, VolumesAndTheNextVolumeQuestion) {
    // Bytes the codec cannot shrink: seven stored chunks of 32778 bytes.
    WriteFile(dir / "src/r.bin", RandomData(200000, 7));

    // Without --yes and without a terminal to ask on, the backup stops.
    ToolRun r = Stowpak("backup vol.bck src/r.bin --volume-size 64k");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("volume 2 (" + (dir / "vol.002") + ") is needed, but there is no terminal"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("incomplete"), std::string::npos) << r.err;
    EXPECT_FALSE(Env::Default()->FileExists(dir / "vol.002"));

    r = Stowpak("backup vol.bck src/r.bin --volume-size 64K --yes --listing");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("4 volumes"), std::string::npos) << r.out;
    for (const char* v : {"vol.002", "vol.003", "vol.004", "FILE001.ID", "FILE004.ID"})
        EXPECT_TRUE(Env::Default()->FileExists(dir / v)) << v;

    // A volume size that no chunk fits into would ask forever: --yes stops
    // after the first volume that took nothing.
    r = Stowpak("backup tiny.bck src/r.bin --volume-size 50 --yes");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("volume 2 received no data"), std::string::npos) << r.err;

    // On a terminal, each answer typed once its question shows (what was
    // typed before it is thrown away): Enter goes on, an answer that is
    // neither OK nor cancel asks again, "n" cancels.
    TerminalSession t(STOWPAK_TOOL, dir.path(), "backup v.bck src/r.bin --volume-size 40000");
    ASSERT_TRUE(t.WaitFor("stowpak: volume 2 will be written to " + (dir / "v.002") +
                          ": insert its medium and press Enter (n to cancel): "))
        << t.Screen();
    t.Type("\n");
    ASSERT_TRUE(t.WaitFor("stowpak: volume 3 will be written to ")) << t.Screen();
    t.Type("maybe\n");
    ASSERT_TRUE(t.WaitFor("stowpak: please answer y (or Enter) to go on, or n to cancel: ")) << t.Screen();
    t.Type("n\n");
    EXPECT_EQ(t.Finish(), 2) << t.Screen();
    const std::string& screen = t.Screen();
    EXPECT_NE(screen.find("100%"), std::string::npos) << screen;
    EXPECT_NE(screen.find("backup cancelled"), std::string::npos) << screen;
    EXPECT_TRUE(Env::Default()->FileExists(dir / "v.002"));
    EXPECT_FALSE(Env::Default()->FileExists(dir / "v.003"));
}

}  // namespace
