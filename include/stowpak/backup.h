// TStowpak, the archive component: its settings (published properties),
// its three events, and the working state of the one operation that runs
// at a time. Backup lives in backup_op.cpp, Restore in restore_op.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stowpak/component.h"
#include "stowpak/env.h"
#include "stowpak/stream.h"
#include "stowpak/ui.h"

namespace stowpak {

enum TBackupMode : std::uint8_t { bmAll = 0, bmIncremental = 1 };
enum TRestoreMode : std::uint8_t { rmAll = 0, rmNoOverwrite = 1, rmNewer = 2, rmExisting = 3, rmExistingNewer = 4 };

using TPercentage = std::uint8_t;

// Why Restore passed over an entry (OnPassedOver).
enum TPassedOverReason : std::uint8_t {
    poMode = 0,         // the restore mode turned it down
    poOutside = 1,      // below a target directory, its name leads out: ".." or a link on the way
    poLink = 2,         // restored to its stored name, the link there is not followed: another
                        // user's, where others may write, or one that leads to no regular file
    poNoDirectory = 3,  // its directory cannot be made
    poHandler = 4,      // OnRestoreFile turned down what the mode accepted
};

using TProgressEvent = std::function<void(TObject* Sender, std::string Filename, TPercentage Percent, bool& Continue)>;
using TNeedDiskEvent = std::function<void(TObject* Sender, std::uint16_t DiskID, bool& Continue)>;
using TRestoreFileEvent = std::function<void(TObject* Sender, std::string& Filename, bool& DoRestore)>;

class TStowpak : public TPersistentComponent {
public:
    explicit TStowpak(TComponent* owner = nullptr) : TPersistentComponent(owner) {}

    // --- Published properties, in published order ---
    std::string Version() const;
    void SetVersion(const std::string& value);  // ignored: the version is fixed
    std::string BackupTitle() const { return FBackupTitle; }
    void SetBackupTitle(const std::string& value) { FBackupTitle = value; }
    TBackupMode BackupMode() const { return FBackupMode; }
    void SetBackupMode(TBackupMode value);  // the mode rule
    TRestoreMode RestoreMode() const { return FRestoreMode; }
    void SetRestoreMode(TRestoreMode value) { FRestoreMode = value; }
    std::int32_t MaxSize() const { return FMaxSize; }
    void SetMaxSize(std::int32_t value) { FMaxSize = value; }
    bool SetArchiveFlag() const { return FSetArchiveFlag; }
    void SetSetArchiveFlag(bool value) { FSetArchiveFlag = value; }
    TProgressEvent OnProgress;
    TNeedDiskEvent OnNeedDisk;
    TRestoreFileEvent OnRestoreFile;
    // Not published (stored forms do not change): raised on the calling
    // thread when a backup is about to store a file's data, its entry's name
    // written and its source open, so that a front end can name what it
    // stores; not for a name passed over or a file that cannot be opened.
    std::function<void(const std::string& Filename)> OnStoringFile;
    // Not published either: raised on the calling thread with the plain
    // bytes of each chunk of the file OnStoringFile named last, in file
    // order, as they were read for the chunk (so that a front end can sum
    // what the archive holds without reading the file again). The bytes
    // are valid during the call only.
    std::function<void(const std::uint8_t* Data, std::size_t Count)> OnStoringChunk;
    // Not published either: when set, Restore salvages an entry it is
    // writing that the archive cuts short (the volume ends inside its data,
    // an interrupted backup left it unfinished, or the archive ends after
    // its data where a record should follow, as after a cancelled backup,
    // so that nothing tells whether the file was whole): its whole chunks
    // go into a new file named as the target with ".partial" added, never
    // over an existing file, and this is raised with that name. The restore
    // ends there, as the archive does, and its count leaves the entry out.
    // Unset, such an entry is a failure.
    std::function<void(const std::string& PartialName)> OnSalvagedFile;
    // Not published either: raised with the target's name when a cancelled
    // Restore ends inside an entry it was writing (during its data, or at
    // the question for the volume that holds the rest) and removes the new
    // file, leaving the target as it was. The count Restore returns still
    // includes that entry; a front end that reports the files put in place
    // leaves it out.
    std::function<void(const std::string& Filename)> OnBrokenOffFile;
    // Not published either: raised on the calling thread, after
    // OnRestoreFile, for each entry whose data Restore passes over, with
    // its target name and why, so that a front end reports what the
    // component decided rather than deciding again.
    std::function<void(const std::string& Filename, TPassedOverReason Reason)> OnPassedOver;
    // Not published either: raised when a restored file lost something on
    // the way that the file it replaced had (an extended attribute that
    // could not be copied); the file is restored all the same.
    std::function<void(const std::string& Filename, const std::string& Problem)> OnRestoreWarning;
    // Not published either (stored forms do not change): when set, a backup
    // replaces nothing before it may. Each volume is written under a
    // temporary name beside its own, synced, and takes its name only at
    // the end, volume 1 last, or, when a person may take it away, just
    // before the question for the next one; a backup that fails or is
    // cancelled removes the volumes not yet named, leaving an older archive
    // of that name as it was, and one that completes removes the older
    // archive's volumes past its own last. Unset, volumes are created under
    // their names, as the published behaviour has it.
    bool SafeReplace() const { return FSafeReplace; }
    void SetSafeReplace(bool value) { FSafeReplace = value; }
    // With SafeReplace: the volumes stay where they are written (whoever
    // answers the question for the next volume changes no medium), so all
    // of them take their names at the end.
    bool VolumesStayTogether() const { return FVolumesStayTogether; }
    void SetVolumesStayTogether(bool value) { FVolumesStayTogether = value; }
    // Not published either: when set, Backup finds its names with
    // env().FindFiles also in a full backup, and adds up the sizes the
    // search gave instead of opening each file for its size. For a front
    // end that answers the searches itself from what it has just looked at
    // (and checked can be read): it saves an open, a look and a close of
    // every file. A file that cannot be opened is then met at its turn
    // only (see OnUnreadableFile). The total is the denominator of the
    // progress alone, so a file that changes in between moves nothing
    // but the percentages.
    bool SizesFromSearch() const { return FSizesFromSearch; }
    void SetSizesFromSearch(bool value) { FSizesFromSearch = value; }
    // With SafeReplace: raised once, just before the first volume takes its
    // name and so replaces an older archive's, so that a front end can
    // remove what must not stay beside the new archive (an older checksum
    // file).
    std::function<void()> OnReplacing;
    // Not published: when set, a file that cannot be opened at its turn,
    // or while the sizes are added up, is passed over as a name that is no
    // longer a file (nothing of it is written), and this is raised with
    // its name and the system's reason. Unset, such a file fails the
    // backup, as the published behaviour has it.
    std::function<void(const std::string& Filename, const std::string& Reason)> OnUnreadableFile;
    // Not published: raised for a file stored whole whose record as backed
    // up could not be written (the change of its attributes was refused),
    // with the errno: its archive bit stays set.
    std::function<void(const std::string& Filename, int Error)> OnNotMarked;
    // Not published: raised on the calling thread while Backup resolves its
    // names and patterns, before the archive is created, for every regular
    // file they find, with its full name: also for one an incremental
    // backup passes over as backed up already (a front end lists what the
    // backup found, not only what it stores).
    std::function<void(const std::string& Filename)> OnFoundFile;
    // Whether the volume switch in hand was made because a data segment
    // reached the largest length the format holds (a file of 2 GiB or
    // more), rather than because the volume is full: the next volume may
    // go where this one is, without a change of medium.
    bool SegmentFull() const { return FSegmentFull; }
    // Not published either: raised instead of OnSalvagedFile when the name
    // the salvaged data would take (the target with ".partial" added) is
    // taken already, most often by an earlier salvage of the same entry:
    // that file stays as it was, the data salvaged now is removed, and the
    // restore ends there, as the archive does. Unset, that is a failure.
    std::function<void(const std::string& PartialName)> OnPartialExists;
    // Not published either: with CheckSums set, raised for an entry whose
    // decoded data differs from its line in the checksum file. Its new
    // file is removed and the target stays as it was, except where the
    // target had to be written in place (its directory takes no new file:
    // WrittenInPlace), which then holds that data; either way the count
    // leaves the entry out, and the restore goes on with the next entry.
    std::function<void(const std::string& Filename, bool WrittenInPlace)> OnRefusedFile;
    // Not published either: with CheckSums set, raised once when the
    // checksum file stops being used for this archive, with the reason
    // (it does not name the entry in hand, holds a line that is none, or
    // has lines left over at the end marker); the entries from there on
    // are restored unchecked.
    std::function<void(const std::string& Why)> OnChecksumsUnused;
    bool RestoreFullPath() const { return FRestoreFullPath; }
    void SetRestoreFullPath(bool value) { FRestoreFullPath = value; }
    bool SaveFileID() const { return FSaveFileID; }
    void SetSaveFileID(bool value) { FSaveFileID = value; }

    const std::vector<PropertyInfo>& PublishedProperties() const override;

    // --- Public operations ---
    // Creates the archive; true when it was completed, false when cancelled.
    bool Backup(const std::vector<std::string>& Files, std::string ArchiveName);
    // Restores the archive below TargetDir ("" for the stored names);
    // returns the number of files restored.
    std::int32_t Restore(std::string ArchiveName, std::string TargetDir);
    bool IsBusy() const { return FBusy; }
    // Threads that read and compress ahead during a backup, and that read
    // the archive and decode it ahead during a restore; 1 (the default)
    // does everything on the calling thread. Not a published property:
    // stored forms do not change. Whatever the number, the archive, the
    // restored files, the events and their order are the same; what
    // differs is that a backup opens (and reads) files before their turn,
    // through env(), which must then keep the calls env.h names safe from
    // several threads at once. A restore's workers only read the volume
    // the calling thread opened; a second thread syncs a run of restored
    // files while the next is written (env().SyncFileSystem, from there),
    // and a failure of that sync is raised when the run would take its
    // names, with the name of its first file.
    unsigned Threads() const { return FThreads; }
    void SetThreads(unsigned value) { FThreads = value < 1 ? 1 : value > kMaxThreads ? kMaxThreads : value; }
    static constexpr unsigned kMaxThreads = 16;
    // Whether Restore checks the data of every entry it restores against
    // the checksum file a backup writes beside the archive (ARCHIVE.xxh128,
    // archive/checksums.h), when there is one that belongs to the archive:
    // each entry's decoded data is hashed as it is written, and an entry
    // whose data differs never takes its target's name (OnRefusedFile).
    // Not a published property; off by default, and then Restore reads no
    // such file. A checksum file that is there but cannot be opened fails
    // the restore before any entry is read.
    bool CheckSums() const { return FCheckSums; }
    void SetCheckSums(bool value) { FCheckSums = value; }
    void Cancel() { FContinue = false; }
    // The archive's title; "" when no such file exists. Raises
    // "Cannot read archive" when the start of the file cannot be read.
    std::string ReadArchiveTitle(const std::string& ArchiveName);

    // --- Working state, read-only for callers ---
    std::int32_t FileCount() const { return FFileCount; }
    std::int64_t TotalBytes() const { return FTotalBytes; }
    std::int64_t DoneBytes() const { return FDoneBytes; }
    const std::string& CurrentFile() const { return FCurrentFile; }
    // The stored name of the entry Restore is at (CurrentFile is where it
    // goes): for front ends that name an entry they pass over by what the
    // archive calls it. Not a published property.
    const std::string& CurrentEntryName() const { return FCurrentEntry; }
    bool ContinueFlag() const { return FContinue; }

    // FDoneBytes * 100 / FTotalBytes in 64 bits; 100 when the total is 0
    // and 255 for any quotient a TPercentage cannot hold.
    static TPercentage PercentOf(std::int64_t done, std::int64_t total);
    TPercentage Percentage() const { return PercentOf(FDoneBytes, FTotalBytes); }

    // The platform services the operations use; Env::Default() unless a
    // test or a program puts another in place.
    Env& env() const { return env_ ? *env_ : *Env::Default(); }
    void SetEnv(Env* env) { env_ = env; }
    // The user interface's services (message delivery, the disk question
    // when OnNeedDisk is not assigned); UiServices::Default() unless a
    // program puts its own in place.
    UiServices& ui() const { return ui_ ? *ui_ : *UiServices::Default(); }
    void SetUi(UiServices* ui) { ui_ = ui; }

private:
    friend class BackupRun;
    friend class RestoreRun;

    // Raises OnProgress when assigned, with FContinue as its Continue.
    void Progress(const std::string& filename, TPercentage percent);

    std::string FBackupTitle;
    std::int32_t FMaxSize = 0;
    TBackupMode FBackupMode = bmAll;
    TRestoreMode FRestoreMode = rmAll;
    bool FSetArchiveFlag = false;
    std::int32_t FFileCount = 0;
    // Held in 64 bits so progress stays right past the format's 32-bit
    // fields; the archive header stores them clamped.
    std::int64_t FTotalBytes = 0;
    std::int64_t FDoneBytes = 0;
    std::string FCurrentFile;
    std::string FCurrentEntry;
    bool FBusy = false;
    bool FContinue = false;
    bool FRestoreFullPath = false;
    bool FSaveFileID = false;
    bool FSafeReplace = false;
    bool FVolumesStayTogether = false;
    bool FSizesFromSearch = false;
    bool FSegmentFull = false;
    unsigned FThreads = 1;
    bool FCheckSums = false;

    Env* env_ = nullptr;
    UiServices* ui_ = nullptr;
};

}  // namespace stowpak
