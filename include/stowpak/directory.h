// Directories held open by descriptor, and the calls that work relative to
// them. Restore writes below a target directory through these, so that a
// symbolic link planted inside it (or a name that climbs out with "..") is
// never followed: each component is opened with O_NOFOLLOW|O_DIRECTORY
// from the one before, and files are created, renamed and removed relative
// to the directory that holds them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stowpak/stream.h"

namespace stowpak {

// An open directory. Name() is how it was reached, for messages only:
// nothing is ever looked up by it again.
class TDirectory {
public:
    TDirectory(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~TDirectory();
    TDirectory(const TDirectory&) = delete;
    TDirectory& operator=(const TDirectory&) = delete;

    int Fd() const { return fd_; }
    const std::string& Name() const { return name_; }
    // Which directory it is (the file system and inode), asked once: the
    // same directory reached by two ways is the same.
    std::uint64_t Device() const;
    std::uint64_t Inode() const;

private:
    void Identify() const;

    int fd_;
    std::string name_;
    mutable bool identified_ = false;
    mutable std::uint64_t device_ = 0, inode_ = 0;
};

// What a name in a directory is, the name itself and not where a link
// would lead.
struct TFileInfo {
    enum Kind { Missing, File, Link, Directory, Other };
    Kind Type = Missing;
    // Modification time as a packed DOS date-time, -1 when missing or not
    // expressible; a link's own time for a link.
    std::int32_t Age = -1;
    unsigned Mode = 0;  // the permission bits (07777)
    std::uint32_t Owner = 0;
    std::uint32_t Group = 0;
    std::uint64_t Links = 0;
    std::uint64_t Device = 0;  // the file system that holds it
    std::uint64_t Inode = 0;   // with Device, which file it is

    bool SameFileAs(const TFileInfo& o) const { return Type != Missing && Device == o.Device && Inode == o.Inode; }
};

// Whether name, a file name without its directory, is one that
// CreateTempAt gives (".NAME.stowpak-" and six letters or digits): a file
// that a run of stowpak writes before it takes its real name, or that a run
// which was killed left behind. A backup never stores one.
bool IsTemporaryName(std::string_view name);

}  // namespace stowpak
