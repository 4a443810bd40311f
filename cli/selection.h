// What `stowpak backup` stores: the names, patterns and directories given
// on the command line or with -T, less the exclusions, resolved into the
// names of files through the library's own search (Env::FindFiles), so
// that the component gets plain names and keeps its incremental test and
// everything after it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "stowpak/env.h"

namespace stowpak::cli {

struct SelectionRequest {
    // As typed or read; relative names count from the working directory.
    std::vector<std::string> Names;
    // Shell-style patterns (* and ?) matched against a full name and
    // against its last component; relative ones with a "/" count from the
    // working directory.
    std::vector<std::string> Excludes;
    // Directories left out whole, with everything below them: those that
    // hold a CACHEDIR.TAG bearing the signature of the cache directory
    // tagging convention, and those that hold an entry of one of these
    // names.
    bool ExcludeCaches = false;
    std::vector<std::string> ExcludeIfPresent;
    // A directory named on the command line is walked only as far as its
    // own file system reaches: a directory below it on another one (a
    // mount point) is not descended into.
    bool OneFileSystem = false;
    // The archive's full name: never stored in itself.
    std::string Archive;
    bool Incremental = false;
    // Say on standard error what cannot be stored by the format's nature
    // (empty directories, links to directories, special files).
    bool Verbose = false;
};

// What the search found of a file: its attributes (faArchive among them
// only in an incremental backup), size and modification time.
struct FoundFile {
    int Attr = 0;
    std::int64_t Size = 0;
    std::int64_t MTimeSec = 0;
};

struct Selection {
    // Every file found, once each, in order: the list for Backup.
    std::vector<std::string> Files;
    // What the search found of each of Files, in the same order.
    std::vector<FoundFile> Found;
    // Those a backup will store, by their place in Files: all of them, or
    // in an incremental backup those changed since their last backup.
    std::vector<std::size_t> ToStore;
    std::int64_t Bytes = 0;  // their sizes
    // Names that matched nothing: the backup must not run.
    int NoMatch = 0;
    // Files and directories reported as not stored (unreadable, too large).
    int LeftOut = 0;
    // Names in Files holding a wildcard that name one file each.
    std::unordered_set<std::string> LiteralWildcardNames;
};

// The signature a CACHEDIR.TAG begins with, byte for byte.
inline constexpr const char* kCacheDirSignature = "Signature: 8a477f597d28d172789f06886806bc55";

// Reads the patterns of an exclusion file (-X): one a line, CR LF ends
// accepted; empty lines and lines that begin with "#" are no patterns.
// Appends them to patterns; on failure says why on standard error ("-X
// NAME: No such file or directory") and returns false.
bool ReadExcludeFile(Env& env, const std::string& name, std::vector<std::string>& patterns);

// Resolves the request, reporting on standard error every name that
// matches nothing and every file or directory left out. Stops early (with
// NoMatch set and no file) when a name matches nothing, and soon after a
// Ctrl-C.
Selection SelectFiles(Env& env, const SelectionRequest& request);

}  // namespace stowpak::cli
