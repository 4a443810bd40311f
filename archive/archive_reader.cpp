#include "archive/archive_reader.h"

#include <vector>

#include "stowpak/lzrw1kh.h"

namespace stowpak {

namespace {

// A volume whose size is taken once, at its opening, from the status query
// the opening made: every record and segment length is checked against
// what is left of the volume; asking the system each time would cost a
// status query per file restored. A volume is read, not written, while an
// archive is walked; one cut short meanwhile still ends in a short read.
class VolumeStream : public TStream {
public:
    explicit VolumeStream(std::unique_ptr<TStream> file) : file_(std::move(file)) {
        TFileState state;
        size_ = file_->StateAtOpen(state) ? state.Size : file_->Size();
    }
    std::size_t Read(void* buffer, std::size_t count) override { return file_->Read(buffer, count); }
    void Write(const void* buffer, std::size_t count) override { file_->Write(buffer, count); }
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override { return file_->Seek(offset, origin); }
    std::int64_t Size() override { return size_; }
    int Handle() const override { return file_->Handle(); }
    std::string FileName() const override { return file_->FileName(); }
    bool StateAtOpen(TFileState& state) const override { return file_->StateAtOpen(state); }

private:
    std::unique_ptr<TStream> file_;
    std::int64_t size_;
};

}  // namespace

SegmentReader::SegmentReader(TStream& source) : source_(source) {
    ReadSegmentMagic(source_);
    remaining_ = ReadInt32(source_);
    // No writer makes a negative length: read as "no chunks", it would
    // commit the entry as an empty file and take its data for records.
    if (remaining_ < 0) throw EMalformedRecord("segment length " + std::to_string(remaining_));
    if (remaining_ > source_.Remaining()) throw ECutSegment();
}

std::uint16_t SegmentReader::ReadChunk(std::uint8_t* block) {
    std::int32_t length = ReadInt32(source_);
    if (!IsBlockLength(length)) throw EMalformedRecord("block length " + std::to_string(length));
    // A segment's length is the sum of its chunks': a chunk that runs past
    // it reads into what should be the next record.
    if (4 + static_cast<std::int64_t>(length) > remaining_)
        throw EMalformedRecord("chunk of " + std::to_string(length) + " bytes runs past the end of its segment (" +
                               std::to_string(remaining_) + " bytes left)");
    source_.ReadBuffer(block, static_cast<std::size_t>(length));
    remaining_ -= 4 + static_cast<std::int64_t>(length);
    return static_cast<std::uint16_t>(length);
}

ArchiveHeader ArchiveReader::Open(const std::string& firstVolume) {
    volume_ = std::make_unique<VolumeStream>(env_.OpenRead(firstVolume));
    volumeName_ = firstVolume;
    volumeNumber_ = 1;
    volumesRead_ = {firstVolume};
    return ReadArchiveHeader(*volume_);
}

namespace {

// A record field of four bytes. Where the volume has fewer left, the short
// read's error, with its cause, as ECutRecord.
std::int32_t ReadRecordInt32(TStream& volume) {
    if (volume.Remaining() < 4) RaiseWithReason(ECutRecord(), volume.FileName(), "unexpected end of file");
    return ReadInt32(volume);
}

}  // namespace

ArchiveRecord ArchiveReader::Next() {
    ArchiveRecord r;
    r.Length = ReadRecordInt32(*volume_);
    if (r.Length == 0) return r;
    if (r.Length < 0) {
        r.Kind = RecordKind::Skipped;
        return r;
    }
    // A name longer than the rest of the volume: the volume ends inside it.
    if (r.Length > volume_->Remaining()) throw ECutRecord();
    r.Text = ReadText(*volume_, r.Length);
    if (IsVolumeLink(r.Text)) {
        r.Kind = RecordKind::VolumeLink;
        return r;
    }
    r.Kind = RecordKind::Entry;
    r.TimeStamp = ReadRecordInt32(*volume_);
    return r;
}

void ArchiveReader::OpenVolume(const std::string& name) {
    volume_ = std::make_unique<VolumeStream>(env_.OpenRead(name));
    volumeName_ = name;
    ++volumeNumber_;
    volumesRead_.insert(name);
}

std::string ArchiveReader::CheckedLinkTarget(const ArchiveRecord& link) const {
    // Only the first twelve characters count, as in every reader of links.
    if (link.Text.compare(0, kVolumeLinkLength, VolumeLinkText(volumeNumber_ + 1)) != 0)
        throw EBadVolumeLink(link.Text, volumeNumber_);
    std::string next = stowpak::NextVolumeName(volumeName_, volumeNumber_ + 1);
    if (volumesRead_.count(next))
        throw EBadVolumeLink(link.Text.substr(0, kVolumeLinkLength), volumeNumber_,
                             " names a volume already read (" + next + ")");
    return next;
}

ELocatedDamage::ELocatedDamage(const std::string& cause, const std::string& volumeName, std::uint32_t volume,
                               std::int64_t offset, std::int64_t record, const std::string& entry, FailureKind kind)
    : Exception(cause + " in volume " + std::to_string(volume) + " (" + volumeName + ") at offset " +
                    std::to_string(offset) + ", record " + std::to_string(record) +
                    (entry.empty() ? std::string() : " (" + entry + ")"),
                kind),
      cause_(cause),
      volume_(volume),
      offset_(offset),
      record_(record) {}

ScanTotals ScanArchive(Env& env, const std::string& archive, ScanDepth depth,
                       const std::function<void(const ScannedEntry&)>& onEntry) {
    ScanObserver observer;
    observer.End = onEntry;
    return ScanArchive(env, archive, depth, observer);
}

ScanTotals ScanArchive(Env& env, const std::string& archive, ScanDepth depth, const ScanObserver& observer) {
    ScanTotals totals;
    ArchiveReader reader(env);
    try {
        totals.Header = reader.Open(archive);
    } catch (const Exception&) {
        RaiseWithCause(Exception("Cannot read archive"));
    }

    std::vector<std::uint8_t> block(kBufferSize);
    std::vector<std::uint8_t> scratch(depth == ScanDepth::Decode ? kBufferSize : 0);
    ScannedEntry entry;
    bool inEntry = false;
    std::int64_t record = 0;
    std::int64_t offset = 0;  // where the item being read began
    std::string context;      // the entry whose record or data is being read

    auto finishEntry = [&] {
        if (!inEntry) return;
        ++totals.Entries;
        totals.Bytes += entry.Size;
        entry.LastVolume = reader.VolumeNumber();
        if (observer.End) observer.End(entry);
        inEntry = false;
    };
    auto readSegment = [&] {
        offset = reader.Volume().Position();
        SegmentReader segment(reader.Volume());
        while (segment.More()) {
            offset = reader.Volume().Position();
            std::uint16_t n = segment.ReadChunk(block.data());
            if (depth == ScanDepth::Decode) {
                const std::uint16_t length = DecompressBlock(block.data(), scratch.data(), n, kBufferSize);
                entry.Size += length;
                if (observer.Data && inEntry) observer.Data(scratch.data(), length);
            } else {
                entry.Size += DecodedLength(block.data(), n, kBufferSize);
            }
        }
    };

    try {
        for (;;) {
            ++record;
            context.clear();
            offset = reader.Volume().Position();
            ArchiveRecord r;
            try {
                r = reader.Next();
            } catch (const Exception&) {
                // A volume that ends where a record would begin holds all
                // the data of the entry in hand that it will ever hold: the
                // entry is reported (a restore writes it too), then the
                // damage.
                if (inEntry && offset == reader.Volume().Size()) finishEntry();
                throw;
            }
            if (r.Kind == RecordKind::End) break;
            if (r.Kind == RecordKind::Skipped) continue;
            if (r.Kind == RecordKind::VolumeLink) {
                std::string next = reader.CheckedLinkTarget(r);
                reader.CloseVolume();
                reader.OpenVolume(next);
                ++totals.Volumes;
                offset = 0;
                if (inEntry) context = entry.Name;
                readSegment();  // continues the entry in hand, if any
                continue;
            }
            finishEntry();
            entry = ScannedEntry{r.Text, r.TimeStamp, 0, reader.VolumeNumber(), offset};
            inEntry = true;
            context = entry.Name;
            if (observer.Begin) observer.Begin(entry);
            readSegment();
        }
    } catch (const ELocatedDamage&) {
        throw;
    } catch (const EBadVolumeLink& link) {
        throw ELocatedDamage(link.Unplaced(), reader.VolumeName(), reader.VolumeNumber(), offset, record, context,
                             link.Kind());
    } catch (const Exception& e) {
        throw ELocatedDamage(e.Message(), reader.VolumeName(), reader.VolumeNumber(), offset, record, context,
                             e.Kind());
    }
    finishEntry();
    return totals;
}

}  // namespace stowpak
