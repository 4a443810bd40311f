// The volumes a backup writes, and the archive they replace.
//
// A backup replaces nothing before it may: each volume is written under a
// temporary name of its own in the directory of its final name
// (".NAME.stowpak-XXXXXX", made exclusively), and takes its final name
// only when that is safe. What it promises:
//  - A volume is on the medium (fsync) before it takes its name, and the
//    directory is synced after the names are taken: a backup that reported
//    success survives a power cut with every volume whole.
//  - Until a volume takes its name, the file of that name (an older
//    archive's volume) stays as it was. A backup that fails or is
//    cancelled removes the volumes that have not taken their names; one
//    that is killed leaves them under their temporary names (which a
//    backup never stores).
//  - Volumes take their names in the order last to first, volume 1 last.
//    Several volumes named together first leave a list of their renames
//    beside the archive (PlacingListName, synced): a crash between the
//    renames would otherwise leave new later volumes beside the older
//    volume 1, which would read on into the new archive's data as though
//    it were its own. FinishPlacing, which every front end calls before
//    it reads or replaces an archive, carries such a list out, so that
//    under the archive's name there is the old archive whole or the new
//    one whole.
//  - A volume that replaces a file takes its owner and permission bits
//    (not its set-id bits): an archive kept private stays private.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stowpak/env.h"

namespace stowpak {

// The directory a file of the archive lies in, as its name says ("." for a
// bare name), opened as the user's own path. Raises EOSError.
std::unique_ptr<TDirectory> OpenArchiveDirectory(Env& env, const std::string& archive);

class StagedVolumes {
public:
    explicit StagedVolumes(Env& env) : env_(env) {}
    // Removes every volume that has not taken its name.
    ~StagedVolumes();
    StagedVolumes(const StagedVolumes&) = delete;
    StagedVolumes& operator=(const StagedVolumes&) = delete;

    // A new, empty volume that is to be named name. Raises
    // EFCreateError(name) with the system's reason as its cause.
    std::unique_ptr<TStream> Create(const std::string& name);
    // The volume created last is complete: its bytes are pushed to the
    // medium and it is closed. Raises EWriteError naming it.
    void Complete(std::unique_ptr<TStream> volume);
    // Every complete volume takes its name now, last first; then the
    // directory is synced. beforeFirst runs once, before the first name
    // this object ever takes (for a front end to remove what must not
    // outlive the old archive). Raises the system's failure naming the
    // volume.
    void Place(const std::function<void()>& beforeFirst);
    // Whether a volume still waits for its name.
    bool Waiting() const { return !staged_.empty(); }

private:
    struct Staged {
        std::string name;  // the final name
        std::string temp;
        std::shared_ptr<TDirectory> dir;
        bool complete = false;
    };
    Env& env_;
    std::vector<Staged> staged_;
    // The directory the last volume was made in, and that volume's name.
    Staged placed_;
    bool placedAny_ = false;
};

// The list of renames that volumes named together leave beside the
// archive while they take their names (".NAME.stowpak-TONAME" for volume
// 1 named NAME): pairs of a temporary name and the volume name it takes,
// in the order they are taken, each name ended by a NUL byte. Named as a
// temporary file, so that no backup stores it.
std::string PlacingListName(const std::string& firstVolumeLeaf);

// Carries out what a backup that was stopped between the renames of its
// volumes left to do (see PlacingListName): every volume of that list
// still under its temporary name takes its name, the directory is synced,
// and the list is removed. Only renames within the archive's directory,
// from a temporary name made for the volume to one of this archive's
// volume names, of files of the user running it, are carried out. Returns
// how many volumes took their names (0 when there was no list). Raises the
// system's failure.
int FinishPlacing(Env& env, const std::string& firstVolume);

// Removes the volumes of the archive whose first volume is firstVolume,
// from volume number from on, for as long as they are there (a name that
// is no regular file ends the run). Returns the names it could not remove.
std::vector<std::string> RemoveVolumesFrom(Env& env, const std::string& firstVolume, std::uint32_t from);

}  // namespace stowpak
