/*
 * Turns archive records into bytes on a TStream and back, and forms the volume and listing names.
 * Every integer passes through PutInt32 or ReadInt32, so the byte order does not depend on the
 * machine. Most records are written front to back; a data segment is the exception, its length
 * being patched in by EndSegment at the position BeginSegment returned. Readers consume the stream
 * in the order the writers filled it.
 */
#include "archive/format.h"

#include <cstring>

#include "stowpak/env.h"
#include "stowpak/names_and_times.h"

namespace stowpak {

std::string VolumeDigits(std::uint32_t volumeNumber) {
    std::string s = "00" + std::to_string(volumeNumber);
    // The string has at least three characters, so the start cannot go below zero: 7 gives "007",
    // 1234 gives "234". Numbers 1000 apart therefore share their digits.
    return s.substr(s.size() - 3);
}

std::string VolumeNameFromDigits(const std::string& previousName, const std::string& digits) {
    return ChangeFileExt(previousName, "." + digits);
}

std::string NextVolumeName(const std::string& previousName, std::uint32_t volumeNumber) {
    return VolumeNameFromDigits(previousName, VolumeDigits(volumeNumber));
}

bool IsVolumeLink(const std::string& recordText) {
    return recordText.compare(0, 9, kVolumeLinkPrefix) == 0 && recordText.size() >= 9;
}

std::string VolumeLinkText(std::uint32_t volumeNumber) { return kVolumeLinkPrefix + VolumeDigits(volumeNumber); }

std::string ListingFileName(std::uint32_t volumeNumber) { return "FILE" + VolumeDigits(volumeNumber) + ".ID"; }

std::string ListingLine(const std::string& name, std::int64_t size) {
    std::string line = name;
    // The subtraction is unsigned and would wrap for a longer name, hence the test; a 5-character
    // name gets 40 spaces.
    if (line.size() < kListingNameWidth) line.append(kListingNameWidth - line.size(), ' ');
    return line + " " + std::to_string(size);
}

namespace {
void PutInt32(unsigned char* b, std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
    b[2] = static_cast<unsigned char>(v >> 16);
    b[3] = static_cast<unsigned char>(v >> 24);
}
}  // namespace

void WriteInt32(TStream& s, std::int32_t value) {
    unsigned char b[4];
    PutInt32(b, value);
    s.WriteBuffer(b, 4);
}

void WriteText(TStream& s, const std::string& text) {
    // An empty text yields the same four zero bytes as WriteEndMarker, so an entry name must not
    // be empty.
    WriteInt32(s, static_cast<std::int32_t>(text.size()));
    s.WriteBuffer(text.data(), text.size());
}

void WriteArchiveHeader(TStream& s, const std::string& title, std::int32_t totalBytes, std::int32_t fileCount) {
    WriteText(s, title);
    WriteInt32(s, totalBytes);
    WriteInt32(s, fileCount);
}

std::int64_t BeginSegment(TStream& s) {
    s.WriteBuffer(kSegmentMagic, 4);
    // Taken between magic and length: EndSegment overwrites exactly the four bytes written next.
    std::int64_t lengthPosition = s.Position();
    WriteInt32(s, kUnfinishedSegmentLength);
    return lengthPosition;
}

void EndSegment(TStream& s, std::int64_t lengthPosition, std::int32_t segmentLength) {
    unsigned char b[4];
    PutInt32(b, segmentLength);
    s.WriteAt(lengthPosition, b, 4);
}

void WriteChunk(TStream& s, const std::uint8_t* block, std::int32_t blockLength) {
    WriteInt32(s, blockLength);
    s.WriteBuffer(block, static_cast<std::size_t>(blockLength));
}

void WriteVolumeLink(TStream& s, std::uint32_t nextVolumeNumber) { WriteText(s, VolumeLinkText(nextVolumeNumber)); }

void WriteEndMarker(TStream& s) { WriteInt32(s, 0); }

std::int32_t ReadInt32(TStream& s) {
    unsigned char b[4];
    s.ReadBuffer(b, 4);
    // Widened to unsigned first, so that a high byte of 0x80 or more is not shifted into a sign
    // bit; FE FF FF FF gives -2.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                     (static_cast<std::uint32_t>(b[2]) << 16) |
                                     (static_cast<std::uint32_t>(b[3]) << 24));
}

std::string ReadText(TStream& s, std::int32_t length) {
    if (length < 0 || length > s.Remaining()) throw EReadError();
    std::string text(static_cast<std::size_t>(length), '\0');
    s.ReadBuffer(text.data(), text.size());
    return text;
}

ArchiveHeader ReadArchiveHeader(TStream& s) {
    ArchiveHeader h;
    // The inner read finishes first, so ReadText checks the length against what remains after the
    // length field.
    h.Title = ReadText(s, ReadInt32(s));
    h.TotalBytes = ReadInt32(s);
    h.FileCount = ReadInt32(s);
    return h;
}

void ReadSegmentMagic(TStream& s) {
    unsigned char b[4];
    s.ReadBuffer(b, 4);
    if (std::memcmp(b, kSegmentMagic, 4) != 0) throw EInvalidArchiveType();
}

}  // namespace stowpak
