// Records of the archive format. docs/format.md has the byte tables; in
// short, all integers are 32-bit little-endian two's complement:
//
//   archive header  : title length, title, total bytes, file count
//   entry header    : name length (> 0), name, DOS time stamp
//   data segment    : 45 43 53 00 ("ECS\0"), segment length, chunks
//   chunk           : block length (2..32774, IsBlockLength), block
//   volume link     : 12, "NEXT:DISK" + three-digit volume number
//   end marker      : 0
//
// The writer and every reader share these routines, so the naming of
// volumes and the recognition of a link record cannot drift apart.
#pragma once

#include <cstdint>
#include <string>

#include "stowpak/exception.h"
#include "stowpak/stream.h"

namespace stowpak {

inline constexpr unsigned char kSegmentMagic[4] = {0x45, 0x43, 0x53, 0x00};
inline constexpr const char* kVolumeLinkPrefix = "NEXT:DISK";
inline constexpr std::int32_t kVolumeLinkLength = 12;
// The length a data segment carries until its end is written. A backup
// cut off by a crash, a kill or a full disk leaves it in place, and no
// reader accepts it: it is longer than any volume can be, so the cut entry
// reads as damage instead of as a complete file of 0 bytes.
inline constexpr std::int32_t kUnfinishedSegmentLength = 0x7FFFFFFF;
// Width of a listing line's name column.
inline constexpr std::size_t kListingNameWidth = 45;

// Raised for a data segment that does not begin with the magic.
class EInvalidArchiveType : public Exception {
public:
    EInvalidArchiveType() : Exception("Invalid archive type", FailureKind::Damaged) {}
};

// The last three characters of "00" followed by n: 001, 010, 100, 000 for 1000.
std::string VolumeDigits(std::uint32_t volumeNumber);
// The name of volume n from the name of volume n - 1.
std::string NextVolumeName(const std::string& previousName, std::uint32_t volumeNumber);
// Replaces the extension by a point and the three link digits.
std::string VolumeNameFromDigits(const std::string& previousName, const std::string& digits);
// A record text that begins with exactly "NEXT:DISK".
bool IsVolumeLink(const std::string& recordText);
// "NEXT:DISK" + three digits.
std::string VolumeLinkText(std::uint32_t volumeNumber);

// "FILE" + three digits + ".ID".
std::string ListingFileName(std::uint32_t volumeNumber);
// The name padded with spaces to 45 characters (longer names whole), a
// space and the size in decimal.
std::string ListingLine(const std::string& name, std::int64_t size);

// --- Writers ---
void WriteInt32(TStream& s, std::int32_t value);
// A 32-bit length and the characters.
void WriteText(TStream& s, const std::string& text);
void WriteArchiveHeader(TStream& s, const std::string& title, std::int32_t totalBytes, std::int32_t fileCount);
// Writes the magic and the unfinished-segment length; returns the length
// field's position, where EndSegment writes the real length.
std::int64_t BeginSegment(TStream& s);
// Writes the segment length back at lengthPosition; the position stays at
// the end.
void EndSegment(TStream& s, std::int64_t lengthPosition, std::int32_t segmentLength);
void WriteChunk(TStream& s, const std::uint8_t* block, std::int32_t blockLength);
void WriteVolumeLink(TStream& s, std::uint32_t nextVolumeNumber);
void WriteEndMarker(TStream& s);

// --- Readers. A short read raises EReadError ("Stream read error"). ---
std::int32_t ReadInt32(TStream& s);
// Reads length characters. A length below 0 or above what the stream still
// holds is a read error, raised before anything is allocated.
std::string ReadText(TStream& s, std::int32_t length);

struct ArchiveHeader {
    std::string Title;
    std::int32_t TotalBytes = 0;
    std::int32_t FileCount = 0;
};
ArchiveHeader ReadArchiveHeader(TStream& s);

// Reads the four magic bytes; raises EInvalidArchiveType unless they are
// 45 43 53 00.
void ReadSegmentMagic(TStream& s);

}  // namespace stowpak
