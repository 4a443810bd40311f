// The Restore operation: reads an archive from the header of its first
// volume to its end marker, decides entry by entry whether to write the
// file, and decodes the chosen entries into their targets, following volume
// links into further volumes.
//
// What happens on disk (where a target lies, its directory, the new file
// that takes its name only once complete, the sync before an old file is
// replaced) is the target tree's (target_tree.h); this is the walk over the
// records and the decision for each entry.
//
// Records and chunks come from DecodeAhead, which with more than one
// thread reads and decodes them on workers; everything below runs on the
// calling thread, in the same order whatever the number of threads.
#include <cerrno>
#include <optional>
#include <utility>

#include "archive/checksums.h"
#include "archive/decode_ahead.h"
#include "archive/target_names.h"
#include "archive/target_tree.h"
#include "stowpak/backup.h"
#include "stowpak/exception.h"
#include "stowpak/names_and_times.h"

namespace stowpak {

// The state of one call of Restore. Streams are owned here, so that every
// way out of the call closes them before FBusy is cleared.
class RestoreRun {
public:
    RestoreRun(TStowpak& component, std::string targetDir)
        : c_(component),
          env_(component.env()),
          source_(env_, component.Threads()),
          targetDir_(std::move(targetDir)),
          // With threads to spare, a run's sync goes on beside the
          // writing of the next.
          tree_(env_, component.OnRestoreWarning, component.Threads() > 1) {}

    std::int32_t Run(const std::string& archiveName) {
        try {
            ArchiveHeader header = source_.Open(archiveName);
            c_.FTotalBytes = header.TotalBytes;
            c_.FFileCount = header.FileCount;
        } catch (const Exception&) {
            RaiseWithCause(Exception("Cannot read archive"));
        }
        // Looked for once the header is read: a file that is no archive is
        // reported as such first.
        if (c_.FCheckSums) checks_.emplace(env_, archiveName, c_.OnChecksumsUnused);
        c_.FDoneBytes = 0;

        try {
            ArchiveRecord record;
            do {
                if (!NextRecord(record)) break;
                // The data of the entry in hand ends where the next entry or
                // the end marker stands; a volume link carries it on.
                if (record.Kind == RecordKind::Entry || record.Kind == RecordKind::End) CommitEntry();
                if (record.Kind == RecordKind::End && checks_) checks_->EndOfArchive();
                if (record.Kind == RecordKind::Entry) {
                    RestoreEntry(record);
                } else if (record.Kind == RecordKind::VolumeLink) {
                    SwitchVolume(record);
                }
            } while (record.Kind != RecordKind::End && c_.FContinue && !salvaged_);

            if (tree_.Pending()) FinishCancelledEntry();
            // Everything put in place is on the medium before the count
            // is reported.
            tree_.Complete();
        } catch (...) {
            // Files that were complete before the failure are restored, as
            // they would have been one by one: the waiting ones take their
            // names before the failure leaves.
            tree_.CompleteAfterFailure();
            throw;
        }
        source_.CloseVolume();
        c_.Progress("", 100);
        return count_;
    }

private:
    void RestoreEntry(const ArchiveRecord& entry) {
        timeStamp_ = entry.TimeStamp;
        // Every entry has its line, restored or not.
        if (checks_) checks_->BeginEntry(entry.Text);
        std::string base;
        c_.FCurrentEntry = entry.Text;
        c_.FCurrentFile = RestoreTargetName(entry.Text, targetDir_, c_.FRestoreFullPath, base);

        // Existence and age are taken once, before the decision. Below a
        // base directory nothing is followed: ".." or a link on the way
        // would put the file outside it, so only the handler, which sees
        // the name, may still ask for such an entry.
        const TargetSpot spot = tree_.Look(c_.FCurrentFile, base);
        const std::string looked = c_.FCurrentFile;
        const bool byMode = spot.way == TargetSpot::Way::Clear && DecideByMode(spot.Exists(), spot.info.Age);
        bool decision = byMode;
        if (c_.OnRestoreFile) c_.OnRestoreFile(&c_, c_.FCurrentFile, decision);
        if (!decision) {
            PassOver(spot.way == TargetSpot::Way::Outside   ? poOutside
                     : spot.way == TargetSpot::Way::Refused ? poLink
                     : byMode                               ? poHandler
                                                            : poMode);
            return;
        }

        // An entry the handler asked for in spite of the protection goes
        // where its name leads, like any name the handler gives. What the
        // lookup found stands for the name the handler left as it was.
        const bool outside = spot.way == TargetSpot::Way::Outside;
        const bool same = c_.FCurrentFile == looked && !outside;
        const TargetTree::Begun begun =
            tree_.Begin(c_.FCurrentFile, outside ? std::string() : base, same ? &spot : nullptr, timeStamp_);
        if (begun != TargetTree::Begun::Started) {
            PassOver(begun == TargetTree::Begun::NoDirectory ? poNoDirectory : poLink);
            return;
        }
        pendingComplete_ = pendingCounted_ = false;

        try {
            pendingComplete_ = ReadSegment(tree_.Stream(), true);
            // Buffered bytes that cannot be written fail here, as the
            // entry's failure, not silently when the file is closed.
            tree_.Stream()->Flush();
            ++count_;
            pendingCounted_ = true;
        } catch (const ECutSegment&) {
            if (Salvage(Cut::InsideTheData)) return;
            tree_.Drop();
            RaiseFileFailure(c_.FCurrentFile);
        } catch (...) {
            tree_.Drop();
            RaiseFileFailure(c_.FCurrentFile);
        }
    }

    // The data of the entry in hand is complete: it takes its target's
    // name, unless it differs from what the checksum file says it was
    // when it was stored. Then the new file is removed (the target stays
    // as it was), the entry leaves the count, and the run goes on.
    void CommitEntry() {
        if (!tree_.Pending()) return;
        if (!checks_ || checks_->Matches()) return tree_.Commit();
        const bool inPlace = tree_.PendingInPlace();
        const std::string target = tree_.Drop();
        if (pendingCounted_) --count_;
        pendingCounted_ = false;
        if (c_.OnRefusedFile) c_.OnRefusedFile(target, inPlace);
    }

    // The entry's data is passed over, and the observer told why.
    void PassOver(TPassedOverReason reason) {
        if (c_.OnPassedOver) c_.OnPassedOver(c_.FCurrentFile, reason);
        ReadSegment(nullptr, false);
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
        if (!c_.OnSalvagedFile || !tree_.CanSetAside()) return false;
        // A waiting file might be about to take the .partial name: it goes
        // first, and the salvaged data never takes its place.
        tree_.PlaceWaiting();
        std::string partial;
        bool taken = false;
        try {
            if (cut == Cut::InsideTheData) c_.FDoneBytes += source_.SalvageChunks(*tree_.Stream());
            partial = tree_.SetAside(".partial");
        } catch (const EOSError& e) {
            // Most often the salvage of an earlier run: what it kept stays.
            if (e.Error() != EEXIST || !c_.OnPartialExists) FailSalvage();
            partial = tree_.Drop() + ".partial";
            taken = true;
        } catch (...) {
            FailSalvage();
        }
        // Its target was not restored: the .partial is reported on its own.
        if (pendingCounted_) --count_;
        salvaged_ = true;
        if (taken) {
            c_.OnPartialExists(partial);
        } else {
            c_.OnSalvagedFile(partial);
        }
        return true;
    }

    // Inside a catch block of Salvage. Named as the file that failed to be
    // made: the target itself is not touched.
    [[noreturn]] void FailSalvage() {
        const std::string target = tree_.Drop() + ".partial";
        RaiseFileFailure(target);
    }

    void SwitchVolume(const ArchiveRecord& link) {
        source_.CloseVolume();
        const std::string next = source_.CheckedLinkTarget(link);
        // The volume wanted, counted as volumes are followed: the number
        // in the link text, also past volume 999, where its three digits
        // start again at 000.
        const std::uint32_t disk = source_.VolumeNumber() + 1;
        // Nothing complete waits on a person at the prompt.
        tree_.PlaceWaiting();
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
        TStream* target = tree_.Stream();
        bool complete = false;
        try {
            complete = ReadSegment(target, target != nullptr);
        } catch (const ECutSegment&) {
            if (Salvage(Cut::InsideTheData)) return;
            throw;
        }
        if (target) pendingComplete_ = complete;
    }

    // Cancelled with an entry in hand. When cancellation came after its
    // last chunk, the record that follows tells whether its data is whole;
    // otherwise, or when that record cannot be read, it is not.
    void FinishCancelledEntry() {
        bool whole = false;
        if (pendingComplete_ && source_.VolumeOpen()) {
            try {
                ArchiveRecord r;
                do {
                    r = source_.Next();
                } while (r.Kind == RecordKind::Skipped);
                whole = r.Kind != RecordKind::VolumeLink;
            } catch (const Exception&) {
                // No record there: nothing shows the data whole.
            }
        }
        if (whole) {
            CommitEntry();
        } else {
            DropCancelledEntry();
        }
    }

    // Cancelled inside the entry in hand: its new file is removed and its
    // target, if any, stays as it was. It still counts, as the published
    // count has it; the observer tells a front end that reports the files
    // actually put in place.
    void DropCancelledEntry() {
        if (!tree_.Pending()) return;
        const std::string target = tree_.Drop();
        if (c_.OnBrokenOffFile) c_.OnBrokenOffFile(target);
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
            if (extract) {
                Target->WriteBuffer(chunk.data, chunk.length);
                // Hashed from the bytes written, as they go by.
                if (checks_) checks_->Add(chunk.data, chunk.length);
            }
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
    // Every file this run writes, and the directories it makes.
    TargetTree tree_;
    // The checksum file the entries are held against, with CheckSums.
    std::optional<ArchiveChecksums> checks_;
    std::int32_t count_ = 0;
    // An entry cut short was salvaged: the archive ends there.
    bool salvaged_ = false;
    std::int32_t timeStamp_ = 0;
    // Of the entry being written: whether its last segment was read to
    // its end (rather than broken off by cancellation), and whether it is
    // counted (its first segment was read).
    bool pendingComplete_ = false;
    bool pendingCounted_ = false;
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
