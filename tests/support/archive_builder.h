// Writes archives from a description, record by record, with the format's
// own writers: entries with their data, volume breaks at chosen offsets,
// and raw bytes wherever a test wants a damaged or unusual record. Readers
// are tested against what it builds without going through Backup.
//
//     ArchiveBuilder b("title");
//     b.Entry("/d/a.txt", data, stamp, {40000});  // volume break at byte 40000
//     b.End();
//     b.Save(dir / "a.bck");                       // a.bck, a.002
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stowpak/stream.h"

namespace stowpak::testing {

// The entries' time stamp: September 2001, at 40 seconds past a minute in
// any time zone; kStamp + n is 2n seconds later for n up to 9. Made when
// the program starts, so not for use in other namespace-scope constants.
extern const std::int32_t kStamp;
// The time in seconds that a DOS stamp stands for; a stamp that stands for
// none fails the test.
std::int64_t UnixOf(std::int32_t dos);

class ArchiveBuilder {
public:
    explicit ArchiveBuilder(const std::string& title = "test");

    // An entry header and its data: one segment, or one per volume when
    // breaks (ascending offsets into data) end volumes inside it. Counts in
    // the header's totals.
    ArchiveBuilder& Entry(const std::string& name, const std::string& data, std::int32_t stamp,
                          const std::vector<std::size_t>& breaks = {});
    // A data segment of data, in chunks of at most 32773 bytes.
    ArchiveBuilder& Segment(const std::string& data);
    // A volume link record to the next volume, which begins here.
    ArchiveBuilder& Link();
    ArchiveBuilder& End();
    ArchiveBuilder& Int(std::int32_t value);
    ArchiveBuilder& Text(const std::string& text);
    ArchiveBuilder& Raw(const std::string& bytes);
    // Header totals to write instead of the ones counted by Entry.
    ArchiveBuilder& Totals(std::int32_t totalBytes, std::int32_t fileCount);

    std::size_t VolumeCount() const { return volumes_.size(); }
    // Volume i (0-based) with its header totals filled in.
    std::string Bytes(std::size_t volume = 0);
    // Writes volume 1 under name and the others beside it, named as the
    // format names them; returns the names written.
    std::vector<std::string> Save(const std::string& name);

private:
    TMemoryStream& Current() { return *volumes_.back(); }

    std::vector<std::unique_ptr<TMemoryStream>> volumes_;
    std::int64_t totalsPosition_;
    std::int64_t totalBytes_ = 0;
    std::int32_t fileCount_ = 0;
    bool fixedTotals_ = false;
};

// n bytes of text-like data that compresses well.
std::string CompressibleData(std::size_t n, unsigned seed = 1);
// n bytes that do not compress: every block is stored, one byte longer
// than its data, so chunk and volume sizes are known.
std::string RandomData(std::size_t n, unsigned seed = 1);

}  // namespace stowpak::testing
