/*
 * Builds the English sentences about cut-short archives and restore results; RestoreCancelled puts
 * its prefix before the text Describe returns.
 */
#include "archive/reports.h"

namespace stowpak {

const char* const kSalvageLastEntry = "'stowpak restore --salvage' keeps what it holds of its last entry";

std::string CutShortHint(const std::string& advice) {
    return "the archive is cut short (an interrupted or cancelled backup); " + advice;
}

std::string RestoreTally::Describe() const {
    // Returned 2 with BrokenOff set gives n = 1, hence the singular and the added clause.
    const std::int64_t n = Restored();
    return std::to_string(n) + (n == 1 ? " file restored" : " files restored") +
           (BrokenOff ? "; " + *BrokenOff + " was broken off and not written" : "");
}

std::string RestoreCancelled(const RestoreTally& tally) { return "restore cancelled after " + tally.Describe(); }

}  // namespace stowpak
