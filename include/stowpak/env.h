// The platform layer: every service of the operating system that the
// archive code uses goes through Env, so that tests can wrap it (EnvWrapper)
// and inject a full disk, a failing write or a file that vanished.
//
// How the archive's Windows-born notions live on Linux:
//  - names are POSIX paths in the file system's bytes; "/" separates;
//  - attributes: read-only = owner has no write permission, hidden = name
//    begins with a point, directory; system and volume label never occur;
//  - the archive bit means "changed since it was last backed up": clearing
//    it records the file's mtime (ns), size, device and inode, and a hash
//    of the absolute name it was read under, in the extended attribute
//    user.stowpak.archived; the bit reads set when that record is missing
//    or stale (a copy, which has another inode, and a file renamed or
//    moved, which is under another name, read as changed), and always set
//    where the file system has no extended attributes;
//  - DOS date-times are local time (stowpak/names_and_times.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stowpak/directory.h"
#include "stowpak/stream.h"

namespace stowpak {

// File attribute bits, with the values archives and callers know them by.
constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;
constexpr int faSysFile = 0x04;
constexpr int faVolumeID = 0x08;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;
constexpr int faAnyFile = 0x3F;

// The extended attribute that records "backed up as it is now".
inline constexpr const char* kArchivedXattr = "user.stowpak.archived";

struct TSearchRec {
    std::string Name;  // the entry's name, without directory
    int Attr = 0;
    std::int64_t Size = 0;
    std::int64_t MTimeSec = 0;  // modification time, seconds since the epoch
    // The entry itself is a symbolic link (Attr and Size describe what it
    // points to), so a walk over a tree can tell a link to a directory from
    // a directory and leave it alone.
    bool Link = false;
    bool Regular = false;  // a regular file when found (links followed)
    // The file system it lies on (links followed), where the search tells;
    // 0 where it does not.
    std::uint64_t Device = 0;
    // With ListDirectory's ldReadable, for a regular file: why it may not
    // be read ("Permission denied"), "" when it may.
    std::string ReadError;
};

// What ListDirectory finds out about each entry beyond its type and size.
constexpr int ldArchiveBit = 0x01;  // faArchive in Attr
constexpr int ldReadable = 0x02;    // ReadError

// Threads. A backup, a restore or any other walk runs on the thread that
// called it, and every call below comes from that thread, one at a time,
// but for four: the workers a backup starts (SetThreads) to total the
// selection's sizes, to read and compress ahead and to mark the files it
// stored call FileExists, OpenRead, GetFileState (both forms) and
// MarkBackedUp, from several threads at once and while the calling thread
// makes calls of its own: an Env, and any wrapper in its place, keeps
// those four safe to call concurrently. So is ListDirectory, which a tree
// walk that lists ahead (TreeWalkVisitor::ListAhead) calls from a second
// thread, and SyncFileSystem, which a restore with SetThreads above 1
// calls from a second thread while the calling thread goes on writing. A stream is used by one thread at
// a time, not always the one that opened it: a restore's decoding workers
// read the volume opened for them, never Env.
class Env {
public:
    virtual ~Env() = default;

    // The process-wide default, talking to the real operating system.
    static Env* Default();

    // --- By name. Each call looks the name up again, following symbolic
    // links as the system does. For the names a user gives and stands
    // behind: the sources of a backup, an archive's volumes and side files,
    // the working directory. Never for writing where the tree may hold
    // links no one here made (a restore target): the directory-relative
    // calls below are for that.

    // Streams. OpenRead/OpenAppend raise EFOpenError, Create EFCreateError.
    virtual std::unique_ptr<TStream> OpenRead(const std::string& name) = 0;
    virtual std::unique_ptr<TStream> Create(const std::string& name) = 0;
    virtual std::unique_ptr<TStream> OpenAppend(const std::string& name) = 0;

    // A regular file (symbolic links followed); false for "" and directories,
    // FIFOs, sockets and devices, so nothing ever blocks reading one.
    virtual bool FileExists(const std::string& name) = 0;
    virtual bool DirectoryExists(const std::string& name) = 0;
    // Creates name and every missing parent. Returns whether it exists
    // afterwards; raises EInOutError("Unable to create directory") for "".
    virtual bool ForceDirectories(const std::string& name) = 0;

    // Every entry whose name matches the pattern's last component ("*" any
    // run, "?" one character, "*.*" everything), with an attribute outside
    // faHidden/faSysFile/faDirectory/faVolumeID excluded unless the mask
    // admits it. Delivered sorted by name; "." and ".." included.
    virtual void FindFiles(const std::string& pattern, int attrMask,
                           const std::function<void(const TSearchRec&)>& match) = 0;
    // The names FindFiles(pattern, faAnyFile, ...) delivers, each with
    // whether it is a regular file (links followed) and nothing else: no
    // status query for entries whose type the directory itself tells.
    virtual void FindNames(const std::string& pattern,
                           const std::function<void(const std::string& name, bool regular)>& match) = 0;
    // The entries of the directory dir ("." and ".." left out), sorted by
    // name, each as FindFiles(dir + "/*", faAnyFile, ...) describes it,
    // but looked at from the directory itself rather than by a full name
    // each, and with faArchive only under ldArchiveBit: a walk over a large
    // tree pays one status query an entry. details: ld* flags. False when
    // dir cannot be read. This form serves any Env through FindFiles.
    virtual bool ListDirectory(const std::string& dir, int details,
                               const std::function<void(const TSearchRec&)>& match);

    // Modification time as a packed DOS date-time in local time, -1 when
    // there is no such file or the time cannot be expressed.
    virtual std::int32_t FileAge(const std::string& name) = 0;

    // Attributes of name, -1 when it does not exist.
    virtual int FileGetAttr(const std::string& name) = 0;
    // Only the archive bit can change: clearing it records the file as
    // backed up, setting it forgets that record. Returns 0 or an errno.
    virtual int FileSetAttr(const std::string& name, int attr) = 0;

    // The state of the file a name names, links followed (stat). False
    // when it cannot be had.
    virtual bool GetFileState(const std::string& name, TFileState& state) = 0;
    // Clears the archive bit of the file name, recording it as backed up
    // in the state it had when it was read (atOpen): should the file have
    // changed since, or another have taken the name, the record is stale
    // at once and the bit reads set. A name gone is no error. The owner's
    // own read-only file is marked too, as its owner may change its
    // attributes. Returns 0 or an errno; a file system without extended
    // attributes is no error (the bit just stays set).
    virtual int MarkBackedUp(const std::string& name, const TFileState& atOpen) = 0;

    // Drops the cached pages of the file name, so that what is read next
    // comes from the medium; nothing when it cannot.
    virtual void DropCache(const std::string& name) = 0;

    // --- On an open stream: the file it was opened on, whatever its name
    // names by now.

    virtual std::int32_t FileGetDate(TStream& stream) = 0;
    // Flushes the stream, then sets its modification time; an invalid
    // date-time (-1 among them) changes nothing. Returns success.
    virtual bool FileSetDate(TStream& stream, std::int32_t dosDateTime) = 0;
    // The state of the file open in stream (fstat). False when it cannot
    // be had.
    virtual bool GetFileState(TStream& stream, TFileState& state) = 0;
    // Owner and group of like where the process may set them, then like's
    // permission bits; failures are ignored.
    virtual void CopyOwnerAndMode(TStream& file, const TFileInfo& like) = 0;
    virtual void SyncFile(TStream& file) = 0;

    // --- Relative to a directory held open (the ...At calls; directory.h
    // has the details). For every name that comes out of an archive, and
    // wherever a file is replaced: each name is one component looked up in
    // a directory already opened, so a link planted in the tree (or a ".."
    // in a stored name) is never followed, and a rename or removal happens
    // in the very directory that was checked. Handles come back as nullptr
    // with an errno in error; the other calls raise EOSError with the
    // system's reason.

    // The entry point: name as the caller wrote it, its links followed.
    virtual std::unique_ptr<TDirectory> OpenDirectory(const std::string& name, int& error) = 0;
    // relative below base, never through a link or "..": ELOOP then.
    virtual std::unique_ptr<TDirectory> OpenBelow(const TDirectory& base, const std::string& relative, bool create,
                                                  int& error) = 0;
    virtual TFileInfo StatAt(const TDirectory& dir, const std::string& name) = 0;
    // A new file of its own name beside forName, created exclusively.
    virtual std::unique_ptr<TStream> CreateTempAt(const TDirectory& dir, const std::string& forName, unsigned mode,
                                                  std::string& tempName) = 0;
    // An existing regular file with no other link, opened and emptied.
    virtual std::unique_ptr<TStream> RewriteAt(const TDirectory& dir, const std::string& name) = 0;
    // The regular file name in dir, opened for reading; never through a
    // link (ELOOP) and never anything but a regular file.
    virtual std::unique_ptr<TStream> OpenReadAt(const TDirectory& dir, const std::string& name) = 0;
    // The text of the symbolic link name in dir.
    virtual std::string ReadLinkAt(const TDirectory& dir, const std::string& name) = 0;
    // The extended attributes (ACLs among them) of name in dir copied onto
    // file, but those in leaveOut; one line for each that failed.
    virtual std::vector<std::string> CopyExtendedAttributes(const TDirectory& dir, const std::string& name,
                                                            TStream& file,
                                                            const std::vector<std::string>& leaveOut) = 0;
    // Pushes dir's own entries (names made, renamed or removed in it) to
    // the medium; raises EWriteError with dir's name and the reason.
    virtual void SyncDirectory(const TDirectory& dir) = 0;
    // Pushes everything written to the file system that holds dir to its
    // medium (one call for many files); raises EWriteError.
    virtual void SyncFileSystem(const TDirectory& dir) = 0;
    virtual void RenameAt(const TDirectory& dir, const std::string& from, const std::string& to) = 0;
    // As RenameAt, but an existing to is never replaced: EEXIST then.
    virtual void RenameNoReplaceAt(const TDirectory& dir, const std::string& from, const std::string& to) = 0;
    virtual bool RemoveAt(const TDirectory& dir, const std::string& name) = 0;

    // --- The process and its machine.

    // Bytes available to the user on the file system of the current
    // directory, -1 when unknown.
    virtual std::int64_t DiskFree() = 0;

    virtual std::string GetCurrentDir() = 0;
    virtual bool SetCurrentDir(const std::string& dir) = 0;

    // Today's date and the current time in the locale's short date and long
    // time formats.
    virtual std::string DateToStr() = 0;
    virtual std::string TimeToStr() = 0;

    // The user the process acts as (its effective user id).
    virtual std::uint32_t UserId() = 0;
    // How many descriptors the process may hold open at once (its soft
    // limit), for work that holds many open to bound itself by.
    virtual std::size_t OpenFilesLimit() = 0;
};

// Helpers built on Env's services alone.

// Makes name absolute against env's current directory and removes "." and
// ".." components lexically.
std::string ExpandFileName(Env& env, const std::string& name);

// Writes the lines, each ended by CR LF, replacing the file. Raises
// EFCreateError or EWriteError.
void SaveLines(Env& env, const std::string& name, const std::vector<std::string>& lines);

// Raises the process's soft limit of open descriptors to its hard limit
// where the system allows it; nothing otherwise. For a front end to call
// once at its start: the limit is the whole process's.
void RaiseOpenFilesLimit() noexcept;

// Forwards every call to another Env; tests override what they inject.
class EnvWrapper : public Env {
public:
    explicit EnvWrapper(Env* target) : target_(target) {}
    Env* Target() const { return target_; }

    std::unique_ptr<TStream> OpenRead(const std::string& n) override { return target_->OpenRead(n); }
    std::unique_ptr<TStream> Create(const std::string& n) override { return target_->Create(n); }
    std::unique_ptr<TStream> OpenAppend(const std::string& n) override { return target_->OpenAppend(n); }
    bool FileExists(const std::string& n) override { return target_->FileExists(n); }
    bool DirectoryExists(const std::string& n) override { return target_->DirectoryExists(n); }
    bool ForceDirectories(const std::string& n) override { return target_->ForceDirectories(n); }
    void FindFiles(const std::string& p, int m, const std::function<void(const TSearchRec&)>& f) override {
        target_->FindFiles(p, m, f);
    }
    void FindNames(const std::string& p, const std::function<void(const std::string&, bool)>& f) override {
        target_->FindNames(p, f);
    }
    bool ListDirectory(const std::string& d, int x, const std::function<void(const TSearchRec&)>& f) override {
        return target_->ListDirectory(d, x, f);
    }
    std::int32_t FileAge(const std::string& n) override { return target_->FileAge(n); }
    std::int32_t FileGetDate(TStream& s) override { return target_->FileGetDate(s); }
    bool FileSetDate(TStream& s, std::int32_t d) override { return target_->FileSetDate(s, d); }
    int FileGetAttr(const std::string& n) override { return target_->FileGetAttr(n); }
    int FileSetAttr(const std::string& n, int a) override { return target_->FileSetAttr(n, a); }
    bool GetFileState(TStream& s, TFileState& st) override { return target_->GetFileState(s, st); }
    bool GetFileState(const std::string& n, TFileState& st) override { return target_->GetFileState(n, st); }
    int MarkBackedUp(const std::string& n, const TFileState& at) override { return target_->MarkBackedUp(n, at); }
    std::int64_t DiskFree() override { return target_->DiskFree(); }
    std::string GetCurrentDir() override { return target_->GetCurrentDir(); }
    bool SetCurrentDir(const std::string& d) override { return target_->SetCurrentDir(d); }
    std::string DateToStr() override { return target_->DateToStr(); }
    std::string TimeToStr() override { return target_->TimeToStr(); }

    std::unique_ptr<TDirectory> OpenDirectory(const std::string& n, int& e) override {
        return target_->OpenDirectory(n, e);
    }
    std::unique_ptr<TDirectory> OpenBelow(const TDirectory& b, const std::string& r, bool c, int& e) override {
        return target_->OpenBelow(b, r, c, e);
    }
    TFileInfo StatAt(const TDirectory& d, const std::string& n) override { return target_->StatAt(d, n); }
    std::unique_ptr<TStream> CreateTempAt(const TDirectory& d, const std::string& f, unsigned m,
                                          std::string& t) override {
        return target_->CreateTempAt(d, f, m, t);
    }
    std::unique_ptr<TStream> RewriteAt(const TDirectory& d, const std::string& n) override {
        return target_->RewriteAt(d, n);
    }
    std::unique_ptr<TStream> OpenReadAt(const TDirectory& d, const std::string& n) override {
        return target_->OpenReadAt(d, n);
    }
    void CopyOwnerAndMode(TStream& f, const TFileInfo& l) override { target_->CopyOwnerAndMode(f, l); }
    std::string ReadLinkAt(const TDirectory& d, const std::string& n) override { return target_->ReadLinkAt(d, n); }
    std::vector<std::string> CopyExtendedAttributes(const TDirectory& d, const std::string& n, TStream& f,
                                                    const std::vector<std::string>& l) override {
        return target_->CopyExtendedAttributes(d, n, f, l);
    }
    std::uint32_t UserId() override { return target_->UserId(); }
    void SyncFile(TStream& f) override { target_->SyncFile(f); }
    void SyncDirectory(const TDirectory& d) override { target_->SyncDirectory(d); }
    void DropCache(const std::string& n) override { target_->DropCache(n); }
    void SyncFileSystem(const TDirectory& d) override { target_->SyncFileSystem(d); }
    void RenameAt(const TDirectory& d, const std::string& f, const std::string& t) override {
        target_->RenameAt(d, f, t);
    }
    void RenameNoReplaceAt(const TDirectory& d, const std::string& f, const std::string& t) override {
        target_->RenameNoReplaceAt(d, f, t);
    }
    bool RemoveAt(const TDirectory& d, const std::string& n) override { return target_->RemoveAt(d, n); }
    std::size_t OpenFilesLimit() override { return target_->OpenFilesLimit(); }

private:
    Env* target_;
};

}  // namespace stowpak
