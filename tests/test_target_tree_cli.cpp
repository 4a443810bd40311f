// `stowpak restore` over every kind of thing a target name can hold, in
// place (the stored names themselves) and below a target directory: what
// is written where, what is kept of the file replaced, and what the tool
// says about each entry it passes over and why.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <sys/xattr.h>
#include <unistd.h>

#include "stowpak/env.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

using namespace stowpak;
using namespace stowpak::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t k1990 = 631152000;

std::string Attribute(const std::string& name, const char* attr) {
    char buf[256];
    const ssize_t n = ::lgetxattr(name.c_str(), attr, buf, sizeof buf);
    return n < 0 ? std::string("(none)") : std::string(buf, static_cast<std::size_t>(n));
}

void SetAttribute(const std::string& name, const char* attr, const std::string& value) {
    ASSERT_EQ(::lsetxattr(name.c_str(), attr, value.data(), value.size(), 0), 0) << attr << " on " << name;
}

// An access ACL as the system stores it: the owner, user 1234, the owning
// group, the mask and others.
std::string AccessAcl() {
    std::string acl;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) acl += static_cast<char>(v >> (8 * i));
    };
    auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        u32(tag | static_cast<std::uint32_t>(perm) << 16);
        u32(id);
    };
    u32(2);                      // version
    entry(0x01, 6, 0xFFFFFFFF);  // owner rw-
    entry(0x02, 6, 1234);        // user 1234 rw-
    entry(0x04, 4, 0xFFFFFFFF);  // group r--
    entry(0x10, 6, 0xFFFFFFFF);  // mask rw-
    entry(0x20, 4, 0xFFFFFFFF);  // others r--
    return acl;
}

// A file capability (CAP_NET_BIND_SERVICE), which new contents never inherit.
std::string Capability() {
    std::string cap(20, '\0');
    cap[3] = 0x02;  // revision 2, not effective
    cap[5] = 0x04;  // permitted: bit 10
    return cap;
}

struct Expected {
    int status;
    std::string out;  // standard output, whole
    std::string err;  // a part of standard error; "" when it must be empty
};

struct Case {
    const char* what;
    const char* mode;
    // Puts what the case is about at target (its directory exists);
    // elsewhere is a directory of the test's outside the target's.
    std::function<void(const std::string& target, const std::string& elsewhere)> make;
    Expected below, inPlace;
    std::function<void(const std::string& target, const std::string& elsewhere, bool inPlace)> check;
};

// The archives here have no checksum file: the closing line says so.
const Expected kRestored{0, "1 file restored; not checked (no a.bck.xxh128)\n", ""};
const Expected kByMode{0, "0 files restored; 1 passed over (1 by --mode); not checked (no a.bck.xxh128)\n", ""};
const Expected kNotFollowed{1, "0 files restored; 1 passed over (1 link not followed); not checked (no a.bck.xxh128)\n",
                            "a link that is not followed"};

class TargetTreeCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(STOWPAK_TOOL)) << "the stowpak tool is not built: " << STOWPAK_TOOL;
    }

    void Run(const Case& c, bool inPlace) {
        SCOPED_TRACE(std::string(c.what) + (inPlace ? ", in place" : ", below a target directory"));
        fs::remove_all(dir / "out");
        fs::remove_all(dir / "place");
        fs::remove_all(dir / "elsewhere");
        fs::create_directories(dir / "elsewhere");
        const std::string stored = inPlace ? dir / "place/d/f" : "/place/d/f";
        const std::string target = inPlace ? stored : dir / "out/place/d/f";
        fs::create_directories(fs::path(target).parent_path());
        ArchiveBuilder().Entry(stored, "new", kStamp).End().Save(dir / "a.bck");
        c.make(target, dir / "elsewhere");

        const ToolRun r =
            RunTool(STOWPAK_TOOL, dir.path(),
                    std::string("restore a.bck --mode ") + c.mode + (inPlace ? " --in-place" : " --to out"));
        const Expected& e = inPlace ? c.inPlace : c.below;
        EXPECT_EQ(r.status, e.status) << r.err;
        EXPECT_EQ(r.out, e.out);
        if (e.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(e.err), std::string::npos) << r.err;
        }
        EXPECT_NO_THROW(c.check(target, dir / "elsewhere", inPlace));
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            EXPECT_EQ(entry.path().filename().string().find(".stowpak-"), std::string::npos)
                << "left behind: " << entry.path();
        }
    }

    TempDir dir;
};

TEST_F(TargetTreeCli, WhatStandsAtTheTargetName) {
    const bool root = ::geteuid() == 0;
    const bool xattrs = ExtendedAttributesWork(dir.path());
    std::vector<Case> cases = {
        {"nothing", "all", [](const std::string&, const std::string&) {}, kRestored, kRestored,
         [](const std::string& t, const std::string&, bool) { EXPECT_EQ(ReadFile(t), "new"); }},
        {"an older file", "newer",
         [](const std::string& t, const std::string&) {
             WriteFile(t, "old");
             SetMTime(t, k1990);
         },
         kRestored, kRestored, [](const std::string& t, const std::string&, bool) { EXPECT_EQ(ReadFile(t), "new"); }},
        {"a newer file", "newer", [](const std::string& t, const std::string&) { WriteFile(t, "newer"); }, kByMode,
         kByMode, [](const std::string& t, const std::string&, bool) { EXPECT_EQ(ReadFile(t), "newer"); }},
        // A directory counts as no file: the mode lets the entry through,
        // and making the file there fails.
        {"a directory",
         "no-overwrite",
         [](const std::string& t, const std::string&) { fs::create_directory(t); },
         {2, "", "Cannot read file"},
         {2, "", "Cannot read file"},
         [](const std::string& t, const std::string&, bool) { EXPECT_TRUE(fs::is_directory(t)); }},
        // Below a target a link is a file the restore replaces; in place it
        // leads to the file that is written, which here is none yet.
        {"a dangling link", "no-overwrite",
         [](const std::string& t, const std::string& e) { fs::create_symlink(e + "/made", t); }, kByMode, kRestored,
         [](const std::string& t, const std::string& e, bool inPlace) {
             EXPECT_TRUE(fs::is_symlink(t));
             EXPECT_EQ(fs::exists(e + "/made"), inPlace);
             if (inPlace) {
                 EXPECT_EQ(ReadFile(e + "/made"), "new");
             }
         }},
        {"a link to an older file", "all",
         [](const std::string& t, const std::string& e) {
             WriteFile(e + "/real", "old");
             SetMTime(e + "/real", k1990);
             fs::create_symlink(e + "/real", t);
         },
         kRestored, kRestored,
         [](const std::string& t, const std::string& e, bool inPlace) {
             EXPECT_EQ(fs::is_symlink(t), inPlace) << "in place the link stays";
             EXPECT_EQ(ReadFile(t), "new");
             EXPECT_EQ(ReadFile(e + "/real"), inPlace ? "new" : "old");
             if (inPlace) {
                 EXPECT_EQ(MTime(e + "/real"), UnixOf(kStamp));
             }
         }},
        {"a link to a directory", "newer",
         [](const std::string& t, const std::string& e) {
             fs::create_directory(e + "/dir");
             fs::create_directory_symlink(e + "/dir", t);
         },
         kByMode, kNotFollowed,
         [](const std::string& t, const std::string& e, bool) {
             EXPECT_TRUE(fs::is_symlink(t));
             EXPECT_TRUE(fs::is_empty(e + "/dir"));
         }},
        // Replaced for this name only, as tar -x does: the other name keeps
        // the old data.
        {"a file with another hard link", "all",
         [](const std::string& t, const std::string& e) {
             WriteFile(e + "/other", "old");
             fs::create_hard_link(e + "/other", t);
         },
         kRestored, kRestored,
         [](const std::string& t, const std::string& e, bool) {
             EXPECT_EQ(ReadFile(t), "new");
             EXPECT_EQ(ReadFile(e + "/other"), "old");
         }},
        {"a read-only file", "all",
         [](const std::string& t, const std::string&) {
             WriteFile(t, "old");
             fs::permissions(t, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         kRestored, kRestored,
         [](const std::string& t, const std::string&, bool) {
             EXPECT_EQ(ReadFile(t), "new");
             EXPECT_EQ(fs::status(t).permissions() & fs::perms::all,
                       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         }},
    };
    if (xattrs) {
        cases.push_back({"a file with extended attributes and an ACL", "all",
                         [root](const std::string& t, const std::string&) {
                             WriteFile(t, "old");
                             fs::permissions(t, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                    fs::perms::group_write | fs::perms::others_read);
                             SetAttribute(t, "user.note", "kept");
                             SetAttribute(t, kArchivedXattr, "a stamp of the old contents");
                             SetAttribute(t, "system.posix_acl_access", AccessAcl());
                             if (root) SetAttribute(t, "security.capability", Capability());
                         },
                         kRestored, kRestored,
                         [](const std::string& t, const std::string&, bool) {
                             EXPECT_EQ(ReadFile(t), "new");
                             EXPECT_EQ(Attribute(t, "user.note"), "kept");
                             EXPECT_EQ(Attribute(t, "system.posix_acl_access"), AccessAcl());
                             EXPECT_EQ(Attribute(t, kArchivedXattr), "(none)");
                             EXPECT_EQ(Attribute(t, "security.capability"), "(none)");
                         }});
    }
    if (root) {
        // In a directory everyone may write to, a link of another user's
        // could have been put there to make the restore write elsewhere.
        cases.push_back({"another user's link where everyone may write", "all",
                         [](const std::string& t, const std::string& e) {
                             fs::permissions(fs::path(t).parent_path(), fs::perms::all | fs::perms::sticky_bit);
                             WriteFile(e + "/real", "old");
                             fs::create_symlink(e + "/real", t);
                             ASSERT_EQ(::lchown(t.c_str(), 4321, 4321), 0);
                         },
                         kRestored, kNotFollowed,
                         [](const std::string& t, const std::string& e, bool inPlace) {
                             EXPECT_EQ(fs::is_symlink(t), inPlace);
                             EXPECT_EQ(ReadFile(e + "/real"), "old");
                         }});
    }
    for (const Case& c : cases) {
        Run(c, false);
        Run(c, true);
    }
}

}  // namespace
