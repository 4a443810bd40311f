// A backup set: a full archive and the incrementals made after it, given
// in the order they were made. Restored as a whole, it gives back the tree
// as it stood at the last backup of the set: a name is written only if the
// last catalogue lists it, and from the archive that stores its newest
// version, so that each name is written once, by one archive. What is
// decided here is read from the catalogues beside the archives
// (archive/catalogue.h) before anything is written; what a front end does
// with a set that does not hold together (refuse, warn, go on) is its own
// policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/catalogue.h"
#include "stowpak/env.h"

namespace stowpak {

struct BackupSetPlan {
    // Archives without a catalogue beside them: nothing else is planned,
    // and the set can only be restored archive by archive, in order.
    std::vector<std::string> Uncatalogued;
    // Archives whose backup did not start after the one given before them
    // (by the start times of their catalogues), each with the one before.
    struct Misordered {
        std::string Archive;
        std::string Before;
    };
    std::vector<Misordered> OutOfOrder;
    // Names the last catalogue lists that no archive of the set stores
    // (their archive is not in the set, or could not read them).
    std::vector<std::string> Missing;
    // Each name of the last catalogue that some archive stores, in the
    // last catalogue's order, with the archive (its index in the set) that
    // holds its newest version, and that version's size and time as its
    // backup found them.
    struct Winner {
        std::string Name;
        std::size_t Archive = 0;
        std::int64_t Size = 0;
        std::int64_t MTime = 0;
    };
    std::vector<Winner> Names;

    bool Planned() const { return Uncatalogued.empty(); }
};

// Reads the catalogues of archives (in the order given) and plans their
// restore. Raises a catalogue's read failure, naming it.
BackupSetPlan PlanBackupSet(Env& env, const std::vector<std::string>& archives);

}  // namespace stowpak
