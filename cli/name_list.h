// The list of names that backup -T reads: one name a line, or, with
// --null, each ended by a NUL byte (find -print0). Empty names are no
// names; everything else is kept byte for byte (spaces, tabs, a carriage
// return, backslashes), as the file system may hold any of them.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace stowpak::cli {

// Appends the names in in to names. Returns false when reading in failed
// (the names read before the failure are kept).
bool ReadNameList(std::istream& in, bool null, std::vector<std::string>& names);

}  // namespace stowpak::cli
