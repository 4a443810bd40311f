// The tree walk behind `stowpak backup DIR` and the whole-entry walk behind
// `stowpak list`, on the library's own Env.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "archive/tree_walk.h"
#include "stowpak/names_and_times.h"
#include "support/temp_dir.h"

using namespace stowpak;
using namespace stowpak::testing;

namespace {

TEST(TreeWalk, DepthFirstInByteOrderWithKinds) {
    TempDir dir;
    for (const char* d : {"t", "t/B", "t/B/deep", "t/a", "t/empty"}) ASSERT_EQ(::mkdir((dir / d).c_str(), 0755), 0);
    for (const char* f : {"t/B/deep/1", "t/B/2", "t/a/3", "t/Z", "t/\xc3\xa9"}) WriteFile(dir / f, f);
    ASSERT_EQ(::symlink("Z", (dir / "t/lz").c_str()), 0);
    ASSERT_EQ(::symlink("a", (dir / "t/la").c_str()), 0);
    ASSERT_EQ(::symlink("gone", (dir / "t/lx").c_str()), 0);

    std::vector<std::string> seen;
    std::vector<std::string> empty;
    TreeWalkVisitor v;
    v.Entry = [&](const TreeEntry& e) {
        const char* kind[] = {"file", "dir", "linkdir", "other"};
        seen.push_back(e.Path.substr(dir.path().size() + 3) + " " + kind[static_cast<int>(e.Kind)]);
        return e.Path != dir / "t/a";  // left out: not descended
    };
    v.EmptyDirectory = [&](const std::string& d) { empty.push_back(d); };
    WalkTree(*Env::Default(), dir / "t", v);
    EXPECT_EQ(seen, (std::vector<std::string>{"B dir", "B/2 file", "B/deep dir", "B/deep/1 file", "Z file", "a dir",
                                              "empty dir", "la linkdir", "lx other", "lz file", "\xc3\xa9 file"}));
    EXPECT_EQ(empty, std::vector<std::string>{dir / "t/empty"});
}

// Listing ahead on a second thread changes nothing the visitor sees: the
// same entries in the same order, the same directories left out, empty
// directories reported in their place.
TEST(TreeWalk, ListingAheadVisitsTheSame) {
    TempDir dir;
    std::vector<std::string> dirs = {"t"};
    for (int i = 0; i < 6; ++i) {
        const std::string d = "t/d" + std::to_string(i);
        dirs.push_back(d);
        for (int j = 0; j < 5; ++j) dirs.push_back(d + "/s" + std::to_string(j));
        dirs.push_back(d + "/s1/deep");
        dirs.push_back(d + "/empty");
    }
    for (const std::string& d : dirs) ASSERT_EQ(::mkdir((dir / d).c_str(), 0755), 0);
    for (const std::string& d : dirs) {
        if (d.size() >= 5 && d.compare(d.size() - 5, 5, "empty") == 0) continue;
        for (int k = 0; k < 3; ++k) WriteFile(dir / (d + "/f" + std::to_string(k)), d);
    }
    auto walk = [&](bool ahead) {
        std::vector<std::string> seen;
        TreeWalkVisitor v;
        v.ListAhead = ahead;
        v.Details = ldReadable;
        v.Entry = [&](const TreeEntry& e) {
            seen.push_back(e.Path.substr(dir.path().size()));
            // Left out: every third subdirectory, and one whose listing is
            // likely made ahead already.
            return e.Path.find("/s2") == std::string::npos && e.Path != dir / "t/d3";
        };
        v.EmptyDirectory = [&](const std::string& d) { seen.push_back("empty " + d.substr(dir.path().size())); };
        WalkTree(*Env::Default(), dir / "t", v);
        return seen;
    };
    const std::vector<std::string> alone = walk(false);
    EXPECT_EQ(alone.size(), 139u);  // d3 and every s2 left out
    for (int round = 0; round < 20; ++round) ASSERT_EQ(walk(true), alone) << "round " << round;
}

TEST(TreeWalk, NamesTakenLiterallyBeforeAsPatterns) {
    TempDir dir;
    for (const char* f : {"a?c", "abc", "axc"}) WriteFile(dir / f, f);
    auto find = [&](const std::string& text) {
        std::vector<std::string> names;
        FindNameOrPattern(*Env::Default(), text, [&](const TreeEntry& e) {
            names.push_back(e.Path == "/" ? e.Path : ExtractFileName(e.Path));
        });
        return names;
    };
    EXPECT_EQ(find(dir / "a?c"), std::vector<std::string>{"a?c"});
    EXPECT_EQ(find(dir / "a*"), (std::vector<std::string>{"a?c", "abc", "axc"}));
    EXPECT_EQ(find(dir / "x*"), std::vector<std::string>{});
    EXPECT_EQ(find("/"), std::vector<std::string>{"/"});
}

}  // namespace
