// The checksum file beside an archive: ARCHIVE.xxh128, one line per
// stored file in the form `xxhsum -H2` writes and `xxhsum -c` checks (the
// XXH3-128 of the file's data in hex, two spaces, its name). The archive's
// own bytes know nothing of it: readers of the format never need it, and
// anyone can check a restored tree with xxhsum alone.
//
// The name on a line is the stored name less its root, that is the path a
// restore gives the file below the directory it restores into: xxhsum -c
// run there checks the restored copies, run from "/" the originals. A name
// holding a newline cannot stand on a line as it is and is written in the
// escaped form of GNU's sha256sum (a backslash before the hash, "\n" and
// "\\" in the name); every other name is written as it is, which every
// reader of these lines takes literally, backslashes included.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/side_file.h"
#include "stowpak/env.h"

namespace stowpak {

class TStowpak;

// "week.bck" gives "week.bck.xxh128".
std::string ChecksumFileName(const std::string& archive);

// XXH3-128 over bytes given piece by piece.
class ContentHash {
public:
    ContentHash();
    ~ContentHash();
    ContentHash(ContentHash&&) noexcept;
    ContentHash& operator=(ContentHash&&) noexcept;

    void Reset();
    void Update(const std::uint8_t* data, std::size_t count);
    // The hash of everything since the last Reset: 32 lowercase hex digits,
    // most significant first, as xxhsum prints it.
    std::string Hex() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct ChecksumLine {
    std::string Hex;   // 32 lowercase hex digits
    std::string Name;  // as the file system spells it (unescaped)
};

// The name a stored name gets on its line: where restore puts it below
// its target directory.
std::string ChecksumName(const std::string& stored);

// A name as it stands on a line of a file beside an archive (this one,
// the catalogue): nullopt when it stands there as it is (it holds no
// newline); otherwise the escaped form, "\\" for a backslash and "\n" for a
// newline, and the line begins with a backslash to say so.
std::optional<std::string> EscapedLineName(const std::string& name);
// The name an escaped form stands for ("\r" too, as other tools write
// it); nullopt for a backslash before anything else, or at the end.
std::optional<std::string> UnescapeLineName(std::string_view escaped);
// The name a line holds: text as it stands, or unescaped when the line
// began with the escape's backslash; nullopt for a broken escape.
std::optional<std::string> LineName(std::string_view text, bool escaped);

// One line, without its line end.
std::string FormatChecksumLine(const ChecksumLine& line);
// A line as xxhsum -H2 or sha256sum-style tools write it, the escaped
// form included; nullopt for anything else.
std::optional<ChecksumLine> ParseChecksumLine(std::string_view text);

// Writes the checksum file of a backup as it goes, from the component's
// observers: BeginFile from OnStoringFile, Add from OnStoringChunk. Each
// line goes to a new file under a temporary name beside the archive as
// soon as its file is stored, so that memory does not grow with the number
// of files; Commit pushes it to the medium and only then gives it its name,
// so that no crash leaves a half file under that name. Destroyed without
// Commit (a backup that did not complete), it removes the temporary file.
//
// Nothing here raises while the backup runs: a failure to create or write
// the file must not fail the backup. Commit raises it, as "Cannot write
// checksum file NAME" with the reason as its cause.
class ChecksumWriter {
public:
    ChecksumWriter(Env& env, const std::string& archive);
    ~ChecksumWriter();
    ChecksumWriter(const ChecksumWriter&) = delete;
    ChecksumWriter& operator=(const ChecksumWriter&) = delete;

    void BeginFile(const std::string& stored);
    void Add(const std::uint8_t* data, std::size_t count);
    void Commit();

private:
    void EndLine();

    StagedSideFile file_;
    ContentHash hash_;
    std::string lineName_;  // the file being summed, while open_
    bool open_ = false;
};

// Removes the checksum file of archive. Returns false when one is still
// there (it could not be removed).
bool RemoveChecksumFile(Env& env, const std::string& archive);

// The checksum file of one backup, by the rules every front end follows.
// Sums of an older archive must never stand beside the new one, not even
// after a crash: with the component's SafeReplace they go (durably) just
// before the first volume takes its name, so that a backup that fails or is
// cancelled leaves the old archive with its sums; without it, the archive
// is overwritten from its first byte, and they go before that. With write,
// the new sums are
// taken from the bytes read for the chunks, as the archive holds them (no
// file is read twice): for the life of this object the component's
// OnStoringFile and OnStoringChunk feed a ChecksumWriter first and then
// whatever the caller had set there, which is put back when it goes. Only
// Commit, after a completed backup, gives the file its name; destroyed
// without it, nothing is left.
class BackupChecksums {
public:
    // Raises, and the backup must not start, when an older checksum file
    // cannot be removed (with SafeReplace, the backup fails before any
    // volume takes its name).
    BackupChecksums(TStowpak& component, Env& env, const std::string& archive, bool write);
    ~BackupChecksums();
    BackupChecksums(const BackupChecksums&) = delete;
    BackupChecksums& operator=(const BackupChecksums&) = delete;

    // After a completed backup: "" when the file is in place (or none was
    // to be written); otherwise why not, in words that say the archive
    // itself is complete.
    std::string Commit();

private:
    TStowpak& component_;
    std::function<void(const std::string&)> storingFile_;
    std::function<void(const std::uint8_t*, std::size_t)> storingChunk_;
    RemoveBeforeReplacing removeOld_;
    std::unique_ptr<ChecksumWriter> writer_;
};

// A checksum file read line by line, so that memory does not grow with
// the number of files.
class ChecksumFileReader {
public:
    // Raises the open's failure.
    ChecksumFileReader(Env& env, const std::string& name);
    // The next line; nullopt at the end of the file. Raises the read's
    // failure, and "NAME, line N: not a checksum line" for a line that is
    // none.
    std::optional<ChecksumLine> Next();

private:
    std::string name_;
    std::unique_ptr<TStream> file_;
    std::string buffer_;
    std::size_t start_ = 0;
    std::size_t number_ = 0;
    bool eof_ = false;
};

// The lines of a checksum file. Raises as ChecksumFileReader does.
std::vector<ChecksumLine> ReadChecksumFile(Env& env, const std::string& name);

// The checksum file beside an archive, held against the archive's entries
// as a reader of the archive meets them (test, compare, restore), with
// each entry's data hashed as it goes by.
//
// What belongs to an archive: the backup that writes an archive writes one
// line for each entry it stores, in the order it stores them, and gives
// the file its name only once the archive is complete. So the file is this
// archive's while line n names entry n (the stored name less its root, as
// on every line) for every entry, and it has no line beyond the last
// entry. A file of another archive shows itself at the first entry it does
// not name (or at a line that is none, or a read that fails), or at the
// end with lines left over; each entry before that point is checked
// against the line that names it, and nothing from that point on is
// checked. A name is never looked up elsewhere in the file: an archive
// may hold one name twice, and only the position tells which data a line
// describes.
class ArchiveChecksums {
public:
    // Opens ARCHIVE.xxh128 when there is one. A file that is there but
    // cannot be opened must not pass for one that is not: its failure is
    // raised. unused hears, once, why the file stops being used (the
    // reasons above, "NAME does not belong to this archive: ...").
    ArchiveChecksums(Env& env, const std::string& archive, std::function<void(const std::string& why)> unused = {});
    ~ArchiveChecksums();
    ArchiveChecksums(const ArchiveChecksums&) = delete;
    ArchiveChecksums& operator=(const ArchiveChecksums&) = delete;

    const std::string& FileName() const { return name_; }
    // Whether there was a checksum file at all.
    bool Found() const { return found_; }
    // Whether the entries are still checked against it.
    bool InUse() const { return reader_ != nullptr; }

    // The archive's next entry begins: the next line must name it.
    void BeginEntry(const std::string& stored);
    // Its decoded data, piece by piece, in order.
    void Add(const std::uint8_t* data, std::size_t count);
    // Whether the data added since BeginEntry is what the entry's line
    // says; true when there is no line to hold it against.
    bool Matches() const;
    // The archive's end marker was read: a line left over means the file
    // is another archive's.
    void EndOfArchive();

private:
    void StopUsing(const std::string& why);

    std::string name_;
    std::function<void(const std::string&)> unused_;
    std::unique_ptr<ChecksumFileReader> reader_;
    bool found_ = false;
    std::size_t entries_ = 0;
    std::optional<std::string> expected_;  // the entry's line's hash
    ContentHash hash_;
};

}  // namespace stowpak
