// Where a restore puts an entry: the target name made from a stored name,
// and the tests on names that keep a restore below its target directory.
// Restore, the tool's compare and its member selection all use these, so
// that "where restore would put it" means one thing everywhere.
#pragma once

#include <string>

namespace stowpak {

// The stored name's file-name part: what follows its last "/", "\" or ":",
// so that names from both kinds of system lose their directories.
std::string StoredFileName(const std::string& stored);

// The stored name less its root, with "/" between its components: the
// leading "/" of a POSIX name; or, for any other name (written on Windows:
// "C:\DATA\A.TXT", "D:NOTE.TXT", "\A.TXT", "A.TXT"), the drive and the
// root, its "\" becoming "/".
std::string StoredRelativeName(const std::string& stored);

// Whether a relative name has a ".." component, which would climb out of
// the directory it is taken below.
bool HasParentComponent(const std::string& relative);

// The directory a target needs: the name up to its last "/", without it;
// "/" itself stays. "" for a name without a directory part.
std::string TargetDirectory(const std::string& target);

// What follows the last "/" of a name; the name itself without one.
std::string LeafOf(const std::string& name);

// The target of a stored name, as Restore makes it. targetDir is "" (the
// stored names) or ends in "/"; fullPath keeps the stored directories
// below it. base receives the directory below which the target must stay:
// the target directory, or "./" for a stored name that is no absolute
// POSIX name restored without one; "" when the target is the stored
// absolute name itself, whose directories are the user's own.
std::string RestoreTargetName(const std::string& stored, const std::string& targetDir, bool fullPath,
                              std::string& base);

}  // namespace stowpak
