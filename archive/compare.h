// Comparing what an archive holds with files on disk, entry by entry,
// writing nothing: with the files where a restore with the same options
// would put them (the tool's compare), or with the files the backup read
// (the tool's backup --verify).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/archive_reader.h"
#include "stowpak/env.h"

namespace stowpak {

enum class CompareOutcome {
    Same,
    SizeDiffers,
    ContentsDiffer,  // same size, other bytes
    TimeDiffers,     // same bytes, another modification time
    Missing,         // no file there
    NotRegular,      // a directory, a link, a device... where the file should be
    Unsafe,          // the name leads out of the target directory: never looked at
    Unreadable,      // there, but cannot be read (Reason says why)
    Damaged,         // the archive's data differs from its checksum: whatever is on disk,
                     // the archive cannot tell what the file should hold
};

struct ComparedEntry {
    std::string Stored;  // the name in the archive
    std::string Target;  // the file it was compared with
    CompareOutcome Outcome = CompareOutcome::Same;
    std::string Reason;  // the system's reason, for Unreadable
    std::uint32_t Volume = 1;
};

struct CompareRequest {
    // Where the files are, as for Restore: TargetDir "" for the stored names
    // themselves, otherwise a directory ending in "/", below which the
    // stored names go whole (FullPath) or by their file names. Below a
    // target directory no link is followed, as restore follows none; a link
    // where the file should be is no regular file, for restore would
    // replace it.
    std::string TargetDir;
    bool FullPath = true;
    // Compare with the files a backup read: every stored name as it is,
    // links followed as the backup followed them.
    bool Sources = false;
    // Which entries to compare (all when empty), from the stored name and
    // its target.
    std::function<bool(const std::string& stored, const std::string& target)> Select;
    // Hold each selected entry's data against the checksum file beside the
    // archive (archive/checksums.h), when there is one that belongs to it;
    // one whose data differs is Damaged. OnChecksumsUnused hears why the
    // file stops being used, if it does.
    bool CheckSums = false;
    std::function<void(const std::string& why)> OnChecksumsUnused;
};

// Walks the archive as ScanArchive does, decoding every block, and reports
// each selected entry once its data is complete. Damage in the archive
// raises ELocatedDamage (archive_reader.h), after the entries before it
// were reported. With
// CheckSums, a checksum file that is there but cannot be opened raises its
// failure before anything is read.
ScanTotals CompareArchive(Env& env, const std::string& archive, const CompareRequest& request,
                          const std::function<void(const ComparedEntry&)>& onEntry);

}  // namespace stowpak
