// Restore with CheckSums: each restored entry's data is held against the
// checksum file beside the archive, and an entry whose data differs never
// takes its target's name; what counts as the archive's checksum file.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "archive/checksums.h"
#include "stowpak/backup.h"
#include "support/archive_builder.h"
#include "support/failure.h"
#include "support/fault_env.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

using namespace stowpak;
using namespace stowpak::testing;
namespace fs = std::filesystem;

namespace {

struct Stored {
    std::string name, data;
};

// The line a backup writes for a file.
std::string SumsLine(const Stored& f) {
    ContentHash hash;
    hash.Update(reinterpret_cast<const std::uint8_t*>(f.data.data()), f.data.size());
    return FormatChecksumLine({hash.Hex(), ChecksumName(f.name)}) + "\n";
}

class RestoreCheckTest : public RestoreFixture {
protected:
    // Three entries, b's data stored raw across two volumes; their sums
    // beside the archive; then one bit of b's data flipped in volume 2,
    // where it still decodes.
    void SetUp() override {
        ArchiveBuilder()
            .Entry(files[0].name, files[0].data, kStamp)
            .Entry(files[1].name, files[1].data, kStamp, {40000})
            .Entry(files[2].name, files[2].data, kStamp)
            .End()
            .Save(archive);
        for (const Stored& f : files) sums += SumsLine(f);
        WriteFile(archive + ".xxh128", sums);

        std::string volume2 = ReadFile(dir / "a.002");
        const std::size_t at = volume2.find(files[1].data.substr(60000, 64));
        ASSERT_NE(at, std::string::npos);
        volume2[at + 7] ^= 0x10;
        WriteFile(dir / "a.002", volume2);
        flipped = files[1].data;
        flipped[60007] ^= 0x10;

        fs::create_directories(out);
        WriteFile(out + "/b", "old b");
        ui.defaultAnswer = true;  // volume 2 lies beside the first
        s.SetCheckSums(true);
        s.OnRefusedFile = [this](const std::string& name, bool inPlace) {
            refused.push_back(name + (inPlace ? " (in place)" : ""));
        };
        s.OnChecksumsUnused = [this](const std::string& why) { unused.push_back(why); };
    }

    const std::vector<Stored> files = {{"/d/a", "alpha"}, {"/d/b", RandomData(70000, 3)}, {"/d/c", "gamma"}};
    std::string sums, flipped;
    std::vector<std::string> refused, unused;
};

// The damaged entry is refused whatever the threads: the old target stays,
// no new file is left, the count leaves it out and the entries after it
// are restored. Unchecked (the component's default, or no checksum file),
// the same archive restores the changed bytes.
TEST_F(RestoreCheckTest, AFlippedBitIsRefusedAndTheRunGoesOn) {
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        refused.clear();
        s.SetThreads(threads);
        EXPECT_EQ(Restore(out), 2);
        EXPECT_EQ(refused, std::vector<std::string>{out + "/b"});
        EXPECT_TRUE(unused.empty());
        EXPECT_EQ(ReadFile(out + "/a"), "alpha");
        EXPECT_EQ(ReadFile(out + "/b"), "old b");
        EXPECT_EQ(ReadFile(out + "/c"), "gamma");
        EXPECT_EQ(FilesUnder(out), (std::set<std::string>{"a", "b", "c"}));
    }

    s.SetCheckSums(false);
    EXPECT_EQ(Restore(out), 3);
    EXPECT_TRUE(ReadFile(out + "/b") == flipped);

    s.SetCheckSums(true);
    fs::remove(archive + ".xxh128");
    fs::remove_all(out);
    EXPECT_EQ(Restore(out), 3);
    EXPECT_TRUE(ReadFile(out + "/b") == flipped);
    EXPECT_TRUE(refused.size() == 1 && unused.empty());
}

// Where the target's directory takes no new file and the target is
// written in place, the data is there before it can be checked: the entry
// is still refused (and left out of the count), and the observer says so.
TEST_F(RestoreCheckTest, ATargetWrittenInPlaceIsReportedAsSuch) {
    FaultEnv env;
    env.refuseNewFiles = EACCES;
    s.SetEnv(&env);
    fs::remove_all(out);
    fs::create_directories(out);
    for (const char* name : {"a", "b", "c"}) WriteFile(out + "/" + name, "old");
    EXPECT_EQ(Restore(out), 2);
    EXPECT_EQ(refused, std::vector<std::string>{out + "/b (in place)"});
    EXPECT_TRUE(ReadFile(out + "/b") == flipped);
    EXPECT_EQ(ReadFile(out + "/c"), "gamma");
}

// Line n must name entry n, for every entry, restored or passed over, and
// there is no line past the last entry. Each entry before the first line
// that does not fit is checked; nothing after it is.
TEST_F(RestoreCheckTest, WhatBelongsToTheArchive) {
    const std::string name = archive + ".xxh128";
    const std::string lineA = SumsLine(files[0]), lineB = SumsLine(files[1]), lineC = SumsLine(files[2]);
    struct Case {
        const char* what;
        std::string sums;
        bool passOverA;
        std::vector<std::string> refused;
        std::string unused;  // "" when the file is used to the end
    };
    const std::vector<Case> cases = {
        {"entries passed over still have their lines", sums, true, {out + "/b"}, ""},
        {"another file at line 2",
         lineA + SumsLine({"/d/x", files[1].data}) + lineC,
         false,
         {},
         name + " does not belong to this archive: line 2 names d/x where entry 2 is /d/b"},
        {"a line left over",
         sums + SumsLine({"/d/e", "e"}),
         false,
         {out + "/b"},
         name + " does not belong to this archive: it has 4 lines for 3 entries"},
        {"a line short",
         lineA + lineB,
         false,
         {out + "/b"},
         name + " does not belong to this archive: it has no line where entry 3 is /d/c"},
        {"a line that is none", lineA + "not a line\n" + lineC, false, {}, name + ", line 2: not a checksum line"},
        {"the same names, in another order",
         lineB + lineA + lineC,
         false,
         {},
         name + " does not belong to this archive: line 1 names d/b where entry 1 is /d/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(name, c.sums);
        refused.clear();
        unused.clear();
        s.OnRestoreFile = [&](TObject*, std::string& target, bool& doRestore) {
            if (c.passOverA && target.ends_with("/a")) doRestore = false;
        };
        Restore(out);
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(unused, c.unused.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.unused});
        EXPECT_TRUE(ReadFile(out + "/b") == (c.refused.empty() ? flipped : "old b"));
        WriteFile(out + "/b", "old b");
    }
}

// A checksum file that is there but cannot be read fails the restore
// before anything is written: it must not pass for one that is not there.
TEST_F(RestoreCheckTest, AnUnreadableChecksumFileStopsBeforeAnyEntry) {
    FaultEnv env;
    env.unopenable = {archive + ".xxh128"};
    s.SetEnv(&env);
    fs::remove_all(out);
    EXPECT_EQ(ErrorOf([&] { Restore(out); }), "Cannot open file " + archive + ".xxh128");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(s.IsBusy());
    s.SetCheckSums(false);
    EXPECT_EQ(Restore(out), 3);
}

}  // namespace
