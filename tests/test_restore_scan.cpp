// ScanArchive, the walk behind `stowpak list` and `stowpak test`: entry
// sizes over volumes, the place of the first damage, a volume link back to
// its own volume, and cut-off archives, whose whole entries are listed.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "archive/archive_reader.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

using namespace stowpak;
using namespace stowpak::testing;

namespace {

class ScanTest : public ::testing::Test {
protected:
    std::vector<ScannedEntry> Scan(ScanDepth depth = ScanDepth::Lengths) {
        std::vector<ScannedEntry> entries;
        totals = ScanArchive(*Env::Default(), archive, depth, [&](const ScannedEntry& e) { entries.push_back(e); });
        return entries;
    }
    // The damage ScanArchive reports, in both depths alike.
    ELocatedDamage Damage() {
        std::string first;
        for (ScanDepth depth : {ScanDepth::Lengths, ScanDepth::Decode}) {
            try {
                Scan(depth);
            } catch (const ELocatedDamage& e) {
                if (depth == ScanDepth::Decode) {
                    EXPECT_EQ(e.Message(), first);
                    return e;
                }
                first = e.Message();
                continue;
            }
            ADD_FAILURE() << "no damage found";
        }
        return ELocatedDamage("none", "", 0, 0, 0, "");
    }

    TempDir dir;
    std::string archive = dir / "a.bck";
    ScanTotals totals;
};

TEST_F(ScanTest, EntriesWithSizesTimesAndStartingVolumes) {
    const std::string span = CompressibleData(100000) + RandomData(50000);
    ArchiveBuilder b("week");
    b.Entry("/d/empty", "", kStamp)
        .Int(-7)
        .Entry("/d/span", span, kStamp + 1, {40000, 90000})
        .Entry("/d/last", "tail", -1)
        .End()
        .Save(archive);

    for (ScanDepth depth : {ScanDepth::Lengths, ScanDepth::Decode}) {
        auto entries = Scan(depth);
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0].Name, "/d/empty");
        EXPECT_EQ(entries[0].Size, 0);
        EXPECT_EQ(entries[0].Offset, 12 + 4);  // right after the header with its 4-character title
        EXPECT_EQ(entries[1].Size, 150000);
        EXPECT_EQ(entries[1].Volume, 1u);
        EXPECT_EQ(entries[1].TimeStamp, kStamp + 1);
        EXPECT_EQ(entries[2].Volume, 3u);
        EXPECT_EQ(entries[2].TimeStamp, -1);
        EXPECT_EQ(totals.Header.Title, "week");
        EXPECT_EQ(totals.Entries, 3);
        EXPECT_EQ(totals.Bytes, 150004);
        EXPECT_EQ(totals.Volumes, 3u);
    }
}

TEST_F(ScanTest, FirstDamageWithItsVolumeOffsetAndRecord) {
    ArchiveBuilder b;
    b.Entry("/d/a", "aaaa", kStamp).Entry("/d/b", RandomData(50000), kStamp, {20000}).End();
    auto names = b.Save(archive);

    // A block length out of range in volume 2, in the chunk right after
    // the continuing segment's magic and length: 30001 (a stored block of
    // 30000 bytes) becomes 0x17531.
    std::string v2 = ReadFile(names[1]);
    v2[10] = '\x01';
    WriteFile(names[1], v2);
    ELocatedDamage e = Damage();
    EXPECT_EQ(e.VolumeNumber(), 2u);
    EXPECT_EQ(e.Offset(), 8);
    EXPECT_EQ(e.Record(), 3);
    EXPECT_EQ(e.Cause(), "Damaged archive: block length 95537");
    EXPECT_NE(e.Message().find("(/d/b)"), std::string::npos) << e.Message();

    // The second volume missing.
    std::remove(names[1].c_str());
    e = Damage();
    EXPECT_EQ(e.Cause(), "Cannot open file " + names[1]);
    EXPECT_EQ(e.VolumeNumber(), 1u);

    // The end marker missing.
    ArchiveBuilder c;
    c.Entry("/d/a", "aaaa", kStamp);
    c.Save(archive);
    e = Damage();
    EXPECT_EQ(e.Cause(), "Stream read error");
    EXPECT_EQ(e.Record(), 2);
    EXPECT_EQ(e.Offset(), static_cast<std::int64_t>(ReadFile(archive).size()));
}

TEST_F(ScanTest, ALinkBackToItsOwnVolumeEndsTheWalk) {
    ArchiveBuilder b;
    b.Entry("/d/a", "abc", kStamp, {1}).Text("NEXT:DISK002");
    b.Save(archive);
    // The place names the volume, once; restore, which gives no place,
    // names it in the cause.
    const ELocatedDamage e = Damage();
    EXPECT_EQ(e.Cause(), "Damaged archive: volume link \"NEXT:DISK002\"");
    EXPECT_EQ(e.VolumeNumber(), 2u);
    const std::string message = e.Message();
    EXPECT_NE(message.find("\"NEXT:DISK002\" in volume 2 ("), std::string::npos) << message;
    EXPECT_EQ(message.find("in volume"), message.rfind("in volume")) << message;
}

TEST_F(ScanTest, UnreadableHeader) {
    WriteFile(archive, "\x03");
    try {
        Scan();
        FAIL();
    } catch (const ELocatedDamage&) {
        FAIL() << "the header is no record";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot read archive");
    }
}

// What a restore restores: entries whose data is complete, also the last
// one of an archive cut off where its end marker belongs; not one whose
// next volume is missing.
TEST(ScanArchiveWholeEntries, CutOffArchives) {
    TempDir dir;
    auto list = [&](const std::string& archive, std::string& damage) {
        std::vector<std::string> names;
        try {
            ScanArchive(*Env::Default(), archive, ScanDepth::Lengths,
                        [&](const ScannedEntry& e) { names.push_back(e.Name + " " + std::to_string(e.Size)); });
        } catch (const ELocatedDamage& e) {
            damage = e.Message();
        }
        return names;
    };
    std::string damage;
    ArchiveBuilder()
        .Entry("/a", "aa", kStamp)
        .Entry("/b", RandomData(50000), kStamp, {20000})
        .End()
        .Save(dir / "w.bck");
    EXPECT_EQ(list(dir / "w.bck", damage), (std::vector<std::string>{"/a 2", "/b 50000"}));
    EXPECT_EQ(damage, "");

    ArchiveBuilder().Entry("/a", "aa", kStamp).Entry("/b", RandomData(50000), kStamp, {20000}).Save(dir / "cut.bck");
    EXPECT_EQ(list(dir / "cut.bck", damage), (std::vector<std::string>{"/a 2", "/b 50000"}));
    EXPECT_NE(damage.find("Stream read error in volume 2"), std::string::npos) << damage;

    damage.clear();
    ::unlink((dir / "cut.002").c_str());
    EXPECT_EQ(list(dir / "cut.bck", damage), (std::vector<std::string>{"/a 2"}));
    EXPECT_NE(damage.find("Cannot open file " + dir / "cut.002"), std::string::npos) << damage;
}

}  // namespace
