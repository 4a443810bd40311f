// The disk side of a restore: what lies at each target name, the
// directories made for it, the new file an entry's data goes into, and the
// complete files that wait for one sync before they replace old ones.
// Restore decides entry by entry and drives this; compare looks at targets
// through the same lookup, so that both mean the same file by a name.
//
// What it promises:
//  - Below a base directory nothing is followed. Directories are walked and
//    made one component at a time relative to the one before, without
//    following a link, and ".." is never taken: such a way is Outside, and
//    nothing is looked at or made through it. A link at the final name is
//    no way out: it counts as an existing file and is replaced by the new
//    file, never written through.
//  - Restoring to the stored names themselves (no base), the names and
//    their directories are the user's own and are followed, and a link at
//    the final name leads to the file that is written: the link stays and
//    the file it names is replaced in its own directory, as any other file.
//    A link is not followed (Refused) when it belongs to neither the user
//    the process acts as nor root and lies in a directory that others may
//    write to (as the kernel's protected-symlinks rule has it), nor when it
//    leads to anything but a regular file or nothing.
//  - A target is replaced whole or not at all. The data goes into a new
//    file beside it (".NAME.stowpak-XXXXXX"), which takes the target's name
//    by a rename once it is complete, and is removed when it is not. A file
//    that replaces one takes its owner, permission bits (not set-id bits)
//    and extended attributes (ACLs among them; not security.capability nor
//    the backed-up stamp); one whose attributes cannot all be copied is
//    still restored, and each attribute not copied is reported.
//  - A name is given only to data on the medium, whether it replaces a
//    file, a link or anything but a directory, or was free: complete files
//    wait, closed, until a run of them is synced with one sync of each
//    file system, and then take their names in the order they came. A run
//    is bounded by files, bytes and the directories it holds open (a
//    share of the process's descriptor limit). A crash
//    leaves under each name the old file or the new one (or none where
//    none was), never an empty or short file.
//  - A lookup never misses a waiting file: when a waiting file is to take
//    the name looked at (the same name in the same directory, by its
//    device and inode, however the way to it was spelt), the waiting files
//    are put in place first and the name is looked at again.
//  - Complete() returns once every file put in place, and every rename,
//    is on the medium: a run that reports success survives a power cut.
//  - Should a sync fail, none of the files waiting for it replaces
//    anything, nor does any file complete after them; should a rename
//    fail, the ones after it do not replace anything either.
//  - With syncAside, a full run's sync goes on on a second thread while
//    the next run is written; its files take their names, on the calling
//    thread, when that sync is done and the next run is full (or a lookup
//    meets one of them, or the run ends). Everything above holds as it
//    does without; two runs hold up to twice the directories open.
//
// One thread: everything here runs on the thread that restores, but for
// the sync that syncAside puts on a second thread (Env::SyncFileSystem).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "stowpak/env.h"

namespace stowpak {

// Inside a catch block: raises "Cannot read file" with the target's name
// and then the failure in hand as its causes, so that a user learns which
// file failed and why.
[[noreturn]] void RaiseFileFailure(const std::string& target);

// What a lookup found at a target name.
struct TargetSpot {
    enum class Way {
        Clear,    // looked at: what is there is in info
        Outside,  // below a base, the way meets ".." or a link: not looked at
        Refused,  // no base, a link at the name that is not followed
    };
    Way way = Way::Clear;
    // What lies at the name, itself (a link below a base), or what the
    // links at the name lead to (no base). Missing also when its
    // directory is.
    TFileInfo info;
    // The directory holding it, and its name there; null when the
    // directory cannot be opened, with the system's reason in error.
    std::shared_ptr<TDirectory> dir;
    std::string leaf;
    int error = 0;

    // A file stands there, as the restore modes count one: a regular
    // file, or a link, which a restore replaces.
    bool Exists() const { return way == Way::Clear && (info.Type == TFileInfo::File || info.Type == TFileInfo::Link); }
};

class TargetTree {
public:
    // warn hears of what a restored file lost on the way (an extended
    // attribute not copied): the target's name and the problem.
    explicit TargetTree(Env& env, std::function<void(const std::string&, const std::string&)> warn = {},
                        bool syncAside = false);
    // Removes the new file in hand and the waiting ones: what is not
    // complete, or not synced, replaces nothing.
    ~TargetTree();
    TargetTree(const TargetTree&) = delete;
    TargetTree& operator=(const TargetTree&) = delete;

    // What lies at target. base is "" for the user's own name, otherwise
    // the directory (ending in "/") that target must stay below. Makes
    // nothing.
    TargetSpot Look(const std::string& target, const std::string& base);

    enum class Begun { Started, NoDirectory, Refused };
    // Makes the target's directory and the new file for it, which the data
    // is then written into (Stream). known is what Look found for this
    // very target and base, which saves asking again. NoDirectory when the
    // directory cannot be made (the entry is passed over), Refused for a
    // link not followed. A target without a directory part raises "Unable
    // to create directory"; a failure to make the new file raises "Cannot
    // read file" with the target's name.
    Begun Begin(const std::string& target, const std::string& base, const TargetSpot* known, std::int32_t stamp);

    // The new file in hand, from Begin until Commit, Drop or SetAside.
    bool Pending() const { return pending_ != nullptr; }
    TStream* Stream() const;
    const std::string& PendingTarget() const;
    // Whether it is the target itself, written in place because the
    // target's directory takes no new file: dropped, the target keeps what
    // was written.
    bool PendingInPlace() const;
    // Its data is complete: the stored time goes on, and it takes its
    // target's name now, or once synced if it replaces something. Raises
    // "Cannot read file" with the target's name.
    void Commit();
    // It is removed; the target stays as it was. Returns the target's
    // name. Never raises.
    std::string Drop() noexcept;
    // Whether it can be put aside under another name: not when it is the
    // target itself (written in place).
    bool CanSetAside() const;
    // It takes the target's name with suffix added, never in place of an
    // existing file; returns that name. Raises the system's failure, the
    // file still in hand.
    std::string SetAside(const std::string& suffix);

    // The waiting files are synced and take their names now.
    void PlaceWaiting();
    // The end of a run: the waiting files are put in place, and every
    // file system written is synced.
    void Complete();
    // The same on the way out of a failure, which is the one reported.
    void CompleteAfterFailure() noexcept;

private:
    class NewFile;

    // The directory relDir below base, walked (and made when create is
    // set) without following links; nullptr with error set when it cannot.
    std::shared_ptr<TDirectory> Below(const std::string& base, const std::string& relDir, bool create, int& error);
    std::shared_ptr<TDirectory> WalkBelow(const std::string& relDir, bool create, int& error);
    // The user's own directory, opened as named (made when create is set).
    std::shared_ptr<TDirectory> Own(const std::string& dirName, bool create, int& error);
    void Remember(const std::string& key, bool below, std::shared_ptr<TDirectory> dir);
    // What lies at spot's name, after the links there when follow is set.
    void Settle(TargetSpot& spot, bool follow, bool create);
    // A name in a directory, by the directory's identity: the same name
    // however the way to it was spelt.
    using Name = std::tuple<std::uint64_t, std::uint64_t, std::string>;
    static Name NameIn(const TDirectory& dir, const std::string& leaf);
    // Whether a waiting file is to take spot's name.
    bool Waits(const TargetSpot& spot) const;
    // A run is full: with syncAside its sync starts on a second thread
    // (once the run before is in place); otherwise PlaceWaiting.
    void RunFull();
    // The run whose sync went on aside: once synced, its files take their
    // names; when the sync failed, they and the waiting files are removed,
    // and the failure is raised.
    void PlaceSynced();
    // Files whose data is on the medium take their names, in order.
    void PlaceInOrder(std::vector<std::unique_ptr<NewFile>>& files);
    // The waiting files, and their names into names; none wait after.
    std::vector<std::unique_ptr<NewFile>> TakeWaiting(std::set<Name>& names);
    // A directory of theirs on each file system the files are on.
    static std::vector<std::shared_ptr<TDirectory>> OnePerFileSystem(
        const std::vector<std::unique_ptr<NewFile>>& files);
    void Touched(const std::shared_ptr<TDirectory>& dir);
    void SyncTouched();

    Env& env_;
    std::function<void(const std::string&, const std::string&)> warn_;
    std::unique_ptr<NewFile> pending_;
    // Complete files that replace others, waiting for one sync, and the
    // bytes they hold.
    std::vector<std::unique_ptr<NewFile>> waiting_;
    std::set<Name> waitingNames_;
    std::int64_t waitingBytes_ = 0;
    // The directories they are in, each held open until they are placed,
    // and how many of them may be.
    std::set<const TDirectory*> waitingDirectories_;
    std::size_t waitingDirectoriesLimit_;
    // A directory on each file system written since its last sync.
    std::map<std::uint64_t, std::shared_ptr<TDirectory>> unsynced_;
    // With syncAside: the run being synced on a second thread.
    struct SyncingRun;
    const bool syncAside_;
    std::unique_ptr<SyncingRun> syncing_;
    // The base directory, held open for the whole run, and the way below
    // it to the last directory opened there, one directory a component.
    std::unique_ptr<TDirectory> base_;
    std::string baseName_;
    std::vector<std::pair<std::string, std::shared_ptr<TDirectory>>> way_;
    // The directory of the last target, held open for the next entry.
    std::shared_ptr<TDirectory> lastDir_;
    std::string lastKey_;
    bool lastBelow_ = false;
};

}  // namespace stowpak
