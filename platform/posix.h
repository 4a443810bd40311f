// The platform layer's own calls on the operating system, behind PosixEnv
// and the file streams: internal to the library, never installed. Code
// outside platform/ reaches the system through Env (stowpak/env.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "stowpak/directory.h"
#include "stowpak/stream.h"

namespace stowpak {

// The state a stat or fstat reported.
TFileState StateOf(const struct ::stat& st);

namespace posix {

// The calls behind Env's directory methods (PosixEnv forwards to them).
// Errors are errno values: functions that return a handle give nullptr and
// set error; the others raise EOSError.

// Opens name as the caller wrote it: links in it are the caller's own and
// are followed.
std::unique_ptr<TDirectory> OpenDirectory(const std::string& name, int& error);
// Walks relative below base one component at a time. Links are never
// followed and ".." never taken: either gives ELOOP, a component that is
// no directory ENOTDIR, a missing one ENOENT unless create makes it. A name
// that base's name and relative together make too long for any path to
// reach (PATH_MAX) gives ENAMETOOLONG before anything is made.
std::unique_ptr<TDirectory> OpenBelow(const TDirectory& base, const std::string& relative, bool create, int& error);
// Creates name and every missing parent, component after component, as
// the caller's own path (links followed). Time and memory grow linearly
// with the name; a name the system refuses gives false.
bool ForceDirectories(const std::string& name);

TFileInfo StatAt(const TDirectory& dir, const std::string& name);
// A new file beside forName in dir, under a name of its own (".forName" and
// a random suffix), created exclusively: it never opens an existing file or
// a link. mode is reduced by the umask as usual. The stream's messages name
// no file: the caller knows which target it stands for.
std::unique_ptr<TStream> CreateTempAt(const TDirectory& dir, const std::string& forName, unsigned mode,
                                      std::string& tempName);
// The existing regular file name in dir, opened for writing and emptied.
// Refused (ELOOP, EMLINK) when name is a symbolic link or has other hard
// links, whose other names would see the change.
std::unique_ptr<TStream> RewriteAt(const TDirectory& dir, const std::string& name);
// The regular file name in dir, opened for reading. A symbolic link is
// refused (ELOOP), and so is anything but a regular file, before a read
// could block on it.
std::unique_ptr<TStream> OpenReadAt(const TDirectory& dir, const std::string& name);
// Owner and group of like where the process may set them, then like's
// permission bits (without set-id and sticky bits); failures are ignored.
void CopyOwnerAndMode(TStream& file, const TFileInfo& like);
// The text of the symbolic link name in dir.
std::string ReadLinkAt(const TDirectory& dir, const std::string& name);
// Copies the extended attributes of the file name in dir (never through a
// link) onto file, all but those named in leaveOut. Returns one line for
// each attribute that could not be copied ("NAME: reason"), and for a
// list that could not be read; a file system without extended attributes
// has none to copy.
std::vector<std::string> CopyExtendedAttributes(const TDirectory& dir, const std::string& name, TStream& file,
                                                const std::vector<std::string>& leaveOut);
// Pushes the file's data to its medium; raises EWriteError.
void SyncFile(TStream& file);
// Pushes dir's entries to the medium (fsync of the directory); raises
// EWriteError naming it.
void SyncDirectory(const TDirectory& dir);
// Asks the system to drop the cached pages of the file name.
void DropCache(const std::string& name);
// Pushes everything written to dir's file system to its medium (syncfs);
// raises EWriteError.
void SyncFileSystem(const TDirectory& dir);
void RenameAt(const TDirectory& dir, const std::string& from, const std::string& to);
// Never replaces an existing to (EEXIST).
void RenameNoReplaceAt(const TDirectory& dir, const std::string& from, const std::string& to);
// Removes name from dir; returns whether it went.
bool RemoveAt(const TDirectory& dir, const std::string& name);

}  // namespace posix
}  // namespace stowpak
