// Turning what a person names on a command line into files: a name, a
// pattern of one directory, or a directory whose whole tree is wanted.
// Backup itself takes names and one-directory patterns; a front end that
// backs up trees walks them here, through Env, and hands Backup the names
// of the files it found.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "stowpak/env.h"

namespace stowpak {

enum class TreeEntryKind {
    File,             // a regular file, or a symbolic link to one
    Directory,        // a directory (not a link to one)
    LinkToDirectory,  // never descended into: a link could lead out of the tree or round in a circle
    Other,            // FIFO, socket, device, or a link that leads nowhere: no data to store
};

struct TreeEntry {
    std::string Path;  // the full name
    TSearchRec Rec;    // as the search found it
    TreeEntryKind Kind = TreeEntryKind::Other;
};

// dir + "/" + name, without doubling the "/" of the root.
std::string JoinPath(const std::string& dir, const std::string& name);

// What the search found.
TreeEntryKind KindOf(const TSearchRec& rec);

// Finds what text names. text is a full name without a trailing "/"; its
// last component may hold the wildcards "*" and "?". An entry whose name is
// text itself is taken literally, even when its name holds a wildcard (so
// a file called "a?b" found by find(1) is that file alone); otherwise the
// last component is a pattern over the entries of its directory, "." and
// ".." left out. Returns whether anything matched.
bool FindNameOrPattern(Env& env, const std::string& text, const std::function<void(const TreeEntry&)>& match);

struct TreeWalkVisitor {
    // Every entry below the root, depth first, the entries of a directory
    // in byte order of their names. Returning false for a directory leaves
    // it out: it is not descended into.
    std::function<bool(const TreeEntry&)> Entry;
    // A directory that holds no entry at all.
    std::function<void(const std::string& dir)> EmptyDirectory;
    // A directory whose entries cannot be read.
    std::function<void(const std::string& dir)> UnreadableDirectory;
    // What each entry's Rec tells beyond its kind and size: Env's ld* flags.
    int Details = 0;
    // Lists the directories the walk is about to enter on a second thread
    // while this one visits (Env's ListDirectory must then be safe to call
    // from there). The visits and their order are the same; a directory
    // Entry leaves out may have been listed already, never descended into,
    // and a directory on another file system than the one holding it is
    // listed only when the walk enters it.
    bool ListAhead = false;
};

// Walks the tree below root, a directory. Iterative, so the depth of a
// tree costs no stack. Every visitor call comes from the calling thread.
void WalkTree(Env& env, const std::string& root, const TreeWalkVisitor& visitor);

}  // namespace stowpak
