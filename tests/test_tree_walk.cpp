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
