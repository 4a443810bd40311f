/*
 * Builds archives in memory, one stream per volume, and hands them out as byte strings or files.
 * Each record goes to the newest volume, so the order of calls is the order of records, and a link
 * moves all later writes to a fresh volume. The header totals start as zeros and are filled in
 * when bytes are asked for, once the entries have been counted. Two generators supply repeatable
 * data, one that compresses and one that does not.
 */
#include "support/archive_builder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

#include "archive/format.h"
#include "stowpak/lzrw1kh.h"
#include "stowpak/names_and_times.h"
#include "support/temp_dir.h"

namespace stowpak::testing {

const std::int32_t kStamp = UnixToDosDateTime(1000000000);

// EXPECT_TRUE doesn't stop the test, so a stamp that fails to convert is reported and the caller
// still gets a value back.
std::int64_t UnixOf(std::int32_t dos) {
    std::int64_t seconds = 0;
    EXPECT_TRUE(DosDateTimeToUnix(dos, seconds));
    return seconds;
}

ArchiveBuilder::ArchiveBuilder(const std::string& title) {
    volumes_.push_back(std::make_unique<TMemoryStream>());
    WriteText(Current(), title);
    totalsPosition_ = Current().Position();
    WriteInt32(Current(), 0);
    WriteInt32(Current(), 0);
}

// With 100000 bytes and breaks {40000}, bytes 0 to 39999 form the first segment, then comes the
// link, and the other 60000 bytes open the next volume. Breaks must ascend, since at - from is
// unsigned. A break at the end of data leaves an empty last segment.
ArchiveBuilder& ArchiveBuilder::Entry(const std::string& name, const std::string& data, std::int32_t stamp,
                                      const std::vector<std::size_t>& breaks) {
    WriteText(Current(), name);
    WriteInt32(Current(), stamp);
    std::size_t from = 0;
    for (std::size_t at : breaks) {
        Segment(data.substr(from, at - from));
        Link();
        from = at;
    }
    Segment(data.substr(from));
    if (!fixedTotals_) {
        totalBytes_ += static_cast<std::int64_t>(data.size());
        ++fileCount_;
    }
    return *this;
}

ArchiveBuilder& ArchiveBuilder::Segment(const std::string& data) {
    std::int64_t lengthPosition = BeginSegment(Current());
    std::int32_t length = 0;
    std::vector<std::uint8_t> block(kBufferSize);
    for (std::size_t at = 0; at < data.size(); at += kMaxChunk) {
        auto n = static_cast<std::uint16_t>(std::min<std::size_t>(kMaxChunk, data.size() - at));
        std::uint16_t b = CompressBlock(reinterpret_cast<const std::uint8_t*>(data.data()) + at, block.data(), n);
        WriteChunk(Current(), block.data(), b);
        // The segment length counts the 4-byte prefix of each chunk too. 40000 incompressible
        // bytes make chunks of 32773 and 7227, stored as 32774 and 7228, so the length is 40010.
        length += 4 + b;
    }
    EndSegment(Current(), lengthPosition, length);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::Link() {
    // The link must be written before the new volume is added, because Current() is always the
    // last one. With one volume so far, it names volume 2.
    WriteVolumeLink(Current(), static_cast<std::uint32_t>(volumes_.size() + 1));
    volumes_.push_back(std::make_unique<TMemoryStream>());
    return *this;
}

ArchiveBuilder& ArchiveBuilder::End() {
    WriteEndMarker(Current());
    return *this;
}

ArchiveBuilder& ArchiveBuilder::Int(std::int32_t value) {
    WriteInt32(Current(), value);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::Text(const std::string& text) {
    WriteText(Current(), text);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::Raw(const std::string& bytes) {
    Current().WriteBuffer(bytes.data(), bytes.size());
    return *this;
}

ArchiveBuilder& ArchiveBuilder::Totals(std::int32_t totalBytes, std::int32_t fileCount) {
    totalBytes_ = totalBytes;
    fileCount_ = fileCount;
    // From here on Entry leaves the totals alone, so the call works before or after the entries.
    fixedTotals_ = true;
    return *this;
}

// The totals live in the first volume whichever one is asked for. Its position is put back
// afterwards, so building can go on after a call.
std::string ArchiveBuilder::Bytes(std::size_t volume) {
    TMemoryStream& first = *volumes_.front();
    std::int64_t end = first.Position();
    first.Seek(totalsPosition_, SeekOrigin::Beginning);
    WriteInt32(first, static_cast<std::int32_t>(totalBytes_));
    WriteInt32(first, fileCount_);
    first.Seek(end, SeekOrigin::Beginning);
    return volumes_.at(volume)->Data();
}

std::vector<std::string> ArchiveBuilder::Save(const std::string& name) {
    std::vector<std::string> names;
    std::string volumeName = name;
    for (std::size_t i = 0; i < volumes_.size(); ++i) {
        if (i > 0) volumeName = NextVolumeName(volumeName, static_cast<std::uint32_t>(i + 1));
        WriteFile(volumeName, Bytes(i));
        names.push_back(volumeName);
    }
    return names;
}

std::string CompressibleData(std::size_t n, unsigned seed) {
    static const char* const kWords[] = {"archive ", "volume ", "restore ", "segment ", "chunk\n", "the ", "of "};
    std::mt19937 rng(seed);
    std::string s;
    // The longest word has 8 characters, so the text overshoots n by at most 7 before it is cut,
    // and the reserve covers that.
    s.reserve(n + 16);
    while (s.size() < n) s += kWords[rng() % 7];
    s.resize(n);
    return s;
}

std::string RandomData(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

}  // namespace stowpak::testing
