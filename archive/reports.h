// Sentences every front end says the same way about an archive operation:
// the command line prints them, the window shows them in its boxes. Names
// in them are as the file system spells them; escape the whole text
// (EscapeName) where it is shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace stowpak {

// The line that follows the error of an archive that ends before its end
// marker (FailureKind::CutShort): most often a backup was interrupted or cancelled.
// advice says what keeps the data it still holds.
std::string CutShortHint(const std::string& advice);
// The advice wherever the reader cannot salvage by itself: the command
// line's restore can.
extern const char* const kSalvageLastEntry;

// What a restore put in place. The count Restore returns includes an entry
// that a cancel broke off, which is not on disk; OnBrokenOffFile names it.
struct RestoreTally {
    std::int64_t Returned = 0;
    std::optional<std::string> BrokenOff;

    std::int64_t Restored() const { return Returned - (BrokenOff ? 1 : 0); }
    // "2 files restored", "1 file restored; NAME was broken off and not
    // written".
    std::string Describe() const;
};

// "restore cancelled after " and the tally.
std::string RestoreCancelled(const RestoreTally& tally);

}  // namespace stowpak
