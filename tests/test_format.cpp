// Archive records: the worked single-volume layout byte for byte, volume
// naming, listing lines, and readers that refuse lying lengths.
#include <gtest/gtest.h>

#include "archive/format.h"
#include "stowpak/exception.h"

using namespace stowpak;

namespace {
// The loop variable is unsigned char so that bytes from 0x80 up give an index of 0 to 15; 0xAE
// gives 10 and 14, printed as AE. As a signed char it could index before the table.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
}  // namespace

TEST(Format, WorkedSingleVolumeLayout) {
    TMemoryStream s;
    WriteArchiveHeader(s, "My backup", 100, 1);
    WriteText(s, "C:\\A.TXT");
    WriteInt32(s, static_cast<std::int32_t>(0x2AAE63C0));
    // The segment's length is not known yet, so its place is kept and its position returned.
    // EndSegment fills it in and leaves the stream at the end, or the end marker would land in the
    // wrong place.
    std::int64_t lengthPos = BeginSegment(s);
    const std::uint8_t block[] = {0x40, 0x80, 0x00, 0x00, 0x00, 0x54, 0x41};
    WriteChunk(s, block, 7);
    // The segment length counts the chunk's own 4-byte length as well as its 7 bytes, giving 11,
    // the 0B in the dump.
    EndSegment(s, lengthPos, 4 + 7);
    WriteEndMarker(s);

    EXPECT_EQ(Hex(s.Data()),
              "09 00 00 00 4D 79 20 62 61 63 6B 75 70 64 00 00 00 01 00 00 00 "
              "08 00 00 00 43 3A 5C 41 2E 54 58 54 C0 63 AE 2A "
              "45 43 53 00 0B 00 00 00 07 00 00 00 40 80 00 00 00 54 41 00 00 00 00");
    // Header 21, name 4 + 8, the 32-bit value 4, segment start 8, chunk 4 + 7 and end marker 4
    // make 60.
    EXPECT_EQ(s.Size(), 60);

    // Walk it back with the readers.
    s.Seek(0, SeekOrigin::Beginning);
    ArchiveHeader h = ReadArchiveHeader(s);
    EXPECT_EQ(h.Title, "My backup");
    EXPECT_EQ(h.TotalBytes, 100);
    EXPECT_EQ(h.FileCount, 1);
    std::string name = ReadText(s, ReadInt32(s));
    EXPECT_EQ(name, "C:\\A.TXT");
    EXPECT_FALSE(IsVolumeLink(name));
    EXPECT_EQ(ReadInt32(s), static_cast<std::int32_t>(0x2AAE63C0));
    ReadSegmentMagic(s);
    EXPECT_EQ(ReadInt32(s), 11);
    EXPECT_EQ(ReadInt32(s), 7);
    // The chunk's bytes have to be skipped, or the next read would take 40 80 00 00 for a length
    // instead of the end marker.
    s.Seek(7, SeekOrigin::Current);
    EXPECT_EQ(ReadInt32(s), 0);
    EXPECT_EQ(s.Remaining(), 0);
}

TEST(Format, EmptyTitleAndEmptySegment) {
    TMemoryStream s;
    WriteArchiveHeader(s, "", 0, 0);
    WriteEndMarker(s);
    EXPECT_EQ(s.Size(), 16);
    TMemoryStream seg;
    // A segment without chunks is its magic and a zero length, 8 bytes in all.
    EndSegment(seg, BeginSegment(seg), 0);
    EXPECT_EQ(Hex(seg.Data()), "45 43 53 00 00 00 00 00");
}

// Only the last three digits of a volume number are kept, so 1000 becomes 000 and 1001 shares 001
// with volume 1.
TEST(Format, VolumeNumbersAndNames) {
    struct Case {
        std::uint32_t n;
        const char* digits;
    } cases[] = {{1, "001"},   {9, "009"},   {10, "010"},   {99, "099"},
                 {100, "100"}, {999, "999"}, {1000, "000"}, {1001, "001"}};
    for (const auto& c : cases) {
        EXPECT_EQ(VolumeDigits(c.n), c.digits);
        EXPECT_EQ(VolumeLinkText(c.n), std::string("NEXT:DISK") + c.digits);
    }
    // The new digits replace the extension, or are added where there is none. They come from the
    // number passed, not from the old name.
    EXPECT_EQ(NextVolumeName("/save/week.bck", 2), "/save/week.002");
    EXPECT_EQ(NextVolumeName("/save/week.002", 3), "/save/week.003");
    EXPECT_EQ(NextVolumeName("/save/week", 2), "/save/week.002");
    EXPECT_EQ(NextVolumeName("/save/week.999", 1000), "/save/week.000");
    EXPECT_EQ(NextVolumeName("/save/week.000", 1001), "/save/week.001");

    TMemoryStream s;
    WriteVolumeLink(s, 1000);
    EXPECT_EQ(s.Data(), std::string("\x0C\0\0\0NEXT:DISK000", 16));
    EXPECT_TRUE(IsVolumeLink("NEXT:DISK002"));
    // Only the prefix decides, in exact case: the digits may be absent, but all nine characters of
    // "NEXT:DISK" must be there.
    EXPECT_TRUE(IsVolumeLink("NEXT:DISK"));
    EXPECT_FALSE(IsVolumeLink("NEXT:DIS"));
    EXPECT_FALSE(IsVolumeLink("next:disk002"));
}

TEST(Format, ListingLines) {
    EXPECT_EQ(ListingFileName(1), "FILE001.ID");
    EXPECT_EQ(ListingFileName(12), "FILE012.ID");
    // The name is padded to 45 columns, then come a space and the size: 8 + 37 + 1 + 3 = 49.
    // Longer names are kept whole and push the size to the right.
    std::string example = ListingLine("C:\\A.TXT", 100);
    EXPECT_EQ(example, "C:\\A.TXT" + std::string(37, ' ') + " 100");
    EXPECT_EQ(example.size(), 49u);
    std::string name45(45, 'n');
    EXPECT_EQ(ListingLine(name45, 0), name45 + " 0");
    std::string name60(60, 'm');
    EXPECT_EQ(ListingLine(name60, 123456), name60 + " 123456");
}

TEST(Format, ReadersRefuseWhatTheBytesCannotHold) {
    auto expectReadError = [](const std::string& bytes) {
        TMemoryStream s(bytes);
        try {
            ReadArchiveHeader(s);
            ADD_FAILURE() << "no exception for " << Hex(bytes);
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Stream read error");
        }
    };
    expectReadError("");
    expectReadError(std::string("\x09\0\0", 3));          // short length
    expectReadError(std::string("\x09\0\0\0My", 6));      // title cut short
    expectReadError(std::string("\xFF\xFF\xFF\x7F", 4));  // 2 GiB title claimed
    // Eight bytes follow, enough for a total and a count, so a reader that took the negative
    // length for an empty title would succeed here.
    expectReadError(
        std::string("\xFF\xFF\xFF\xFF"
                    "abcdefgh",
                    12));                                     // negative title length
    expectReadError(std::string("\x00\0\0\0\x01\0\0\0", 8));  // header without file count

    // The magic is compared over all four bytes: a "!" in place of the closing zero is refused,
    // and so is lower case.
    TMemoryStream wrong(std::string("ECS!\0\0\0\0", 8));
    EXPECT_THROW(ReadSegmentMagic(wrong), EInvalidArchiveType);
    TMemoryStream lower(std::string("ecs\0", 4));
    EXPECT_THROW(ReadSegmentMagic(lower), EInvalidArchiveType);
}
