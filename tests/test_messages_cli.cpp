// Small things a person meets at the command line: a mistyped command, an
// archive that cannot be a file, quiet dry runs, and the hints that point
// at the option meant.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "stowpak/env.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

using namespace stowpak;
using namespace stowpak::testing;

namespace {

// Each test gets a fresh fixture, so the files made here start out the same every time. A failed
// ASSERT in SetUp keeps the test body from running, so a tool that isn't built shows up as one
// clear message.
class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Env::Default()->FileExists(STOWPAK_TOOL)) << "the stowpak tool is not built: " << STOWPAK_TOOL;
        ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
        WriteFile(dir / "src/a.txt", "a");
        WriteFile(dir / "src/b.txt", "bb");
    }

    ToolRun Stowpak(const std::string& args) { return RunTool(STOWPAK_TOOL, dir.path(), args); }

    TempDir dir;
};

TEST_F(Messages, ExactOutput) {
    // The restore and compare cases below read this archive, so it has to exist before the table
    // runs. The out directory stays empty, which is why compare finds none of the files there.
    ASSERT_EQ(Stowpak("backup a.bck src -q").status, 0);
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    const std::string src = dir / "src/";
    struct Case {
        std::string args;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {"restor a.bck", 2, "",
         "stowpak: 'restor' is not a stowpak command; did you mean 'restore'? (see 'stowpak --help')\n"},
        {"tset a.bck", 2, "",
         "stowpak: 'tset' is not a stowpak command; did you mean 'test'? (see 'stowpak --help')\n"},
        {"comp a.bck", 2, "", "stowpak: 'comp' is not a stowpak command (see 'stowpak --help')\n"},
        {"frobnicate", 2, "", "stowpak: 'frobnicate' is not a stowpak command (see 'stowpak --help')\n"},
        {"backup - src", 2, "", "stowpak: -: the archive must be a file; volumes need seeking\n"},
        {"backup n.bck src -n -q", 0, src + "a.txt\n" + src + "b.txt\n", ""},
        {"restore a.bck src/a.txt --to out -q", 1, "",
         "stowpak: src/a.txt: Not found in archive; stored names are absolute: try " + dir / "src/a.txt" + "\n"},
        {"compare a.bck --to out", 1, "",
         "stowpak: none of the files is there below out; --in-place compares the entries with the files of their "
         "stored names\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun r = Stowpak(c.args);
        // An empty expected text is found at position 0 in any output, so for the dry run only the
        // exact comparison below proves that stderr stays silent.
        EXPECT_EQ(r.status, c.status);
        // restore and compare print their totals besides.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // rfind with position 0 tests for a prefix. "restor a.bck" does not begin with "restore",
        // nor "comp a.bck" with "compare", so the mistyped commands still get the exact check.
        if (c.args.rfind("compare", 0) != 0 && c.args.rfind("restore", 0) != 0) {
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, c.out);
        }
    }
    // The dry run listed both files and exited with 0, yet must leave no archive behind.
    EXPECT_FALSE(Env::Default()->FileExists(dir / "n.bck"));

    // compare's help closes with one paragraph on exit statuses, its own.
    ToolRun help = Stowpak("compare --help");
    EXPECT_EQ(help.status, 0);
    std::size_t paragraphs = 0;
    // The step past each match keeps find from returning the same position forever.
    for (std::size_t p = 0; (p = help.out.find("Exit status", p)) != std::string::npos; ++p) ++paragraphs;
    EXPECT_EQ(paragraphs, 1u) << help.out;
}

}  // namespace
