/*
 * Computes an XXH3-128 sum for each stored file, and formats, writes, parses and checks the lines
 * that carry the sums. During a backup, BackupChecksums hooks the component's two storing
 * observers and passes names and bytes to a ChecksumWriter, which turns each file into one line.
 * When an archive is read, ArchiveChecksums takes lines from a ChecksumFileReader in step with the
 * entries and compares hashes. Both directions share ContentHash and the line functions, so what
 * FormatChecksumLine writes, ParseChecksumLine must read back. Names and data have to arrive in
 * archive order, because a line is tied to its entry by position.
 */
#include "archive/checksums.h"

#include <cerrno>

#include <xxhash.h>

#include "archive/target_names.h"
#include "stowpak/backup.h"
#include "stowpak/exception.h"

namespace stowpak {

namespace {

constexpr std::size_t kHexDigits = 32;

// The length is part of the test. Uppercase digits are refused because Matches compares the text
// directly with Hex(), which gives lowercase only.
bool IsLowerHex(std::string_view s) {
    if (s.size() != kHexDigits) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

std::string ChecksumFileName(const std::string& archive) { return archive + ".xxh128"; }

// Owns the xxHash state, so the header needs no xxHash types. A new state is not ready for data
// until it is reset, which the ContentHash constructor does.
struct ContentHash::State {
    XXH3_state_t* xxh = nullptr;
    State() : xxh(XXH3_createState()) {
        if (!xxh) throw std::bad_alloc();
    }
    ~State() { XXH3_freeState(xxh); }
};

ContentHash::ContentHash() : state_(std::make_unique<State>()) { Reset(); }
ContentHash::~ContentHash() = default;
// A moved-from ContentHash has no state left: Reset, Update and Hex would then dereference null,
// so it may only be destroyed or assigned to.
ContentHash::ContentHash(ContentHash&&) noexcept = default;
ContentHash& ContentHash::operator=(ContentHash&&) noexcept = default;

void ContentHash::Reset() { XXH3_128bits_reset(state_->xxh); }

void ContentHash::Update(const std::uint8_t* data, std::size_t count) { XXH3_128bits_update(state_->xxh, data, count); }

// The canonical form puts the most significant byte first on any host, so the text does not depend
// on byte order. Each byte gives its high digit first: 0xa7 becomes "a7". Taking the digest leaves
// the state as it was, so more data may follow.
std::string ContentHash::Hex() const {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_->xxh));
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(kHexDigits);
    for (unsigned char byte : canonical.digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

std::string ChecksumName(const std::string& stored) { return StoredRelativeName(stored); }

std::optional<std::string> EscapedLineName(const std::string& name) {
    // Only a newline forces the escaped form: xxhsum 0.8 (Debian 12) does
    // not read it and passes over such a line without failing, so a name
    // that can be written as it is, backslashes and all, is.
    if (name.find('\n') == std::string::npos) return std::nullopt;
    // Once a name is escaped its backslashes must be doubled too, or a real backslash followed by
    // "n" would read back as a newline.
    std::string text;
    for (char c : name) {
        if (c == '\\') {
            text += "\\\\";
        } else if (c == '\n') {
            text += "\\n";
        } else {
            text += c;
        }
    }
    return text;
}

std::optional<std::string> UnescapeLineName(std::string_view name) {
    std::string plain;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            plain += name[i];
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the name has none
        // and makes the whole name invalid.
        if (++i == name.size()) return std::nullopt;
        if (name[i] == '\\') {
            plain += '\\';
        } else if (name[i] == 'n') {
            plain += '\n';
        } else if (name[i] == 'r') {
            plain += '\r';
        } else {
            return std::nullopt;
        }
    }
    return plain;
}

std::string FormatChecksumLine(const ChecksumLine& line) {
    const std::optional<std::string> escaped = EscapedLineName(line.Name);
    if (!escaped) return line.Hex + "  " + line.Name;
    return "\\" + line.Hex + "  " + *escaped;
}

std::optional<ChecksumLine> ParseChecksumLine(std::string_view text) {
    const bool escaped = !text.empty() && text[0] == '\\';
    if (escaped) text.remove_prefix(1);
    // The least a line can hold is 35 characters: 32 digits, two separators and one character of
    // name. This also keeps the fixed positions 32 and 33 read below within the text.
    if (text.size() < kHexDigits + 3) return std::nullopt;
    ChecksumLine line;
    line.Hex = std::string(text.substr(0, kHexDigits));
    if (!IsLowerHex(line.Hex)) return std::nullopt;
    // Two spaces, or a space and the "binary" star of sha256sum's lines.
    if (text[kHexDigits] != ' ' || (text[kHexDigits + 1] != ' ' && text[kHexDigits + 1] != '*')) return std::nullopt;
    std::optional<std::string> name = LineName(text.substr(kHexDigits + 2), escaped);
    if (!name) return std::nullopt;
    line.Name = std::move(*name);
    return line;
}

std::optional<std::string> LineName(std::string_view text, bool escaped) {
    if (!escaped) return std::string(text);
    return UnescapeLineName(text);
}

ChecksumWriter::ChecksumWriter(Env& env, const std::string& archive)
    : file_(env, archive, ChecksumFileName(archive), "checksum file") {}

ChecksumWriter::~ChecksumWriter() = default;

// Nothing signals the end of a file, so the start of the next one closes the line before it. A
// file that gets no Add still has a line, with the hash of no data.
void ChecksumWriter::BeginFile(const std::string& stored) {
    EndLine();
    lineName_ = ChecksumName(stored);
    hash_.Reset();
    open_ = true;
}

void ChecksumWriter::Add(const std::uint8_t* data, std::size_t count) {
    if (open_) hash_.Update(data, count);
}

void ChecksumWriter::EndLine() {
    if (!open_) return;
    open_ = false;
    file_.Write(FormatChecksumLine({hash_.Hex(), lineName_}) + '\n');
}

// The last file has no successor to close its line, so that happens here, before the file gets its
// name.
void ChecksumWriter::Commit() {
    EndLine();
    file_.Commit();
}

bool RemoveChecksumFile(Env& env, const std::string& archive) {
    return RemoveSideFile(env, archive, ChecksumFileName(archive));
}

BackupChecksums::BackupChecksums(TStowpak& component, Env& env, const std::string& archive, bool write)
    : component_(component),
      storingFile_(component.OnStoringFile),
      storingChunk_(component.OnStoringChunk),
      removeOld_(component, env, archive, ChecksumFileName(archive), "checksum file") {
    // Without write the observers stay as the caller set them, but removeOld_ is already
    // constructed, so an older archive's sums are still dealt with.
    if (!write) return;
    writer_ = std::make_unique<ChecksumWriter>(env, archive);
    component.OnStoringFile = [this](const std::string& name) {
        writer_->BeginFile(name);
        if (storingFile_) storingFile_(name);
    };
    component.OnStoringChunk = [this](const std::uint8_t* data, std::size_t count) {
        writer_->Add(data, count);
        if (storingChunk_) storingChunk_(data, count);
    };
}

// The replaced observers capture this object, so they must not outlive it. Whatever the caller set
// on the component in the meantime is overwritten.
BackupChecksums::~BackupChecksums() {
    component_.OnStoringFile = storingFile_;
    component_.OnStoringChunk = storingChunk_;
}
std::string BackupChecksums::Commit() {
    if (!writer_) return {};
    try {
        writer_->Commit();
    } catch (const std::exception& e) {
        return DescribeWithCauses(e) + "; the archive is complete, without its checksum file";
    }
    return {};
}

ChecksumFileReader::ChecksumFileReader(Env& env, const std::string& name) : name_(name), file_(env.OpenRead(name)) {}

std::optional<ChecksumLine> ChecksumFileReader::Next() {
    for (;;) {
        const std::size_t end = buffer_.find('\n', start_);
        // A last line without a line end counts only once the end of the file is known; until then
        // it may be just the part read so far.
        if (end != std::string::npos || (eof_ && start_ < buffer_.size())) {
            const std::size_t stop = end == std::string::npos ? buffer_.size() : end;
            ++number_;
            std::optional<ChecksumLine> line =
                ParseChecksumLine(std::string_view(buffer_).substr(start_, stop - start_));
            // After an unterminated last line this is one past the buffer's size. That does no
            // harm: the next call finds nothing and returns at the eof_ test, before the erase.
            start_ = stop + 1;
            if (!line) throw Exception(name_ + ", line " + std::to_string(number_) + ": not a checksum line");
            return line;
        }
        if (eof_) return std::nullopt;
        // Drops the lines already returned and keeps the unfinished one, so the buffer grows with
        // the longest line, not with the file.
        buffer_.erase(0, start_);
        start_ = 0;
        char chunk[64 * 1024];
        const std::size_t got = file_->Read(chunk, sizeof chunk);
        if (got == 0) {
            eof_ = true;
        } else {
            buffer_.append(chunk, got);
        }
    }
}

std::vector<ChecksumLine> ReadChecksumFile(Env& env, const std::string& name) {
    ChecksumFileReader reader(env, name);
    std::vector<ChecksumLine> lines;
    while (std::optional<ChecksumLine> line = reader.Next()) lines.push_back(std::move(*line));
    return lines;
}

ArchiveChecksums::ArchiveChecksums(Env& env, const std::string& archive, std::function<void(const std::string&)> unused)
    : name_(ChecksumFileName(archive)), unused_(std::move(unused)) {
    if (!env.FileExists(name_)) return;
    found_ = true;
    reader_ = std::make_unique<ChecksumFileReader>(env, name_);
}

ArchiveChecksums::~ArchiveChecksums() = default;

void ArchiveChecksums::BeginEntry(const std::string& stored) {
    // Cleared first, so that an early return below cannot leave the previous entry's hash to be
    // held against this one.
    expected_.reset();
    const std::string entry = std::to_string(++entries_);
    if (!reader_) return;
    std::optional<ChecksumLine> line;
    try {
        line = reader_->Next();
    } catch (const std::exception& e) {
        return StopUsing(DescribeWithCauses(e));
    }
    const std::string foreign = name_ + " does not belong to this archive: ";
    if (!line) return StopUsing(foreign + "it has no line where entry " + entry + " is " + stored);
    if (line->Name != ChecksumName(stored))
        return StopUsing(foreign + "line " + entry + " names " + line->Name + " where entry " + entry + " is " +
                         stored);
    expected_ = std::move(line->Hex);
    hash_.Reset();
}

void ArchiveChecksums::Add(const std::uint8_t* data, std::size_t count) {
    if (expected_) hash_.Update(data, count);
}

bool ArchiveChecksums::Matches() const { return !expected_ || hash_.Hex() == *expected_; }

void ArchiveChecksums::EndOfArchive() {
    expected_.reset();
    if (!reader_) return;
    // While the reader is in use, each entry has taken exactly one line, so counting goes on from
    // entries_: 5 entries with two lines left over give 7. A file with too few lines was already
    // caught in BeginEntry.
    std::size_t lines = entries_;
    try {
        while (reader_->Next()) ++lines;
    } catch (const std::exception& e) {
        return StopUsing(DescribeWithCauses(e));
    }
    if (lines > entries_)
        StopUsing(name_ + " does not belong to this archive: it has " + std::to_string(lines) + " lines for " +
                  std::to_string(entries_) + " entries");
}

// Dropping the reader makes later BeginEntry and EndOfArchive calls return early, so the reason is
// reported once. With expected_ cleared, Matches returns true for the entries that follow.
void ArchiveChecksums::StopUsing(const std::string& why) {
    reader_.reset();
    expected_.reset();
    if (unused_) unused_(why);
}

}  // namespace stowpak
