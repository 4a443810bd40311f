// The Restore operation: reads an archive from the header of its first
// volume to its end marker, decides entry by entry whether to write the
// file, and decodes the chosen entries into their targets, following volume
// links into further volumes.
//
// Each target is written whole or not at all: its data goes into a new
// file beside it, which takes the target's name by a rename once the
// entry's data is known to be complete, and is removed when it is not.
// Below a target directory no link is ever followed (see platform/
// directory.h): a restore can then write nowhere but below it.
//
// Records and chunks come from DecodeAhead, which with more than one
// thread reads and decodes them on workers; everything below runs on the
// calling thread, in the same order whatever the number of threads.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "archive/decode_ahead.h"
#include "archive/target_names.h"
#include "stowpak/backup.h"
#include "stowpak/exception.h"
#include "stowpak/names_and_times.h"

namespace stowpak {
namespace {

// Inside a catch block: raises "Cannot read file" with the target's name
// and then the failure in hand as its causes, so that a user learns which
// file failed and why.
[[noreturn]] void RaiseFileFailure(const std::string& target) {
    try {
        std::throw_with_nested(Exception(target));
    } catch (...) {
        RaiseWithCause(Exception("Cannot read file"));
    }
}

// The file an entry is being written into, from its creation until it is
// put in the target's place. Destroyed before that, it takes nothing's
// place: the new file is removed and the target stays as it was.
class PendingFile {
public:
    PendingFile(Env& env, std::shared_ptr<TDirectory> dir, std::string leaf, std::string target, std::int32_t stamp)
        : env_(env), dir_(std::move(dir)), leaf_(std::move(leaf)), target_(std::move(target)), stamp_(stamp) {}
    ~PendingFile() { Abandon(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the new file beside the target. A file that replaces another
    // takes its owner and permission bits; a new one the usual mode less
    // the umask. Where the directory takes no new file but the target may
    // be written, the target is written in place, as it always was.
    // known is what the name was found to be just before, in this
    // directory, when the entry was decided: no need to ask again.
    void Create(const TFileInfo* known) {
        if (leaf_.empty() || leaf_ == "." || leaf_ == "..") throw EOSError("", EISDIR);
        // The system would take the name only up to the NUL byte.
        if (leaf_.find('\0') != std::string::npos) throw EOSError("", EINVAL);
        const TFileInfo old = known ? *known : env_.StatAt(*dir_, leaf_);
        if (old.Type == TFileInfo::Directory) throw EOSError("", EISDIR);
        replacing_ = old.Type == TFileInfo::File;
        device_ = old.Device;
        try {
            stream_ = env_.CreateTempAt(*dir_, leaf_, replacing_ ? 0600 : 0666, temp_);
        } catch (const EOSError& e) {
            if (!replacing_ || (e.Error() != EACCES && e.Error() != EPERM)) throw;
            std::exception_ptr refused = std::current_exception();
            try {
                stream_ = env_.RewriteAt(*dir_, leaf_);
            } catch (...) {
                // A link or a file with other names is never written
                // through; the directory's refusal is the reason to give.
                std::rethrow_exception(refused);
            }
            inPlace_ = true;
            return;
        }
        if (replacing_) env_.CopyOwnerAndMode(*stream_, old);
    }

    TStream* Stream() const { return stream_.get(); }
    const std::string& Target() const { return target_; }
    // Whether the last segment read into it was read to its end, rather
    // than broken off by cancellation.
    bool segmentComplete = false;
    // Counted among the files restored (its first segment was read).
    bool counted = false;

    // The entry's data is complete: the time stamp goes on after the last
    // byte and the file is closed. A new file (or one written in place)
    // then takes its name at once. One that replaces a file waits: its data
    // must reach the medium before the rename, so that a crash leaves the
    // old file or the new one and never an empty name, and that is done
    // for a run of such files at a time (Place, after the file system's
    // sync). Returns whether it must wait.
    bool Finish() {
        stream_->Flush();
        SetStamp();
        bytes_ = stream_->Position();
        stream_.reset();
        if (!inPlace_ && replacing_) return true;
        Place();
        return false;
    }
    // Only once the data of a file that Finish kept waiting is on the
    // medium.
    void Place() {
        if (!inPlace_) env_.RenameAt(*dir_, temp_, leaf_);
        done_ = true;
    }
    const std::shared_ptr<TDirectory>& Directory() const { return dir_; }
    // The file system of the file it replaces, and so its own.
    std::uint64_t Device() const { return device_; }
    std::int64_t Bytes() const { return bytes_; }

    // Whether the data written so far can be put aside under another name:
    // not when it went straight into the target.
    bool CanSetAside() const { return stream_ && !inPlace_; }

    // The data written so far takes the target's name with suffix added,
    // never in place of an existing file; returns that name. It keeps the
    // time of its writing: the stored time is the whole file's.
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
        } catch (...) {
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
        } catch (...) {
        }
    }

    Env& env_;
    std::shared_ptr<TDirectory> dir_;
    std::string leaf_, target_;
    std::int32_t stamp_;
    std::unique_ptr<TStream> stream_;
    std::string temp_;
    bool replacing_ = false;
    bool inPlace_ = false;
    bool done_ = false;
    std::int64_t bytes_ = 0;
    std::uint64_t device_ = 0;
};

// Files that replace others wait here, complete, closed and stamped, until
// their file systems are synced once for all of them; then they take their
// targets' names in the order they came. At most this many, or this much
// data, wait at a time.
constexpr std::size_t kWaitingFiles = 64;
constexpr std::int64_t kWaitingBytes = std::int64_t{64} << 20;

}  // namespace

// The state of one call of Restore. Streams are owned here, so that every
// way out of the call closes them before FBusy is cleared.
class RestoreRun {
public:
    RestoreRun(TStowpak& component, std::string targetDir)
        : c_(component), env_(component.env()), source_(env_, component.Threads()), targetDir_(std::move(targetDir)) {}

    std::int32_t Run(const std::string& archiveName) {
        try {
            ArchiveHeader header = source_.Open(archiveName);
            c_.FTotalBytes = header.TotalBytes;
            c_.FFileCount = header.FileCount;
        } catch (const Exception&) {
            RaiseWithCause(Exception("Cannot read archive"));
        }
        c_.FDoneBytes = 0;

        try {
            ArchiveRecord record;
            do {
                if (!NextRecord(record)) break;
                // The data of the entry in hand ends where the next entry or
                // the end marker stands; a volume link carries it on.
                if (record.Kind == RecordKind::Entry || record.Kind == RecordKind::End) CommitPending();
                if (record.Kind == RecordKind::Entry) {
                    RestoreEntry(record);
                } else if (record.Kind == RecordKind::VolumeLink) {
                    SwitchVolume(record);
                }
            } while (record.Kind != RecordKind::End && c_.FContinue && !salvaged_);

            if (pending_) FinishCancelledEntry();
            PlaceWaiting();
        } catch (...) {
            // Files that were complete before the failure are restored, as
            // they would have been one by one: the waiting ones take their
            // names before the failure leaves.
            PlaceWaitingAfterFailure();
            throw;
        }
        source_.CloseVolume();
        c_.Progress("", 100);
        return count_;
    }

private:
    void RestoreEntry(const ArchiveRecord& entry) {
        timeStamp_ = entry.TimeStamp;
        std::string base;
        c_.FCurrentFile = TargetName(entry.Text, base);
        // A name that a waiting file is to take is looked up, and written,
        // only once that file has taken it.
        if (waitingNames_.count(c_.FCurrentFile)) PlaceWaiting();

        // Existence and age are taken once, before the decision. Below a
        // base directory nothing is followed: ".." or a link on the way
        // would put the file outside it, so only the handler, which sees
        // the name, may still ask for such an entry.
        bool exists = false;
        std::int32_t age = -1;
        bool outside = false;
        looked_ = {};
        if (base.empty()) {
            // One query serves both: a regular file (links followed) and
            // its age; anything else counts as no file.
            TFileState state;
            exists = env_.GetFileState(c_.FCurrentFile, state) && state.Regular;
            age = exists ? UnixToDosDateTime(state.MTimeSec) : -1;
        } else {
            LookBelow(base, c_.FCurrentFile.substr(base.size()), exists, age, outside);
        }
        const std::string looked = c_.FCurrentFile;
        bool decision = !outside && DecideByMode(exists, age);
        if (c_.OnRestoreFile) c_.OnRestoreFile(&c_, c_.FCurrentFile, decision);
        if (decision && waitingNames_.count(c_.FCurrentFile)) PlaceWaiting();

        std::shared_ptr<TDirectory> dir;
        if (decision) {
            // An entry the handler asked for in spite of the protection
            // goes where its name leads, like any name the handler gives.
            dir = MakeTargetDirectory(c_.FCurrentFile, outside ? std::string() : base);
            decision = dir != nullptr;
        }
        if (!decision) {
            ReadSegment(nullptr, false);
            return;
        }

        try {
            // What the lookup found stands for the name the handler left
            // as it was, in the directory it looked in.
            const bool known = looked_.dir && looked_.dir == dir && c_.FCurrentFile == looked;
            pending_ = std::make_unique<PendingFile>(env_, dir, LeafOf(c_.FCurrentFile), c_.FCurrentFile, timeStamp_);
            pending_->Create(known ? &looked_.info : nullptr);
            pending_->segmentComplete = ReadSegment(pending_->Stream(), true);
            // Buffered bytes that cannot be written fail here, as the
            // entry's failure, not silently when the file is closed.
            pending_->Stream()->Flush();
            ++count_;
            pending_->counted = true;
        } catch (const ECutSegment&) {
            if (Salvage(Cut::InsideTheData)) return;
            pending_.reset();
            RaiseFileFailure(c_.FCurrentFile);
        } catch (...) {
            pending_.reset();
            RaiseFileFailure(c_.FCurrentFile);
        }
    }

    // The next record, into record; false when the run is to end there.
    // With a salvage observer, a volume that ends where a record should
    // begin (a cancelled or interrupted backup, a cut copy) ends the run as
    // the archive does, and the entry in hand is salvaged: its segment ran
    // to its end, but nothing tells whether more of the file was to follow
    // (a cancelled backup stops a file between two chunks), so it may not
    // take its target's name.
    bool NextRecord(ArchiveRecord& record) {
        try {
            record = source_.Next();
            return true;
        } catch (const ECutRecord&) {
            if (Salvage(Cut::AfterTheData)) return false;
            throw;
        }
    }

    enum class Cut {
        InsideTheData,  // its segment: the whole chunks still there are decoded
        AfterTheData,   // where a record should follow its data
    };

    // The entry in hand is cut short by the end of the archive: with a
    // salvage observer, its data is put aside as TARGET.partial and the run
    // ends. Returns false when it is not salvaged. Called inside the catch
    // of ECutSegment or ECutRecord.
    bool Salvage(Cut cut) {
        if (!c_.OnSalvagedFile || !pending_ || !pending_->CanSetAside()) return false;
        // A waiting file might be about to take the .partial name: it goes
        // first, and the salvaged data never takes its place.
        PlaceWaiting();
        std::unique_ptr<PendingFile> file = std::move(pending_);
        std::string partial;
        try {
            if (cut == Cut::InsideTheData) c_.FDoneBytes += source_.SalvageChunks(*file->Stream());
            partial = file->SetAside(".partial");
        } catch (...) {
            // Named as the file that failed to be made: the target itself
            // is not touched.
            const std::string target = file->Target() + ".partial";
            file.reset();
            RaiseFileFailure(target);
        }
        // Its target was not restored: the .partial is reported on its own.
        if (file->counted) --count_;
        salvaged_ = true;
        c_.OnSalvagedFile(partial);
        return true;
    }

    void SwitchVolume(const ArchiveRecord& link) {
        source_.CloseVolume();
        const std::string next = source_.CheckedLinkTarget(link);
        // The volume wanted, counted as volumes are followed: the number
        // in the link text, also past volume 999, where its three digits
        // start again at 000.
        const std::uint32_t disk = source_.VolumeNumber() + 1;
        // Nothing complete waits on a person at the prompt.
        PlaceWaiting();
        do {
            if (c_.OnNeedDisk) {
                c_.OnNeedDisk(&c_, static_cast<std::uint16_t>(disk), c_.FContinue);
            } else {
                c_.FContinue = c_.ui().InformationOkCancel("Information", "Please insert disk " + std::to_string(disk));
            }
        } while (c_.FContinue && !env_.FileExists(next));
        if (!c_.FContinue) {
            // The rest of the entry in hand is in the volume not read.
            DropCancelledEntry();
            return;
        }

        source_.OpenVolume(next);
        // The new file stays open across the switch: it is continued, not
        // opened again by name.
        TStream* target = pending_ ? pending_->Stream() : nullptr;
        bool complete = false;
        try {
            complete = ReadSegment(target, target != nullptr);
        } catch (const ECutSegment&) {
            if (Salvage(Cut::InsideTheData)) return;
            throw;
        }
        if (pending_) pending_->segmentComplete = complete;
    }

    // Cancelled with an entry in hand. When cancellation came after its
    // last chunk, the record that follows tells whether its data is whole;
    // otherwise, or when that record cannot be read, it is not.
    void FinishCancelledEntry() {
        bool whole = false;
        if (pending_->segmentComplete && source_.VolumeOpen()) {
            try {
                ArchiveRecord r;
                do {
                    r = source_.Next();
                } while (r.Kind == RecordKind::Skipped);
                whole = r.Kind != RecordKind::VolumeLink;
            } catch (const Exception&) {
            }
        }
        if (whole) {
            CommitPending();
        } else {
            DropCancelledEntry();
        }
    }

    // Cancelled inside the entry in hand: its new file is removed and its
    // target, if any, stays as it was. It still counts, as the published
    // count has it; the observer tells a front end that reports the files
    // actually put in place.
    void DropCancelledEntry() {
        if (!pending_) return;
        const std::string target = pending_->Target();
        pending_.reset();
        if (c_.OnBrokenOffFile) c_.OnBrokenOffFile(target);
    }

    void CommitPending() {
        if (!pending_) return;
        std::unique_ptr<PendingFile> file = std::move(pending_);
        bool wait = false;
        try {
            wait = file->Finish();
        } catch (...) {
            const std::string target = file->Target();
            file.reset();
            RaiseFileFailure(target);
        }
        if (!wait) return;
        waitingBytes_ += file->Bytes();
        waitingNames_.insert(file->Target());
        waiting_.push_back(std::move(file));
        if (waiting_.size() >= kWaitingFiles || waitingBytes_ >= kWaitingBytes) PlaceWaiting();
    }

    // The waiting files' data goes to the medium, one sync for each file
    // system they are on, and then they take their targets' names in the
    // order they came. Should the sync fail, none of them replaces
    // anything; should a rename fail, the ones after it do not either.
    void PlaceWaiting() {
        if (waiting_.empty()) return;
        std::vector<std::unique_ptr<PendingFile>> files = std::move(waiting_);
        waiting_.clear();
        waitingNames_.clear();
        waitingBytes_ = 0;
        try {
            std::vector<std::uint64_t> synced;
            for (const auto& file : files) {
                if (std::find(synced.begin(), synced.end(), file->Device()) != synced.end()) continue;
                env_.SyncFileSystem(*file->Directory());
                synced.push_back(file->Device());
            }
        } catch (...) {
            const std::string target = files.front()->Target();
            files.clear();  // removes them, unsynced
            RaiseFileFailure(target);
        }
        for (auto& file : files) {
            try {
                file->Place();
            } catch (...) {
                const std::string target = file->Target();
                files.clear();
                RaiseFileFailure(target);
            }
        }
    }

    // On the way out of a failure, which is the one reported.
    void PlaceWaitingAfterFailure() noexcept {
        try {
            PlaceWaiting();
        } catch (...) {
        }
    }

    // The target name, and in base the directory below which it must stay
    // (target_names.h).
    std::string TargetName(const std::string& stored, std::string& base) const {
        return RestoreTargetName(stored, targetDir_, c_.FRestoreFullPath, base);
    }

    // Existence and age of the target relative below base, and whether its
    // way meets ".." or a link (outside). A link at the final name is no
    // way out: it counts as an existing file, with its own time, and the
    // restored file replaces it.
    void LookBelow(const std::string& base, const std::string& relative, bool& exists, std::int32_t& age,
                   bool& outside) {
        if (HasParentComponent(relative)) {
            outside = true;
            return;
        }
        const std::string relDir = TargetDirectory(relative);
        int error = 0;
        std::shared_ptr<TDirectory> dir = Below(base, relDir, false, error);
        if (!dir) {
            outside = error == ELOOP;
            return;
        }
        const TFileInfo info = env_.StatAt(*dir, LeafOf(relative));
        exists = info.Type == TFileInfo::File || info.Type == TFileInfo::Link;
        age = exists ? info.Age : -1;
        looked_ = {dir, info};
    }

    // Makes the target's directory and opens it; nullptr when it cannot be
    // made, and the entry is passed over. Below base it is walked and made
    // without following links; otherwise it is the name's own directory,
    // made with its parents as the name says (an empty one raises "Unable
    // to create directory").
    std::shared_ptr<TDirectory> MakeTargetDirectory(const std::string& target, const std::string& base) {
        if (!base.empty() && target.compare(0, base.size(), base) == 0) {
            const std::string relative = target.substr(base.size());
            if (!HasParentComponent(relative)) {
                int error = 0;
                return Below(base, TargetDirectory(relative), true, error);
            }
        }
        const std::string dirName = TargetDirectory(target);
        if (!dirName.empty() && lastDir_ && !lastBelow_ && lastKey_ == dirName) return lastDir_;
        env_.ForceDirectories(dirName);
        int error = 0;
        std::shared_ptr<TDirectory> dir = env_.OpenDirectory(dirName, error);
        if (dir) Remember(dirName, false, dir);
        return dir;
    }

    // The directory relDir below base, opened without following links and
    // made when create is set. The last one opened is kept for the next
    // entry, which usually lies in the same directory.
    std::shared_ptr<TDirectory> Below(const std::string& base, const std::string& relDir, bool create, int& error) {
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
    std::shared_ptr<TDirectory> WalkBelow(const std::string& relDir, bool create, int& error) {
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

    void Remember(const std::string& key, bool below, std::shared_ptr<TDirectory> dir) {
        lastKey_ = key;
        lastBelow_ = below;
        lastDir_ = std::move(dir);
    }

    // Reads one data segment from the open volume, decoding it into Target
    // when Extract is set. Returns whether it was read to its end (false
    // when cancellation broke it off). A chunk passed over counts its
    // decoded length, found without producing the bytes, so that progress
    // runs evenly over entries that are passed over too; one that would
    // not decode counts nothing: its data is not wanted, and damage there
    // must not cost the entries after it.
    bool ReadSegment(TStream* Target, bool Extract) {
        const bool extract = Extract && Target != nullptr;
        source_.BeginSegment();
        while (source_.More() && c_.FContinue) {
            const DecodeAhead::Chunk chunk = source_.NextChunk(extract);
            if (extract) Target->WriteBuffer(chunk.data, chunk.length);
            c_.ui().ProcessMessages();
            c_.FDoneBytes += chunk.length;
            c_.Progress(c_.FCurrentFile, c_.Percentage());
        }
        return !source_.More();
    }

    // The age is -1 when there is no file; time stamps compare as signed
    // 32-bit values, and an equal age is not older.
    bool DecideByMode(bool exists, std::int32_t age) const {
        switch (c_.FRestoreMode) {
            case rmAll: return true;
            case rmNoOverwrite: return !exists;
            case rmNewer: return !exists || age < timeStamp_;
            case rmExisting: return exists;
            case rmExistingNewer: return exists && age < timeStamp_;
        }
        return false;
    }

    TStowpak& c_;
    Env& env_;
    // Records and decoded chunks, read ahead on workers with more than
    // one thread.
    DecodeAhead source_;
    std::string targetDir_;
    std::int32_t count_ = 0;
    // An entry cut short was salvaged: the archive ends there.
    bool salvaged_ = false;
    std::int32_t timeStamp_ = 0;
    // What the lookup of the entry in hand found, and where.
    struct {
        std::shared_ptr<TDirectory> dir;
        TFileInfo info;
    } looked_;
    // The entry being written, until its data is known to be complete;
    // continuations in later volumes go into it, and pass over when there
    // is none. Data met before any entry of this call is thus never
    // appended to whatever FCurrentFile names from an earlier operation.
    std::unique_ptr<PendingFile> pending_;
    // Complete files that replace others, waiting for one sync.
    std::vector<std::unique_ptr<PendingFile>> waiting_;
    std::set<std::string> waitingNames_;
    std::int64_t waitingBytes_ = 0;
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

std::int32_t TStowpak::Restore(std::string ArchiveName, std::string TargetDir) {
    if (!TargetDir.empty() && TargetDir.back() != '/') TargetDir += '/';
    FContinue = true;
    if (!env().FileExists(ArchiveName)) return 0;
    FBusy = true;
    struct BusyGuard {
        bool& busy;
        ~BusyGuard() { busy = false; }
    } busyGuard{FBusy};
    RestoreRun run(*this, std::move(TargetDir));
    return run.Run(ArchiveName);
}

}  // namespace stowpak
