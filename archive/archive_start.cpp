#include "archive/archive_start.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "archive/catalogue.h"
#include "archive/format.h"
#include "stowpak/exception.h"
#include "stowpak/names_and_times.h"

namespace stowpak {

namespace {

// No writer stores a name longer than a path can be; a name length past the
// end of the file and beyond this is damage, not a file cut off inside the
// name.
constexpr std::int32_t kLongestStoredName = 4096;
// Negative record lengths are passed over by every reader, so they are
// passed over here too, but not for ever: a file of them reads as an
// archive whose records the readers will judge.
constexpr int kMostSkippedLengths = 4096;

// The volume number a later volume's extension tells: ".002" is 2.
std::uint32_t VolumeFromExtension(const std::string& name) {
    const std::string leaf = ExtractFileName(name);
    const std::size_t point = leaf.rfind('.');
    if (point == std::string::npos || leaf.size() - point != 4) return 0;
    const std::string digits = leaf.substr(point + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    const auto n = static_cast<std::uint32_t>(std::stoul(digits));
    return n < 2 ? 1000 + n : n;
}

// Reads the file from the start, counting what is left, so that a length
// is compared with the file before anything is read for it.
class StartReader {
public:
    explicit StartReader(TStream& s) : s_(s), size_(s.Size()) {}

    std::int64_t Size() const { return size_; }
    std::int64_t Position() const { return position_; }
    std::int64_t Left() const { return size_ - position_; }

    std::int32_t Int32() {
        position_ += 4;
        return ReadInt32(s_);
    }
    void Bytes(char* buffer, std::size_t count) {
        s_.ReadBuffer(buffer, count);
        position_ += static_cast<std::int64_t>(count);
    }
    void Skip(std::int64_t count) {
        position_ += count;
        s_.Seek(position_, SeekOrigin::Beginning);
    }

private:
    TStream& s_;
    const std::int64_t size_;
    std::int64_t position_ = 0;
};

// What is wrong with the archive header, "" when nothing. The title is any
// text a person gave, but never one with a NUL byte (no command line and
// no edit box passes one), which tells a header from binary data that
// happens to begin with a small number.
std::string HeaderProblem(StartReader& in) {
    if (in.Size() < 4)
        return "the file is " + std::to_string(in.Size()) + " bytes long, shorter than an archive header";
    const std::int32_t title = in.Int32();
    if (title < 0) return "title length " + std::to_string(title) + " is negative";
    if (title > in.Left()) return "title length " + std::to_string(title) + " is longer than the file";
    if (static_cast<std::int64_t>(title) + 8 > in.Left()) return "the file ends inside the archive header";
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::int32_t>(title, 64 * 1024)));
    for (std::int32_t done = 0; done < title;) {
        const std::size_t n = std::min<std::size_t>(piece.size(), static_cast<std::size_t>(title - done));
        in.Bytes(piece.data(), n);
        if (const void* nul = std::memchr(piece.data(), 0, n)) {
            const auto at = done + (static_cast<const char*>(nul) - piece.data());
            return "the title of " + std::to_string(title) + " bytes holds a NUL byte (at offset " +
                   std::to_string(4 + at) + "), as no title does";
        }
        done += static_cast<std::int32_t>(n);
    }
    in.Skip(8);  // total bytes and file count: any values
    return {};
}

ArchiveStart Result(ArchiveStartKind kind, std::string reason = {}) {
    ArchiveStart start;
    start.Kind = kind;
    start.Reason = std::move(reason);
    return start;
}

// The first record after a plausible header.
ArchiveStart FirstRecord(StartReader& in) {
    const auto noEntry = [] { return Result(ArchiveStartKind::NoEntry, "the archive ends before its first entry"); };
    const auto damaged = [](const std::string& what) {
        return Result(ArchiveStartKind::DamagedFirstRecord, "the first record of the archive is damaged: " + what);
    };
    std::int32_t length = 0;
    std::int64_t at = 0;
    for (int skipped = 0;; ++skipped) {
        if (in.Left() < 4) return noEntry();
        at = in.Position();
        length = in.Int32();
        if (length >= 0) break;
        if (skipped == kMostSkippedLengths) return Result(ArchiveStartKind::Archive);
    }
    if (length == 0) return Result(ArchiveStartKind::Archive);  // the end marker: an empty archive
    if (length > in.Left()) {
        if (length <= kLongestStoredName) return noEntry();
        return damaged("name length " + std::to_string(length) + " at offset " + std::to_string(at) +
                       " is longer than the file");
    }
    char name[kVolumeLinkLength] = {};
    const auto head = static_cast<std::size_t>(std::min(length, kVolumeLinkLength));
    in.Bytes(name, head);
    in.Skip(length - static_cast<std::int32_t>(head));
    // A link is followed by every reader; whether it leads anywhere is theirs to say.
    if (IsVolumeLink(std::string(name, head))) return Result(ArchiveStartKind::Archive);
    if (in.Left() < 4) return noEntry();
    in.Int32();  // the time stamp: any value
    if (in.Left() < 8) return noEntry();
    const std::int64_t segment = in.Position();
    char magic[4];
    in.Bytes(magic, 4);
    if (std::memcmp(magic, kSegmentMagic, 4) != 0)
        return damaged("the data segment at offset " + std::to_string(segment) + " does not begin with 45 43 53 00");
    if (const std::int32_t segmentLength = in.Int32(); segmentLength < 0)
        return damaged("segment length " + std::to_string(segmentLength) + " at offset " + std::to_string(segment + 4));
    return Result(ArchiveStartKind::Archive);
}

}  // namespace

ArchiveStart ExamineArchiveStart(Env& env, const std::string& name) {
    if (!env.FileExists(name)) return Result(ArchiveStartKind::NoFile);
    std::unique_ptr<TStream> file = env.OpenRead(name);
    StartReader in(*file);
    if (in.Size() == 0) return Result(ArchiveStartKind::Empty, "the file is empty");
    std::string problem = HeaderProblem(in);
    if (problem.empty()) return FirstRecord(in);

    // A volume after the first begins with the data segment that carries
    // on the file the volume before broke off.
    char first[4] = {};
    if (in.Size() >= 4) {
        file->Seek(0, SeekOrigin::Beginning);
        file->ReadBuffer(first, 4);
    }
    if (in.Size() >= 4 && std::memcmp(first, kSegmentMagic, 4) == 0) {
        ArchiveStart start = Result(ArchiveStartKind::LaterVolume);
        start.Volume = VolumeFromExtension(name);
        start.Reason = start.Volume ? "it is volume " + std::to_string(start.Volume) + " of an archive, not its first"
                                    : "it is a later volume of an archive, not its first";
        return start;
    }
    return Result(ArchiveStartKind::NotArchive, std::move(problem));
}

std::string LaterVolumeText(const std::string& name, const ArchiveStart& start) {
    return name + (start.Volume ? " is volume " + std::to_string(start.Volume) + " of an archive"
                                : " is a later volume of an archive");
}

std::string WhyNotReplaceable(Env& env, const std::string& name) {
    try {
        const ArchiveStart start = ExamineArchiveStart(env, name);
        if (start.Replaceable()) return {};
        if (start.Kind == ArchiveStartKind::LaterVolume) return LaterVolumeText(name, start);
        return name + " exists and is not a stowpak archive";
    } catch (const std::exception& e) {
        return name + " exists and cannot be read (" + RootMessage(e) + ")";
    }
}

std::string WhyIncrementalMayNotReplace(Env& env, const std::string& name) {
    try {
        const std::optional<Catalogue> catalogue = ReadArchiveCatalogue(env, name);
        if (!catalogue || catalogue->Incremental) return {};
    } catch (const std::exception& e) {
        return CatalogueFileName(name) + " cannot be read (" + RootMessage(e) + "): it cannot be told whether " + name +
               " holds a full backup; an incremental does not replace it";
    }
    return name + " holds a full backup; an incremental does not replace it";
}

}  // namespace stowpak
