// Reads an archive back record by record from its first volume on,
// following volume links, and decodes every stored file: what a backup
// wrote, seen without the library's own readers. Uses nothing from the test
// framework, so the window tests share it.
//
//     Walk w = WalkArchive(dir / "week.bck");
//     w.layout  // {{"header", "entry a", "segment 1", "link 002"}, {"segment 2", "end"}}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format.h"

namespace stowpak::testing {

struct StoredEntry {
    std::string name;
    std::int32_t time = 0;
    std::string data;
};

struct Walk {
    ArchiveHeader header;
    std::vector<StoredEntry> entries;
    // Per volume, its records: "header", "entry NAME" (file-name part),
    // "segment N" (N chunks), "link 002", "end", or "truncated" where the
    // volume ends inside a record.
    std::vector<std::vector<std::string>> layout;
    std::vector<std::string> volumes;
    std::vector<std::int32_t> blockLengths;
    // The end marker was met, with nothing after it.
    bool complete = false;
};

using Layout = std::vector<std::vector<std::string>>;

// A volume that ends inside a record is "truncated", and a missing next
// volume ends the walk after its link; records that no writer makes (a
// block length out of range, a segment length that is not the sum of its
// chunks, a volume link with more behind it) raise stowpak::Exception.
Walk WalkArchive(const std::string& firstVolume);

}  // namespace stowpak::testing
