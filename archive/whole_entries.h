// The entries an archive holds whole, for listing it. Unlike ScanArchive,
// which reports an entry once the record after it has been read, this walk
// also reports the last entry of an archive that simply stops where its
// end marker should stand (a backup that was cancelled, killed or ran out
// of space): its data is complete, a restore restores it, and a listing
// that left it out would hide a file the archive holds.
#pragma once

#include <functional>
#include <string>

#include "archive/archive_reader.h"

namespace stowpak {

// Walks the archive from its header to its end marker, following volume
// links to the volumes beside the first, and reports every entry whose
// data is complete, with its decoded size. Anything that stops the walk
// (a missing end marker or volume, a short read, a damaged chunk) raises
// ELocatedDamage naming where, after every whole entry before it was
// reported; an archive that cannot be opened or whose header cannot be
// read raises "Cannot read archive".
ScanTotals ListWholeEntries(Env& env, const std::string& archive,
                            const std::function<void(const ScannedEntry&)>& onEntry);

}  // namespace stowpak
