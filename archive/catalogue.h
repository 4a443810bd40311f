// The catalogue beside an archive: ARCHIVE.files, what a backup found and
// what it stored, so that a set of archives (a full backup and the
// incrementals after it) can be restored as the tree stood at the last
// one, and checked as a whole before anything is written. The archive's
// own bytes know nothing of it, as of the checksum file: it is written by
// the same rule (archive/side_file.h), under a temporary name renamed once
// the archive is complete, and an older archive's catalogue goes before
// the new archive takes its name.
//
// The file is text, one record a line, each ended by "\n":
//
//     stowpak catalogue 1
//     kind full                      (or: kind incremental)
//     title TITLE                    (the archive's title, maybe empty)
//     started SECONDS.NANOSECONDS    (when the backup began, Unix time)
//     S SIZE MTIME NAME              (one line per file found)
//
// A file line begins with "S" when this archive stores the file and "-"
// when it does not (an incremental backup found it backed up already, or
// it could not be read or was gone at its turn); SIZE is its size in bytes
// and MTIME its modification time in whole seconds of Unix time, both as
// the backup found it at its start; NAME is its full name, as the archive
// stores it. A name or title holding a newline is written in the escaped
// form of the checksum file (archive/checksums.h): the line then begins
// with a backslash, and the name or title has "\\" for a backslash and
// "\n" for a newline. Lines come in the order the backup found the files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/side_file.h"
#include "stowpak/env.h"

namespace stowpak {

class TStowpak;

// "week.bck" gives "week.bck.files".
std::string CatalogueFileName(const std::string& archive);

struct CatalogueEntry {
    std::string Name;  // full name, unescaped
    std::int64_t Size = 0;
    std::int64_t MTime = 0;  // seconds of Unix time
    bool Stored = false;     // this archive holds it
};

struct Catalogue {
    static constexpr int kVersion = 1;
    bool Incremental = false;
    std::string Title;
    std::int64_t StartedSec = 0;
    std::int32_t StartedNsec = 0;
    std::vector<CatalogueEntry> Entries;

    bool StartedBefore(const Catalogue& o) const {
        return StartedSec < o.StartedSec || (StartedSec == o.StartedSec && StartedNsec < o.StartedNsec);
    }
};

// The header's four lines, each ended by "\n".
std::string FormatCatalogueHeader(const Catalogue& catalogue);
// One file line, without its line end.
std::string FormatCatalogueLine(const CatalogueEntry& entry);
std::optional<CatalogueEntry> ParseCatalogueLine(std::string_view text);

// Reads a catalogue file. Raises the platform's failure, and
// "NAME, line N: WHAT" for a line that is not what the format puts there.
Catalogue ReadCatalogue(Env& env, const std::string& fileName);
// The catalogue beside archive; nullopt when there is none. Raises as
// ReadCatalogue does for one that is there: a catalogue that cannot be
// read must not pass for none.
std::optional<Catalogue> ReadArchiveCatalogue(Env& env, const std::string& archive);

// Removes the catalogue of archive. Returns false when one is still there.
bool RemoveCatalogue(Env& env, const std::string& archive);

// The catalogue of one backup, by the rules of the checksum file
// (BackupChecksums): an older one goes just before the first volume takes
// its name (with SafeReplace; without, now), the new one is named only by
// Commit after a completed backup. For the life of this object the
// component's OnFoundFile and OnStoringFile note what the backup found
// (its size and time as a stat finds them then, or as known) and what it stores, and
// then call whatever the caller had set there, which is put back when it
// goes. The kind and title are the component's when this is made; so is
// the start time.
class BackupCatalogue {
public:
    // What a front end knows already of a file the backup found (its size
    // and time as its own search found them a moment before); false when
    // it does not know, and the catalogue asks env.
    using StateLookup = std::function<bool(const std::string& name, TFileState& state)>;

    // Raises, and the backup must not start, when an older catalogue
    // cannot be removed.
    BackupCatalogue(TStowpak& component, Env& env, const std::string& archive, bool write, StateLookup known = {});
    ~BackupCatalogue();
    BackupCatalogue(const BackupCatalogue&) = delete;
    BackupCatalogue& operator=(const BackupCatalogue&) = delete;

    // After a completed backup: "" when the file is in place (or none was
    // to be written); otherwise why not, in words that say the archive
    // itself is complete.
    std::string Commit();

private:
    TStowpak& component_;
    Env& env_;
    StateLookup known_;
    std::function<void(const std::string&)> foundFile_;
    std::function<void(const std::string&)> storingFile_;
    RemoveBeforeReplacing removeOld_;
    std::unique_ptr<StagedSideFile> file_;
    Catalogue catalogue_;
    // The entries by name, as their places in catalogue_.Entries: the
    // names are held once, there.
    struct ByName {
        using is_transparent = void;
        const std::vector<CatalogueEntry>* entries;
        std::string_view operator()(std::size_t i) const { return (*entries)[i].Name; }
        std::string_view operator()(std::string_view name) const { return name; }
    };
    struct NameHash : ByName {
        std::size_t operator()(auto key) const { return std::hash<std::string_view>()(ByName::operator()(key)); }
    };
    struct SameName : ByName {
        bool operator()(auto a, auto b) const { return ByName::operator()(a) == ByName::operator()(b); }
    };
    std::unordered_set<std::size_t, NameHash, SameName> index_{0, NameHash{{&catalogue_.Entries}},
                                                               SameName{{&catalogue_.Entries}}};
    // Where the next file stored is looked for first: files are stored in
    // the order they were found.
    std::size_t nextStored_ = 0;
};

}  // namespace stowpak
