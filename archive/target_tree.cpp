#include "archive/target_tree.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "archive/target_names.h"
#include "stowpak/exception.h"

namespace stowpak {

void RaiseFileFailure(const std::string& target) {
    try {
        RaiseWithCause(Exception(target));
    } catch (...) {
        RaiseWithCause(Exception("Cannot read file"));
    }
}

namespace {

// How many complete files, and how much data, wait for one sync at most.
// Each sync costs a journal commit and a flush of the medium's cache
// whatever it carries, so the runs are long; the bounds keep the space the
// waiting files take beside the old ones, and the memory of their names,
// within reason. A waiting file holds no descriptor of its own (it is
// closed once written), only its directory's, shared by the files waiting
// there: those directories are bounded by a share of the descriptors the
// process may hold.
constexpr std::size_t kWaitingFiles = 4096;
constexpr std::int64_t kWaitingBytes = std::int64_t{256} << 20;
constexpr std::size_t kLeastDirectories = 16;
// Links in a row at one name before it counts as a loop, as the system
// counts them.
constexpr int kMaxLinks = 40;

// Attributes a replacing file never takes from the old one: new contents
// never inherit privileges (as with the set-id bits), and the backed-up
// stamp describes the old contents.
const std::vector<std::string> kAttributesLeftBehind = {"security.capability", kArchivedXattr};

}  // namespace

// The file an entry is being written into, from its creation until it is
// put in the target's place. Destroyed before that, it takes nothing's
// place: the new file is removed and the target stays as it was.
class TargetTree::NewFile {
public:
    NewFile(Env& env, std::shared_ptr<TDirectory> dir, std::string leaf, std::string target, std::int32_t stamp,
            const TFileInfo& old)
        : env_(env),
          dir_(std::move(dir)),
          leaf_(std::move(leaf)),
          target_(std::move(target)),
          stamp_(stamp),
          old_(old) {}
    ~NewFile() { Abandon(); }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates the new file beside the target; returns the attributes of
    // the old file that could not be copied. A file that replaces another
    // takes its owner, permission bits and extended attributes; a new one
    // the usual mode less the umask. Where the directory takes no new file
    // but the target may be written, the target is written in place, as
    // the published behaviour has it.
    std::vector<std::string> Create() {
        if (leaf_.empty() || leaf_ == "." || leaf_ == "..") throw EOSError("", EISDIR);
        // The system would take the name only up to the NUL byte.
        if (leaf_.find('\0') != std::string::npos) throw EOSError("", EINVAL);
        if (old_.Type == TFileInfo::Directory) throw EOSError("", EISDIR);
        const bool file = old_.Type == TFileInfo::File;
        try {
            stream_ = env_.CreateTempAt(*dir_, leaf_, file ? 0600 : 0666, temp_);
        } catch (const EOSError& e) {
            if (!file || (e.Error() != EACCES && e.Error() != EPERM)) throw;
            std::exception_ptr refused = std::current_exception();
            try {
                stream_ = env_.RewriteAt(*dir_, leaf_);
            } catch (...) {
                // A link or a file with other names is never written
                // through; the directory's refusal is the reason to give.
                std::rethrow_exception(refused);
            }
            inPlace_ = true;
            return {};
        }
        if (!file) return {};
        env_.CopyOwnerAndMode(*stream_, old_);
        return env_.CopyExtendedAttributes(*dir_, leaf_, *stream_, kAttributesLeftBehind);
    }

    TStream* Stream() const { return stream_.get(); }
    const std::string& Target() const { return target_; }
    const std::string& Leaf() const { return leaf_; }
    const std::shared_ptr<TDirectory>& Directory() const { return dir_; }
    std::int64_t Bytes() const { return bytes_; }

    // The entry's data is complete: the time stamp goes on after the last
    // byte and the file is closed. A file written in place is done; any
    // other waits: its data must reach the medium before it takes the
    // target's name, so that a crash leaves the old file or the new one
    // (or, where none was, no file) and never an empty or short one under
    // the name. Returns whether it must wait.
    bool Finish() {
        stream_->Flush();
        SetStamp();
        bytes_ = stream_->Position();
        stream_.reset();
        if (!inPlace_) return true;
        done_ = true;
        return false;
    }
    // Only once the data of a file that Finish kept waiting is on the
    // medium.
    void Place() {
        if (!inPlace_) env_.RenameAt(*dir_, temp_, leaf_);
        done_ = true;
    }

    bool InPlace() const { return inPlace_; }
    bool CanSetAside() const { return stream_ && !inPlace_; }
    // The data written so far takes the target's name with suffix added,
    // never in place of an existing file. It keeps the time of its
    // writing: the stored time is the whole file's.
    std::string SetAside(const std::string& suffix) {
        stream_->Flush();
        stream_.reset();
        env_.RenameNoReplaceAt(*dir_, temp_, leaf_ + suffix);
        done_ = true;
        return target_ + suffix;
    }

private:
    // Whether the time could be set is not looked at: -1 and other invalid
    // stamps leave the time the writing gave the file.
    void SetStamp() noexcept {
        try {
            env_.FileSetDate(*stream_, stamp_);
        } catch (const std::exception&) {
            // A failing flush here only follows an earlier failure.
        }
    }

    void Abandon() noexcept {
        if (done_) return;
        done_ = true;
        if (inPlace_) {
            // Written in place, the target holds what was written: it
            // keeps it with the stored time, as such a target always has.
            if (stream_) SetStamp();
            stream_.reset();
            return;
        }
        stream_.reset();
        if (temp_.empty()) return;
        try {
            env_.RemoveAt(*dir_, temp_);
        } catch (const std::exception&) {
            // Left behind under its own hidden name; the target is intact.
        }
    }

    Env& env_;
    std::shared_ptr<TDirectory> dir_;
    std::string leaf_, target_;
    std::int32_t stamp_;
    TFileInfo old_;  // what stood at the name when the file was made
    std::unique_ptr<TStream> stream_;
    std::string temp_;
    bool inPlace_ = false;
    bool done_ = false;
    std::int64_t bytes_ = 0;
};

struct TargetTree::SyncingRun {
    std::vector<std::unique_ptr<NewFile>> files;
    std::set<Name> names;
    std::exception_ptr failure;
    std::thread thread;
    // Its files go with it, unplaced, once the sync is out of the way.
    ~SyncingRun() {
        if (thread.joinable()) thread.join();
    }
};

TargetTree::TargetTree(Env& env, std::function<void(const std::string&, const std::string&)> warn, bool syncAside)
    : env_(env),
      warn_(std::move(warn)),
      waitingDirectoriesLimit_(std::max(kLeastDirectories, env.OpenFilesLimit() / 4)),
      syncAside_(syncAside) {}

TargetTree::~TargetTree() = default;

TStream* TargetTree::Stream() const { return pending_ ? pending_->Stream() : nullptr; }

const std::string& TargetTree::PendingTarget() const { return pending_->Target(); }

bool TargetTree::CanSetAside() const { return pending_ && pending_->CanSetAside(); }

bool TargetTree::PendingInPlace() const { return pending_ && pending_->InPlace(); }

TargetSpot TargetTree::Look(const std::string& target, const std::string& base) {
    TargetSpot spot;
    spot.leaf = LeafOf(target);
    const bool below = !base.empty() && target.compare(0, base.size(), base) == 0;
    if (below) {
        const std::string relative = target.substr(base.size());
        if (HasParentComponent(relative)) {
            spot.way = TargetSpot::Way::Outside;
            return spot;
        }
        spot.dir = Below(base, TargetDirectory(relative), false, spot.error);
        if (!spot.dir && spot.error == ELOOP) spot.way = TargetSpot::Way::Outside;
    } else {
        spot.dir = Own(TargetDirectory(target), false, spot.error);
    }
    if (spot.dir) Settle(spot, !below, false);
    return spot;
}

TargetTree::Begun TargetTree::Begin(const std::string& target, const std::string& base, const TargetSpot* known,
                                    std::int32_t stamp) {
    TargetSpot spot;
    if (known && known->dir) {
        spot = *known;
    } else {
        spot.leaf = LeafOf(target);
        const bool below = !base.empty() && target.compare(0, base.size(), base) == 0 &&
                           !HasParentComponent(target.substr(base.size()));
        spot.dir = below ? Below(base, TargetDirectory(target.substr(base.size())), true, spot.error)
                         : Own(TargetDirectory(target), true, spot.error);
        if (!spot.dir) return Begun::NoDirectory;
        Settle(spot, !below, true);
        if (!spot.dir && spot.way == TargetSpot::Way::Clear) return Begun::NoDirectory;
    }
    if (spot.way != TargetSpot::Way::Clear) return Begun::Refused;

    pending_ = std::make_unique<NewFile>(env_, spot.dir, spot.leaf, target, stamp, spot.info);
    std::vector<std::string> problems;
    try {
        problems = pending_->Create();
    } catch (...) {
        pending_.reset();
        RaiseFileFailure(target);
    }
    if (warn_) {
        for (const std::string& problem : problems) warn_(target, problem);
    }
    return Begun::Started;
}

void TargetTree::Commit() {
    if (!pending_) return;
    std::unique_ptr<NewFile> file = std::move(pending_);
    bool wait = false;
    try {
        wait = file->Finish();
    } catch (...) {
        const std::string target = file->Target();
        file.reset();
        RaiseFileFailure(target);
    }
    if (!wait) {
        Touched(file->Directory());
        return;
    }
    waitingBytes_ += file->Bytes();
    waitingNames_.insert(NameIn(*file->Directory(), file->Leaf()));
    waitingDirectories_.insert(file->Directory().get());
    waiting_.push_back(std::move(file));
    if (waiting_.size() >= kWaitingFiles || waitingBytes_ >= kWaitingBytes ||
        waitingDirectories_.size() >= waitingDirectoriesLimit_)
        RunFull();
}

void TargetTree::RunFull() {
    if (!syncAside_) return PlaceWaiting();
    PlaceSynced();
    auto run = std::make_unique<SyncingRun>();
    SyncingRun* r = run.get();
    try {
        run->thread = std::thread([this, r, dirs = OnePerFileSystem(waiting_)] {
            try {
                for (const auto& dir : dirs) env_.SyncFileSystem(*dir);
            } catch (...) {
                r->failure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        return PlaceWaiting();  // no thread to be had: synced here
    }
    // The sync covers what was written before it began: these files, all
    // closed. Whatever is written meanwhile waits for a sync of its own,
    // so unsynced_ keeps what it holds.
    run->files = TakeWaiting(run->names);
    syncing_ = std::move(run);
}

void TargetTree::PlaceSynced() {
    if (!syncing_) return;
    std::unique_ptr<SyncingRun> run = std::move(syncing_);
    run->thread.join();
    if (run->failure) {
        const std::string target = run->files.front()->Target();
        run->files.clear();  // removes them, unsynced
        // Nothing written after them takes a name either: the run stops
        // at the first file not put in place.
        std::set<Name> names;
        TakeWaiting(names);
        try {
            std::rethrow_exception(run->failure);
        } catch (...) {
            RaiseFileFailure(target);
        }
    }
    PlaceInOrder(run->files);
}

std::string TargetTree::Drop() noexcept {
    if (!pending_) return {};
    std::string target = pending_->Target();
    pending_.reset();
    return target;
}

std::string TargetTree::SetAside(const std::string& suffix) {
    const std::string name = pending_->SetAside(suffix);
    Touched(pending_->Directory());
    pending_.reset();
    return name;
}

// The waiting files' data goes to the medium, one sync for each file
// system they are on, and then they take their targets' names in the
// order they came.
void TargetTree::PlaceWaiting() {
    PlaceSynced();
    if (waiting_.empty()) return;
    std::set<Name> names;
    std::vector<std::unique_ptr<NewFile>> files = TakeWaiting(names);
    try {
        for (const auto& dir : OnePerFileSystem(files)) {
            env_.SyncFileSystem(*dir);
            // That sync took whatever else was written there, too.
            unsynced_.erase(dir->Device());
        }
    } catch (...) {
        const std::string target = files.front()->Target();
        files.clear();  // removes them, unsynced
        RaiseFileFailure(target);
    }
    PlaceInOrder(files);
}

std::vector<std::unique_ptr<TargetTree::NewFile>> TargetTree::TakeWaiting(std::set<Name>& names) {
    std::vector<std::unique_ptr<NewFile>> files = std::move(waiting_);
    names = std::move(waitingNames_);
    waiting_.clear();
    waitingNames_.clear();
    waitingBytes_ = 0;
    waitingDirectories_.clear();
    return files;
}

std::vector<std::shared_ptr<TDirectory>> TargetTree::OnePerFileSystem(
    const std::vector<std::unique_ptr<NewFile>>& files) {
    std::vector<std::shared_ptr<TDirectory>> dirs;
    for (const auto& file : files) {
        const std::uint64_t device = file->Directory()->Device();
        if (std::none_of(dirs.begin(), dirs.end(), [&](const auto& d) { return d->Device() == device; }))
            dirs.push_back(file->Directory());
    }
    return dirs;
}

void TargetTree::PlaceInOrder(std::vector<std::unique_ptr<NewFile>>& files) {
    for (auto& file : files) {
        try {
            file->Place();
        } catch (...) {
            const std::string target = file->Target();
            files.clear();
            RaiseFileFailure(target);
        }
        Touched(file->Directory());
    }
}

void TargetTree::Complete() {
    PlaceWaiting();
    SyncTouched();
}

void TargetTree::CompleteAfterFailure() noexcept {
    try {
        PlaceWaiting();
    } catch (const std::exception&) {
        // The failure in hand is the one reported.
    }
    try {
        SyncTouched();
    } catch (const std::exception&) {
    }
}

TargetTree::Name TargetTree::NameIn(const TDirectory& dir, const std::string& leaf) {
    return {dir.Device(), dir.Inode(), leaf};
}

bool TargetTree::Waits(const TargetSpot& spot) const {
    if (!spot.dir || (waitingNames_.empty() && !syncing_)) return false;
    const Name name = NameIn(*spot.dir, spot.leaf);
    return waitingNames_.count(name) || (syncing_ && syncing_->names.count(name));
}

void TargetTree::Settle(TargetSpot& spot, bool follow, bool create) {
    const std::shared_ptr<TDirectory> dir = spot.dir;
    const std::string leaf = spot.leaf;
    for (;;) {
        spot.info = env_.StatAt(*spot.dir, spot.leaf);
        for (int links = 0; follow && spot.info.Type == TFileInfo::Link; ++links) {
            // A link another user could have planted where others may
            // write is not followed, as the system itself would not.
            const TFileInfo holder = env_.StatAt(*spot.dir, ".");
            const std::uint32_t user = env_.UserId();
            std::string text;
            if (links == kMaxLinks || (spot.info.Owner != user && spot.info.Owner != 0 && (holder.Mode & 0002))) {
                spot.way = TargetSpot::Way::Refused;
                return;
            }
            try {
                text = env_.ReadLinkAt(*spot.dir, spot.leaf);
            } catch (const EOSError&) {
                spot.way = TargetSpot::Way::Refused;
                return;
            }
            const std::string path = !text.empty() && text[0] == '/' ? text : spot.dir->Name() + "/" + text;
            spot.leaf = LeafOf(path);
            // "dir/", "." and ".." name directories.
            if (spot.leaf.empty() || spot.leaf == "." || spot.leaf == "..") {
                spot.way = TargetSpot::Way::Refused;
                return;
            }
            spot.dir = Own(TargetDirectory(path), create, spot.error);
            if (!spot.dir) {
                // It leads into a directory that is not there (yet).
                spot.info = TFileInfo();
                return;
            }
            spot.info = env_.StatAt(*spot.dir, spot.leaf);
            if (spot.info.Type == TFileInfo::Directory || spot.info.Type == TFileInfo::Other) {
                spot.way = TargetSpot::Way::Refused;
                return;
            }
        }
        if (!Waits(spot)) return;
        // A waiting file is to take this name: what the name holds is
        // that file, once in place.
        PlaceWaiting();
        spot.dir = dir;
        spot.leaf = leaf;
    }
}

void TargetTree::Touched(const std::shared_ptr<TDirectory>& dir) {
    if (dir) unsynced_.try_emplace(dir->Device(), dir);
}

void TargetTree::SyncTouched() {
    std::map<std::uint64_t, std::shared_ptr<TDirectory>> dirs = std::move(unsynced_);
    unsynced_.clear();
    for (const auto& [device, dir] : dirs) {
        try {
            env_.SyncFileSystem(*dir);
        } catch (...) {
            RaiseFileFailure(dir->Name());
        }
    }
}

// Makes the target's directory below base and opens it; nullptr when it
// cannot be made.
std::shared_ptr<TDirectory> TargetTree::Below(const std::string& base, const std::string& relDir, bool create,
                                              int& error) {
    const std::string key = base + relDir;
    if (lastDir_ && lastBelow_ && lastKey_ == key) return lastDir_;
    if (!base_ || baseName_ != base) {
        base_.reset();
        if (create) env_.ForceDirectories(base);
        std::unique_ptr<TDirectory> opened = env_.OpenDirectory(base, error);
        if (!opened) return nullptr;
        base_ = std::move(opened);
        baseName_ = base;
        way_.clear();
    }
    std::shared_ptr<TDirectory> dir = WalkBelow(relDir, create, error);
    if (dir) Remember(key, true, dir);
    return dir;
}

// relDir below the base directory, one component at a time from the
// deepest directory that the last one's way shares with it: a tree's
// directories come one after another, and a new one then costs an open
// or two, not a walk from the base.
std::shared_ptr<TDirectory> TargetTree::WalkBelow(const std::string& relDir, bool create, int& error) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < relDir.size();) {
        std::size_t j = relDir.find('/', i);
        if (j == std::string::npos) j = relDir.size();
        std::string part = relDir.substr(i, j - i);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        i = j + 1;
    }
    // A name no path could reach is refused whole, before anything is
    // made, as the walk from the base refuses it.
    if (parts.empty() || base_->Name().size() + 1 + relDir.size() >= PATH_MAX)
        return env_.OpenBelow(*base_, relDir, create, error);
    std::size_t shared = 0;
    while (shared < way_.size() && shared < parts.size() && way_[shared].first == parts[shared]) ++shared;
    way_.resize(shared);
    for (std::size_t k = shared; k < parts.size(); ++k) {
        const TDirectory& from = k == 0 ? *base_ : *way_[k - 1].second;
        std::shared_ptr<TDirectory> next = env_.OpenBelow(from, parts[k], create, error);
        if (!next) return nullptr;
        way_.emplace_back(parts[k], std::move(next));
    }
    return way_.back().second;
}

// The user's own directory: made with its parents as the name says (an
// empty name raises "Unable to create directory") and opened, links
// followed.
std::shared_ptr<TDirectory> TargetTree::Own(const std::string& dirName, bool create, int& error) {
    if (!dirName.empty() && lastDir_ && !lastBelow_ && lastKey_ == dirName) return lastDir_;
    if (create) env_.ForceDirectories(dirName);
    std::shared_ptr<TDirectory> dir = env_.OpenDirectory(dirName, error);
    if (dir) Remember(dirName, false, dir);
    return dir;
}

void TargetTree::Remember(const std::string& key, bool below, std::shared_ptr<TDirectory> dir) {
    lastKey_ = key;
    lastBelow_ = below;
    lastDir_ = std::move(dir);
}

}  // namespace stowpak
