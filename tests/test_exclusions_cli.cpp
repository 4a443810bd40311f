// What `stowpak backup` leaves out beyond --exclude: patterns read from a
// file, cache directories by their tag, directories holding a marker, and
// file systems mounted below a directory named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

#include "stowpak/env.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

using namespace stowpak;
using namespace stowpak::testing;

namespace {

const char kSignature[] = "Signature: 8a477f597d28d172789f06886806bc55";

std::vector<std::string> Lines(const std::string& text, char end) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t p; (p = text.find(end, start)) != std::string::npos; start = p + 1)
        lines.push_back(text.substr(start, p - start));
    return lines;
}

class Exclusions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Env::Default()->FileExists(STOWPAK_TOOL)) << "the stowpak tool is not built: " << STOWPAK_TOOL;
        for (const char* d : {"src", "src/cache", "src/fake", "src/keep", "src/keep/deep", "src/obj"}) Mkdir(d);
        WriteFile(dir / "src/a.txt", "a");
        WriteFile(dir / "src/a.o", "o");
        WriteFile(dir / "src/#odd", "hash");
        WriteFile(dir / "src/cache/CACHEDIR.TAG", std::string(kSignature) + "\n# made by a tool\n");
        WriteFile(dir / "src/cache/blob", "cached");
        // A tag without the signature marks nothing.
        WriteFile(dir / "src/fake/CACHEDIR.TAG", "Signature: not the one\n");
        WriteFile(dir / "src/fake/f", "f");
        WriteFile(dir / "src/keep/deep/.nobackup", "");
        WriteFile(dir / "src/keep/deep/secret", "s");
        WriteFile(dir / "src/keep/k", "k");
        WriteFile(dir / "src/obj/x.bin", "x");
    }

    void Mkdir(const std::string& name) { ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0) << name; }

    ToolRun Stowpak(const std::string& args, const std::string& prefix = "") {
        return RunTool(STOWPAK_TOOL, dir.path(), args, "</dev/null", prefix);
    }

    // The stored names below src/, as `list --null` gives them raw.
    std::vector<std::string> Stored(const std::string& archive) {
        ToolRun r = Stowpak("list --null " + archive);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> names;
        for (const std::string& n : Lines(r.out, '\0')) names.push_back(n.substr((dir / "src/").size()));
        return names;
    }

    TempDir dir;
};

// Each option alone and all together, against the same tree: the patterns
// of -X are --exclude's own (by last component and by path), a comment
// line is none, and a tagged directory goes with all below it.
TEST_F(Exclusions, EachWayOfLeavingOut) {
    WriteFile(dir / "patterns", "# objects\r\n*.o\r\n\r\nsrc/obj\r\n?odd\r\n");
    struct Case {
        std::string options;
        std::vector<std::string> stored;
    };
    const Case cases[] = {
        {"",
         {"#odd", "a.o", "a.txt", "cache/CACHEDIR.TAG", "cache/blob", "fake/CACHEDIR.TAG", "fake/f",
          "keep/deep/.nobackup", "keep/deep/secret", "keep/k", "obj/x.bin"}},
        {"-X patterns",
         {"a.txt", "cache/CACHEDIR.TAG", "cache/blob", "fake/CACHEDIR.TAG", "fake/f", "keep/deep/.nobackup",
          "keep/deep/secret", "keep/k"}},
        {"--exclude-caches",
         {"#odd", "a.o", "a.txt", "fake/CACHEDIR.TAG", "fake/f", "keep/deep/.nobackup", "keep/deep/secret", "keep/k",
          "obj/x.bin"}},
        {"--exclude-if-present .nobackup",
         {"#odd", "a.o", "a.txt", "cache/CACHEDIR.TAG", "cache/blob", "fake/CACHEDIR.TAG", "fake/f", "keep/k",
          "obj/x.bin"}},
        {"--exclude-from=patterns --exclude-caches --exclude-if-present .nobackup --exclude-if-present f "
         "--exclude '*.txt'",
         {"keep/k"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ToolRun r = Stowpak("backup t.bck src -q " + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(Stored("t.bck"), c.stored);
    }

    // -v says why each directory was left out; a tagged directory named on
    // the command line is left out too.
    ToolRun r = Stowpak("backup t.bck src src/cache -v --exclude-caches --exclude-if-present .nobackup");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& note :
         {"stowpak: " + (dir / "src/cache") + ": a cache directory (CACHEDIR.TAG); not stored (--exclude-caches)\n",
          "stowpak: " + (dir / "src/keep/deep") + ": holds .nobackup; not stored (--exclude-if-present)\n"}) {
        EXPECT_NE(r.err.find(note), std::string::npos) << note << r.err;
    }
    EXPECT_EQ(r.out.find("cache/blob"), std::string::npos) << r.out;
}

TEST_F(Exclusions, UsageErrors) {
    WriteFile(dir / "old.bck", "");
    struct Case {
        std::string args;
        std::string err;
    };
    const Case cases[] = {
        {"backup old.bck src -X missing", "stowpak: -X missing: No such file or directory\n"},
        {"backup old.bck src -X src", "stowpak: -X src: Is a directory\n"},
        {"backup old.bck src --exclude-if-present a/b",
         "stowpak: --exclude-if-present a/b: the name of a file is expected, without '/'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun r = Stowpak(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadFile(dir / "old.bck"), "") << "nothing written";
    }
}

// A file system mounted below the directory named (a tmpfs, in a mount
// namespace of the test's own) is passed over, its mount point said so by
// -v; the directory named is walked whatever file system it is on.
TEST_F(Exclusions, OneFileSystem) {
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespace to mount a file system in";
    Mkdir("src/mnt");
    const std::string mount =
        "unshare -rm sh -c 'mount -t tmpfs none src/mnt && echo m > src/mnt/on-tmpfs && exec \"$0\" \"$@\"' ";
    ToolRun r = Stowpak("backup t.bck src -q", mount);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> stored = Stored("t.bck");
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "mnt/on-tmpfs"), 1) << "stored without the option";
    r = Stowpak("backup t.bck src -v --one-file-system", mount);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("stowpak: " + (dir / "src/mnt") +
                         ": on another file system; not descended into (--one-file-system)\n"),
              std::string::npos)
        << r.err;
    stored = Stored("t.bck");
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "mnt/on-tmpfs"), 0);
    EXPECT_EQ(stored.size(), 11u);
    r = Stowpak("backup t.bck src/mnt -q --one-file-system", mount);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Stored("t.bck"), std::vector<std::string>{"mnt/on-tmpfs"});
}

}  // namespace
