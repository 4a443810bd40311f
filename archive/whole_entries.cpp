/*
 * Lists an archive's entries by reading through all their data and adding up decoded lengths. A
 * size is known only at the entry's end, so the entry is held in hand, across volume links too,
 * until a new entry, the end record or the end of a volume closes it.
 */
#include "archive/whole_entries.h"

#include <vector>

#include "stowpak/lzrw1kh.h"

namespace stowpak {

ScanTotals ListWholeEntries(Env& env, const std::string& archive,
                            const std::function<void(const ScannedEntry&)>& onEntry) {
    ScanTotals totals;
    ArchiveReader reader(env);
    try {
        totals.Header = reader.Open(archive);
    } catch (const Exception&) {
        RaiseWithCause(Exception("Cannot read archive"));
    }

    std::vector<std::uint8_t> block(kBufferSize);
    ScannedEntry entry;  // the entry whose data is being read, while inEntry
    bool inEntry = false;
    std::int64_t record = 0;
    std::int64_t offset = 0;
    auto report = [&] {
        if (!inEntry) return;
        ++totals.Entries;
        totals.Bytes += entry.Size;
        if (onEntry) onEntry(entry);
        inEntry = false;
    };
    auto readSegment = [&] {
        SegmentReader segment(reader.Volume());
        while (segment.More()) {
            // Taken before the read, so that a failure is located at the start of its chunk.
            offset = reader.Volume().Position();
            const std::uint16_t n = segment.ReadChunk(block.data());
            const std::uint16_t length = DecodedLength(block.data(), n, kBufferSize);
            // With no entry in hand, as when a link is the first record, chunks are read past and
            // not counted.
            if (inEntry) entry.Size += length;
        }
    };

    try {
        for (;;) {
            ++record;
            offset = reader.Volume().Position();
            // Where a record should begin, the data of the entry in hand is
            // complete whatever follows: a link would continue it, but a
            // volume that ends here holds no link.
            if (inEntry && reader.Volume().Remaining() == 0) report();
            ArchiveRecord r = reader.Next();
            if (r.Kind == RecordKind::End) break;
            if (r.Kind == RecordKind::Skipped) continue;
            // No report here: 100 decoded bytes before the link and 50 after it make one entry of
            // 150.
            if (r.Kind == RecordKind::VolumeLink) {
                const std::string next = reader.CheckedLinkTarget(r);
                reader.CloseVolume();
                reader.OpenVolume(next);
                ++totals.Volumes;
                offset = 0;
                readSegment();
                continue;
            }
            report();
            // offset is still the record's start; readSegment moves it on to the chunks.
            entry = ScannedEntry{r.Text, r.TimeStamp, 0, reader.VolumeNumber(), offset};
            inEntry = true;
            readSegment();
        }
    } catch (const Exception& e) {
        throw ELocatedDamage(e.Message(), reader.VolumeName(), reader.VolumeNumber(), offset, record,
                             inEntry ? entry.Name : std::string());
    }
    // An end record leaves the last entry in hand; if already reported, this does nothing.
    report();
    return totals;
}

}  // namespace stowpak
