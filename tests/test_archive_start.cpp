// ExamineArchiveStart: what the beginning of a file says about it, for
// files that are archives in every state a backup can leave them, later
// volumes, and files of other kinds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "archive/archive_start.h"
#include "archive/format.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

using namespace stowpak;
using namespace stowpak::testing;

namespace {

using Kind = ArchiveStartKind;

// The length is given because the magic ends in a NUL byte (45 43 53 00), where a string built
// from the pointer alone would stop.
std::string Magic() { return std::string(reinterpret_cast<const char*>(kSegmentMagic), 4); }

// One file's contents and the verdict expected for it; reason is compared whole, so any change to
// a message's wording shows up here.
struct Case {
    std::string what;
    std::string bytes;
    Kind kind;
    std::string reason;  // "" for none
};

// The offsets in the cases follow from the layout of whole: name length at 13, the four name bytes
// at 17, the time at 21, the segment magic at 25 and the segment length at 29. So a cut at 13 + 4
// + 2 = 19 leaves half the name, and one at 27 half the magic. Numbers are little-endian: the text
// case's "hell" reads as title length 0x6c6c6568, which is 1819043176.
TEST(ArchiveStartTest, TellsArchivesFromOtherFiles) {
    const std::string whole = ArchiveBuilder("t").Entry("/d/a", "abc", kStamp).End().Bytes();
    // Random data hardly compresses, so the cut at 5000 bytes falls well inside the first entry's
    // data.
    const std::string big = ArchiveBuilder("t").Entry("/d/a", RandomData(100000), kStamp).End().Bytes();
    // The header of the title "t" takes 13 bytes: the first record is at 13.
    const std::vector<Case> cases = {
        // Archives, complete or as an interrupted backup leaves them.
        {"complete", whole, Kind::Archive, ""},
        {"empty archive", ArchiveBuilder("t").End().Bytes(), Kind::Archive, ""},
        {"cut inside the first entry's data", big.substr(0, 5000), Kind::Archive, ""},
        {"negative lengths passed over", ArchiveBuilder("t").Int(-1).Int(-7).End().Bytes(), Kind::Archive, ""},
        {"a link first", ArchiveBuilder("t").Text("NEXT:DISK002").Bytes(), Kind::Archive, ""},
        {"header only", ArchiveBuilder("t").Bytes(), Kind::NoEntry, "the archive ends before its first entry"},
        {"cut inside the first name", whole.substr(0, 13 + 4 + 2), Kind::NoEntry,
         "the archive ends before its first entry"},
        {"cut before the data", whole.substr(0, 13 + 4 + 4 + 4 + 2), Kind::NoEntry,
         "the archive ends before its first entry"},
        // A plausible header, then what no writer makes.
        {"name length past the file", ArchiveBuilder("t").Int(0x0FFFFFFF).Raw("abc").Bytes(), Kind::DamagedFirstRecord,
         "the first record of the archive is damaged: name length 268435455 at offset 13 is longer than the file"},
        {"no segment magic", ArchiveBuilder("t").Text("/d/a").Int(kStamp).Raw("ECS!").Int(0).Bytes(),
         Kind::DamagedFirstRecord,
         "the first record of the archive is damaged: the data segment at offset 25 does not begin with 45 43 53 00"},
        {"negative segment length", ArchiveBuilder("t").Text("/d/a").Int(kStamp).Raw(Magic()).Int(-2).Bytes(),
         Kind::DamagedFirstRecord, "the first record of the archive is damaged: segment length -2 at offset 29"},
        // Files of other kinds.
        {"empty file", "", Kind::Empty, "the file is empty"},
        {"three bytes", "abc", Kind::NotArchive, "the file is 3 bytes long, shorter than an archive header"},
        {"text", "hello notes\n", Kind::NotArchive, "title length 1819043176 is longer than the file"},
        {"negative title length", std::string("\xfb\xff\xff\xff", 4) + std::string(20, 'x'), Kind::NotArchive,
         "title length -5 is negative"},
        {"header cut", std::string("\x02\0\0\0ab\0\0", 8), Kind::NotArchive, "the file ends inside the archive header"},
        {"binary title", std::string("\x04\0\0\0a\0bc", 8) + std::string(12, '\0'), Kind::NotArchive,
         "the title of 4 bytes holds a NUL byte (at offset 5), as no title does"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same file, so only the bytes differ between verdicts, not the
        // name.
        WriteFile(dir / "x.bck", c.bytes);
        const ArchiveStart start = ExamineArchiveStart(*Env::Default(), dir / "x.bck");
        EXPECT_EQ(start.Kind, c.kind);
        EXPECT_EQ(start.Reason, c.reason);
        // A damaged first record is not replaceable, though its header looks like an archive's; a
        // cut before the first entry is, and so is an empty file.
        EXPECT_EQ(start.Replaceable(), c.kind == Kind::Archive || c.kind == Kind::NoEntry || c.kind == Kind::Empty);
    }
}

// A volume after the first begins with the data segment that carries a
// file on; its number comes from its name, as the format names volumes.
TEST(ArchiveStartTest, TellsALaterVolumeAndItsNumber) {
    // Bytes counts volumes from 0, so Bytes(1) below is the second one.
    ArchiveBuilder b("t");
    b.Entry("/d/a", RandomData(70000), kStamp, {100}).End();
    const std::string second = b.Bytes(1);
    // Three digits give the volume number, but 000 and 001 stand for 1000 and 1001, since a later
    // volume is never number 0 or 1. A name without such digits gives 0, meaning the number is not
    // known.
    const std::vector<std::pair<std::string, std::uint32_t>> names = {
        {"week.002", 2}, {"week.999", 999}, {"week.000", 1000}, {"week.001", 1001}, {"week.bck", 0}, {"week", 0}};
    TempDir dir;
    for (const auto& [name, volume] : names) {
        SCOPED_TRACE(name);
        // The same bytes go under every name, so the kind must come from the contents and the
        // number from the name alone.
        WriteFile(dir / name, second);
        const ArchiveStart start = ExamineArchiveStart(*Env::Default(), dir / name);
        EXPECT_EQ(start.Kind, Kind::LaterVolume);
        EXPECT_EQ(start.Volume, volume);
        // Volume 0 selects the wording without a number.
        EXPECT_EQ(start.Reason, volume ? "it is volume " + std::to_string(volume) + " of an archive, not its first"
                                       : std::string("it is a later volume of an archive, not its first"));
        EXPECT_FALSE(start.Replaceable());
    }
}

TEST(ArchiveStartTest, NothingThereIsNoFile) {
    TempDir dir;
    // A directory under an archive's name must give the same verdict as a name that does not
    // exist.
    ASSERT_EQ(::mkdir((dir / "d.bck").c_str(), 0755), 0);
    for (const std::string name : {"missing.bck", "d.bck"}) {
        const ArchiveStart start = ExamineArchiveStart(*Env::Default(), dir / name);
        EXPECT_EQ(start.Kind, Kind::NoFile) << name;
        EXPECT_TRUE(start.Replaceable()) << name;
    }
}

}  // namespace
