// Reading an archive record by record and volume by volume. Restore walks
// an archive with ArchiveReader and SegmentReader; so do the list and test
// commands, through ScanArchive, so that every reader of the format checks
// the same lengths in the same places.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "archive/format.h"
#include "stowpak/env.h"
#include "stowpak/exception.h"
#include "stowpak/stream.h"

namespace stowpak {

// Raised by the reader where a chunk or a volume link record holds what no
// writer produces: the message names what is wrong, not where (ScanArchive
// adds the place, as ELocatedDamage).
class EMalformedRecord : public Exception {
public:
    explicit EMalformedRecord(const std::string& what) : Exception("Damaged archive: " + what, FailureKind::Damaged) {}
};

// Raised for a volume link that does not lead to the next volume. Its
// message names the volume the link stands in, for readers that give no
// place of their own (restore); Unplaced() says the same without it, for a
// reader that adds the volume with the offset (ScanArchive), so that the
// volume is named once.
class EBadVolumeLink : public EMalformedRecord {
public:
    EBadVolumeLink(const std::string& link, std::uint32_t volume, const std::string& more = {})
        : EMalformedRecord("volume link \"" + link + "\" in volume " + std::to_string(volume) + more),
          unplaced_("Damaged archive: volume link \"" + link + "\"" + more) {}
    const std::string& Unplaced() const { return unplaced_; }

private:
    std::string unplaced_;
};

// Raised where a data segment is longer than the rest of its volume: the
// volume ends inside it, or its length is still the placeholder that an
// interrupted backup leaves. A read error like any other to most readers,
// of the kind CutShort; Restore may salvage the segment's whole chunks.
class ECutSegment : public EReadError {
public:
    ECutSegment() : EReadError(FailureKind::CutShort) {}
};

// Raised where the volume ends before the record that should begin there
// is complete: a cancelled backup leaves its last volume ending after a
// data segment, and an interrupted or cut one can end anywhere. The read
// error's message and cause, of the kind CutShort; Restore may salvage the
// entry it was writing.
class ECutRecord : public EReadError {
public:
    ECutRecord() : EReadError(FailureKind::CutShort) {}
};

enum class RecordKind {
    End,         // the end marker
    Skipped,     // a negative length: nothing more belongs to the record
    Entry,       // an entry header; its data segment follows
    VolumeLink,  // the last record of a volume
};

struct ArchiveRecord {
    RecordKind Kind = RecordKind::End;
    std::int32_t Length = 0;
    // The entry's stored name or the link text.
    std::string Text;
    // The entry's DOS time stamp (entries only).
    std::int32_t TimeStamp = 0;
};

// Reads one data segment chunk by chunk:
//
//     SegmentReader segment(volume);
//     while (segment.More()) { auto n = segment.ReadChunk(block); ... }
//
// Its chunks must fill its length exactly: a negative length, and a chunk
// that runs past the end of its segment, are damage (EMalformedRecord).
class SegmentReader {
public:
    // Reads the magic (EInvalidArchiveType when it is wrong) and the segment
    // length. A negative length is EMalformedRecord; one that the rest of
    // the volume cannot hold is a read error (ECutSegment) at once, before
    // any chunk is read; the volume then stands at the first chunk.
    explicit SegmentReader(TStream& source);

    bool More() const { return remaining_ > 0; }
    // Reads the next chunk's block into block, which has room for
    // kBufferSize bytes, and returns the block's length. A block length
    // that is no block's (IsBlockLength), or one that runs past the
    // segment, is EMalformedRecord, a volume that ends inside the block
    // EReadError.
    std::uint16_t ReadChunk(std::uint8_t* block);

private:
    TStream& source_;
    std::int64_t remaining_;
};

// The walk over an archive's records and volumes. It opens and closes the
// volumes; what to do at a volume link (ask for the medium, or look beside
// the first volume) is the caller's.
class ArchiveReader {
public:
    explicit ArchiveReader(Env& env) : env_(env) {}

    // Opens the first volume and reads the archive header.
    ArchiveHeader Open(const std::string& firstVolume);
    // Reads the next record where a name length stands; ECutRecord when
    // the volume ends before it does.
    ArchiveRecord Next();

    // The open volume; valid between Open/OpenVolume and CloseVolume.
    TStream& Volume() { return *volume_; }
    bool VolumeOpen() const { return volume_ != nullptr; }
    void CloseVolume() { volume_.reset(); }
    // Opens the volume that a link record led to; it becomes the current
    // volume and counts as the next volume number.
    void OpenVolume(const std::string& name);

    // The name of the volume a link record leads to, once the link is
    // checked (the free NextVolumeName of format.h only computes). A writer links each
    // volume to the next one, so a link text other than "NEXT:DISK" and the
    // digits of VolumeNumber() + 1 is EMalformedRecord: followed, a link
    // back to the same or an earlier volume would never end. So is a link
    // to a name already read in this walk: past volume 999 the digits come
    // round again, and a chain of 1001 volumes would lead back to .002.
    std::string CheckedLinkTarget(const ArchiveRecord& link) const;

    const std::string& VolumeName() const { return volumeName_; }
    // 1 for the first volume, counted up by OpenVolume.
    std::uint32_t VolumeNumber() const { return volumeNumber_; }

private:
    Env& env_;
    std::unique_ptr<TStream> volume_;
    std::string volumeName_;
    std::uint32_t volumeNumber_ = 0;
    std::unordered_set<std::string> volumesRead_;
};

// --- Walking a whole archive without restoring it (list, test) ---

struct ScannedEntry {
    std::string Name;
    std::int32_t TimeStamp = 0;
    // Decoded bytes over all the entry's segments.
    std::int64_t Size = 0;
    // The volume and offset of its entry header.
    std::uint32_t Volume = 1;
    std::int64_t Offset = 0;
    // The volume its data ends in (ScanArchive).
    std::uint32_t LastVolume = 1;
};

struct ScanTotals {
    ArchiveHeader Header;
    std::int64_t Entries = 0;
    std::int64_t Bytes = 0;
    std::uint32_t Volumes = 1;
};

// Raised by ScanArchive for the first damage it meets, whatever the cause
// (a malformed record, a short read, a missing volume), with its place:
// volume, offset, record and the entry in hand. Its Kind() is that of what
// was met: CutShort where the archive ends there, rather than holding
// something no writer makes.
class ELocatedDamage : public Exception {
public:
    ELocatedDamage(const std::string& cause, const std::string& volumeName, std::uint32_t volume, std::int64_t offset,
                   std::int64_t record, const std::string& entry, FailureKind kind = FailureKind::Damaged);
    const std::string& Cause() const { return cause_; }
    std::uint32_t VolumeNumber() const { return volume_; }
    std::int64_t Offset() const { return offset_; }
    // The record's number, counted from 1 after the archive header.
    std::int64_t Record() const { return record_; }

private:
    std::string cause_;
    std::uint32_t volume_;
    std::int64_t offset_;
    std::int64_t record_;
};

enum class ScanDepth {
    Lengths,  // decoded lengths only, nothing produced (list)
    Decode,   // every block decoded into a scratch buffer (test)
};

// What a walk over an archive tells, entry by entry; each is optional.
struct ScanObserver {
    // An entry's header was read; its data follows (Size is 0).
    std::function<void(const ScannedEntry&)> Begin;
    // With ScanDepth::Decode: the decoded bytes of the entry in hand,
    // chunk by chunk, in order.
    std::function<void(const std::uint8_t* data, std::size_t count)> Data;
    // The entry's data is complete.
    std::function<void(const ScannedEntry&)> End;
};

// Walks the archive from its header to its end marker, following volume
// links to the volumes beside the first one, and reports each entry once
// its data is complete: before damage is raised, every entry before it,
// also the one in hand when a volume ends where a record would begin. A
// missing volume, a short read or a damaged block
// raises ELocatedDamage naming where; an archive that cannot be opened or
// whose header cannot be read raises "Cannot read archive".
ScanTotals ScanArchive(Env& env, const std::string& archive, ScanDepth depth, const ScanObserver& observer);
ScanTotals ScanArchive(Env& env, const std::string& archive, ScanDepth depth,
                       const std::function<void(const ScannedEntry&)>& onEntry);

}  // namespace stowpak
