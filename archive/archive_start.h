// What the first bytes of a file say about it: whether it begins like the
// first volume of an archive. The format has no signature, so this looks
// at what every archive begins with, the header and the first record, and
// asks of them only what every writer makes. Front ends ask before they
// read a file as an archive, to say "this is no archive, because ..."
// rather than a read error, and before a backup writes over a file, so
// that swapped arguments never turn a person's file into an archive.
#pragma once

#include <cstdint>
#include <string>

#include "stowpak/env.h"

namespace stowpak {

enum class ArchiveStartKind {
    NoFile,  // nothing of that name, or no regular file (a directory, a device)
    Empty,   // a file of 0 bytes
    // A plausible header and first record: the first volume of an archive,
    // complete or not (an archive cut short inside its first entry's data
    // or later is one).
    Archive,
    // A plausible header, and the file ends before the data of its first
    // entry begins: a backup cancelled or interrupted before it stored
    // anything. An archive, which holds no entry.
    NoEntry,
    // A plausible header, then a first record that no writer makes: a
    // damaged archive, or a file that only happens to begin like one.
    DamagedFirstRecord,
    // A file that begins with a data segment (45 43 53 00) where a header
    // would be: a volume after the first.
    LaterVolume,
    NotArchive,  // anything else
};

struct ArchiveStart {
    ArchiveStartKind Kind = ArchiveStartKind::NoFile;
    // For every kind but NoFile and Archive, why in words: "title length
    // 5456709 is longer than the file", "the file is empty", "it is volume
    // 2 of an archive, not its first".
    std::string Reason;
    // LaterVolume: the volume's number as its name's extension tells it
    // (".002" is volume 2; past 999 the digits come round, so ".000" and
    // ".001" are taken as 1000 and 1001); 0 when the extension is no three
    // digits.
    std::uint32_t Volume = 0;

    // Whether a backup may write its archive there without being told to:
    // nothing, an empty file or an archive is lost, never a file of another
    // kind, nor a later volume (a first volume named like one would be
    // overwritten by its own second volume).
    bool Replaceable() const {
        return Kind == ArchiveStartKind::NoFile || Kind == ArchiveStartKind::Empty ||
               Kind == ArchiveStartKind::Archive || Kind == ArchiveStartKind::NoEntry;
    }
};

// Reads the start of name: the header, with its title, and the first
// record, never more than the title and a few records' lengths. Raises the
// platform's failure when an existing file cannot be opened or read.
ArchiveStart ExamineArchiveStart(Env& env, const std::string& name);

// "week.002 is volume 2 of an archive" (or "a later volume" when the
// number cannot be told).
std::string LaterVolumeText(const std::string& name, const ArchiveStart& start);

// Why a backup must not replace the file name: "" when it may (no file,
// an empty one, an archive); otherwise "NAME exists and is not a stowpak
// archive", "NAME is volume 2 of an archive" or "NAME exists and cannot
// be read (REASON)". Every front end refuses by these words.
std::string WhyNotReplaceable(Env& env, const std::string& name);

// Why an incremental backup must not replace the archive name: "" when it
// may; "NAME holds a full backup; an incremental does not replace it" when
// the catalogue beside it says so (the incrementals after it build on it,
// and every file it marked as backed up would be in no archive), and
// "NAME.files cannot be read (REASON); ..." when that cannot be told. An
// archive without a catalogue may be replaced.
std::string WhyIncrementalMayNotReplace(Env& env, const std::string& name);

}  // namespace stowpak
