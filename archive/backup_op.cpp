// TStowpak::Backup: selects files by name and pattern, writes the archive
// header, stores each file as an entry header and data segments of
// compressed chunks, and starts a new volume whenever the size limit or
// the free space of the medium says so.
//
// Everything observable runs on the caller's thread. After every chunk the
// message pump runs and OnProgress is raised, so a window stays alive and
// can cancel through Cancel(); FContinue is tested before each name, before
// each chunk, around a change of volume and before the end marker. With
// Threads() > 1, workers open, read and compress the files ahead
// (read_ahead.h); the caller takes their chunks in order and writes them,
// so the archive is byte for byte the one a single thread writes.
#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <optional>

#include "archive/format.h"
#include "archive/read_ahead.h"
#include "archive/staged_volumes.h"
#include "stowpak/backup.h"
#include "stowpak/env.h"
#include "stowpak/exception.h"
#include "stowpak/lzrw1kh.h"
#include "stowpak/names_and_times.h"

namespace stowpak {

namespace {

// Room left on a volume below MaxSize before a volume is ended.
constexpr std::int32_t kVolumeReserve = 100;
// Free space that must stay free on the medium besides a file's data.
constexpr std::int64_t kFreeSpaceReserve = 10240;

// A data segment's length is 32-bit: a segment that reaches this many
// bytes takes no further chunk (4 bytes and a block of at most 32774), and
// the file goes on in the next volume.
constexpr std::int32_t kSegmentRoom = INT32_MAX - (4 + kMaxBlockLength);

std::int32_t Clamp32(std::int64_t value) { return static_cast<std::int32_t>(std::min<std::int64_t>(value, INT32_MAX)); }

}  // namespace

// The state of one backup, shared by its steps and WriteSegment. Lives for
// one call of Backup.
class BackupRun {
public:
    BackupRun(TStowpak& component, const std::vector<std::string>& files, std::string archiveName)
        : c_(component), env_(component.env()), files_(files), volumeName_(std::move(archiveName)) {
        firstVolume_ = volumeName_;
        if (c_.SafeReplace()) staged_.emplace(env_);
    }

    bool Run();

private:
    void Select();
    void Totals();
    void WriteHeader();
    // atTurn: what the name is now, as the look-up at its turn found it.
    void StoreFile(std::size_t index, const TFileState& atTurn);
    // The next chunk of the current source, read and compressed here or
    // taken from the read-ahead; raises the read's failure.
    ReadAhead::Chunk NextChunk(std::size_t want);
    void WriteSegment();
    void SwitchVolume();
    void BeginListing(std::uint16_t volumeNumber);
    void SaveListing();
    // Flushes and closes the current volume (and, staged, syncs it); a
    // failing flush is raised.
    void CloseVolume();
    // Staged: the closed volumes take their names.
    void PlaceVolumes();
    // Marks the files stored whole as backed up, those still as they were
    // read (Env::MarkBackedUp), once the archive is complete.
    void MarkStored();
    // Whether name is one of the archive's volumes by its name: the first
    // volume's, or one with the same stem and a three-digit extension.
    bool NamedAsAVolume(const std::string& name) const;
    // Creates the volume of the current number under volumeName_, never
    // over a volume or listing file this run has written.
    void CreateVolume();
    // Remembers a file this run wrote, so that it is never stored.
    void RememberWritten(const TFileState& state);
    bool WrittenByThisRun(const TFileState& state) const;
    // What every way out of Backup leaves behind.
    void Finish();

    TStowpak& c_;
    Env& env_;
    const std::vector<std::string>& files_;
    std::string savedDir_;
    std::vector<TSelected> selection_;
    // Present only while the backup writes listing files.
    std::optional<std::vector<std::string>> listing_;
    std::unique_ptr<TStream> volume_;
    std::string volumeName_;
    std::string firstVolume_;
    mutable std::string firstExpanded_;
    // With SafeReplace: the volumes under their temporary names. Declared
    // before what is destroyed with it, it is destroyed after Finish has
    // closed the volume in hand.
    std::optional<StagedVolumes> staged_;
    std::uint16_t volumeNumber_ = 1;
    // Every volume name this run created, with its volume number. Past
    // volume 999 the three digits of a volume name start again, and an
    // archive may itself be named like one of its volumes: a name met again
    // would replace a volume already written.
    std::map<std::string, std::uint32_t> volumeNames_;
    // The volumes and listing files this run wrote (device and inode).
    std::vector<TFileState> written_;
    // Shared with the read-ahead while it reads the file.
    std::shared_ptr<TStream> source_;
    // Present while workers read ahead (Threads() > 1, files phase only).
    std::unique_ptr<ReadAhead> ahead_;
    // Whether the current source's chunks come from the read-ahead.
    bool sourceAhead_ = false;
    // The codec's two buffers, made once for the whole run.
    std::unique_ptr<std::uint8_t[]> input_;
    std::unique_ptr<std::uint8_t[]> output_;
    // The files stored whole, by their place in the selection, with their
    // state when opened: marked as backed up only when the backup completes.
    struct StoredWhole {
        std::size_t index;
        TFileState atOpen;
    };
    std::vector<StoredWhole> toMark_;
    std::int64_t remaining_ = 0;
    // Set when the source ended before its size at opening was read.
    bool shortRead_ = false;
    bool result_ = false;
};

bool TStowpak::Backup(const std::vector<std::string>& Files, std::string ArchiveName) {
    BackupRun run(*this, Files, std::move(ArchiveName));
    return run.Run();
}

bool BackupRun::Run() {
    // The saved directory has no length limit: GetCurrentDir grows its
    // buffer as needed.
    savedDir_ = env_.GetCurrentDir();
    std::string archiveDir = ExtractFilePath(volumeName_);
    if (!archiveDir.empty()) env_.SetCurrentDir(archiveDir);  // the outcome is not tested
    try {
        if (c_.SaveFileID()) listing_.emplace();
        c_.FBusy = true;
        Select();

        result_ = false;
        c_.FContinue = true;
        c_.Progress("", 0);

        Totals();
        WriteHeader();

        input_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
        output_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
        // With one thread, or none to be had, the files are read here.
        ahead_ = ReadAhead::Start(env_, selection_, c_.Threads());
        for (std::size_t i = 0; i < selection_.size(); ++i) {
            if (!c_.FContinue) break;
            // A directory, or deleted since the selection.
            TFileState atTurn;
            if (!env_.GetFileState(selection_[i].name, atTurn) || !atTurn.Regular) continue;
            StoreFile(i, atTurn);
        }
        ahead_.reset();  // no worker outlives the files

        if (listing_) SaveListing();
        if (c_.FContinue && volume_) {
            WriteEndMarker(*volume_);
            // Bytes still buffered must reach the disk before the archive is
            // called complete.
            volume_->Flush();
            result_ = true;
        }
        CloseVolume();
        if (result_ && staged_) {
            PlaceVolumes();
            // Volumes of an older, longer archive of this name would read
            // as the rest of this one.
            RemoveVolumesFrom(env_, firstVolume_, static_cast<std::uint32_t>(volumeNumber_) + 1);
        }
        if (result_) MarkStored();
        selection_.clear();
        c_.Progress("", 100);
    } catch (...) {
        Finish();
        throw;
    }
    Finish();
    return result_;
}

void BackupRun::MarkStored() {
    // The marking of one file does not depend on another's: on the workers
    // the backup has, the refusals reported here in selection order.
    ForEachInBatches(
        toMark_.size(), c_.Threads(),
        [this](std::size_t i) {
            return static_cast<std::int64_t>(env_.MarkBackedUp(selection_[toMark_[i].index].name, toMark_[i].atOpen));
        },
        [this](std::size_t i, std::int64_t refused) {
            // A refused change keeps the bit set.
            if (refused != 0 && c_.OnNotMarked)
                c_.OnNotMarked(selection_[toMark_[i].index].name, static_cast<int>(refused));
        });
    toMark_.clear();
}

void BackupRun::Finish() {
    source_.reset();
    ahead_.reset();   // stops and joins the workers: work done ahead is dropped
    volume_.reset();  // closing after a failure: a second error would hide the first
    selection_.clear();
    listing_.reset();
    c_.FBusy = false;
    env_.SetCurrentDir(savedDir_);
}

void BackupRun::Select() {
    for (const std::string& pattern : files_) {
        const std::string dir = ExtractFilePath(pattern);
        auto add = [&](const std::string& name, bool regular, std::int64_t size) {
            if (name == "." || name == "..") return;
            selection_.push_back({ExpandFileName(env_, dir + name), regular, size});
            if (regular && c_.OnFoundFile) c_.OnFoundFile(selection_.back().name);
        };
        const bool incremental = c_.BackupMode() == bmIncremental;
        if (incremental || c_.SizesFromSearch()) {
            env_.FindFiles(pattern, faAnyFile, [&](const TSearchRec& match) {
                if (!incremental || (match.Attr & faArchive)) {
                    add(match.Name, match.Regular, match.Size);
                } else if (match.Regular && c_.OnFoundFile && match.Name != "." && match.Name != "..") {
                    c_.OnFoundFile(ExpandFileName(env_, dir + match.Name));
                }
            });
        } else {
            // Every match is taken: its attributes are not needed.
            env_.FindNames(pattern, [&](const std::string& name, bool regular) { add(name, regular, 0); });
        }
    }
}

void BackupRun::Totals() {
    c_.FTotalBytes = 0;
    // With an observer for files that cannot be opened, such a file counts
    // nothing here and is reported at its turn.
    if (c_.SizesFromSearch()) {
        for (const TSelected& entry : selection_) {
            if (entry.file) c_.FTotalBytes += entry.searchSize;
        }
        return;
    }
    AddSizes(env_, selection_, c_.Threads(), c_.FTotalBytes, static_cast<bool>(c_.OnUnreadableFile));
}

void BackupRun::WriteHeader() {
    try {
        volumeNumber_ = 1;
        if (listing_) BeginListing(volumeNumber_);
        CreateVolume();
        c_.FFileCount = static_cast<std::int32_t>(std::min<std::size_t>(selection_.size(), INT32_MAX));
        // The header's field is 32 bits; progress keeps counting in 64.
        WriteArchiveHeader(*volume_, c_.BackupTitle(), Clamp32(c_.FTotalBytes), c_.FFileCount);
        // The volume is buffered: a medium that refuses the header must say
        // so here, not later in the name of the first file stored.
        volume_->Flush();
        c_.FDoneBytes = 0;
    } catch (const std::exception&) {
        RaiseWithCause(Exception("Cannot write to archive"));
    }
}

void BackupRun::StoreFile(std::size_t index, const TFileState& atTurn) {
    const std::string& name = selection_[index].name;
    // Names are stored exactly as selected: Linux names may begin or end
    // with blanks, and trimming them would store another file's name.
    c_.FCurrentFile = name;

    // The source is opened before its name is written, so that a file the
    // format cannot hold is refused before anything of it reaches the
    // volume. A failure to open is reported only after the name, where a
    // reader of the archive will find it.
    std::exception_ptr openFailure;
    std::int64_t size = 0;
    // The file as it was when opened: its size is what is stored, and it
    // is what the archive bit records if the file is still so at the end.
    TFileState atOpen;
    bool haveState = false;
    try {
        sourceAhead_ = false;
        if (ahead_) {
            ReadAhead::Opened opened = ahead_->Open(index);
            // Opened ahead of its turn, the file may since have been
            // replaced or rewritten under its name: what is stored is the
            // file at its turn, as one thread stores it, so what was read
            // of another is dropped.
            if (opened.stream && !(opened.haveState && opened.state.Unchanged(atTurn))) {
                opened = ReadAhead::Opened();
                ahead_->Drop();
            }
            if (opened.stream) {
                source_ = std::move(opened.stream);
                atOpen = opened.state;
                haveState = opened.haveState;
                size = opened.size;
                sourceAhead_ = true;
            }
        }
        // Without workers, or where they could not open it: opened now, so
        // a failure is met (and reported) at the file's turn.
        if (!sourceAhead_) {
            source_ = env_.OpenRead(name);
            haveState = StateOfOpen(env_, *source_, atOpen);
            size = haveState ? atOpen.Size : source_->Size();
        }
    } catch (const std::exception&) {
        openFailure = std::current_exception();
    }
    if (!openFailure && haveState && WrittenByThisRun(atOpen)) {
        // A volume or listing file of this very archive, selected by a
        // pattern in its own directory: storing it would put a half-written
        // copy of the archive inside itself. Passed over like a name that
        // is no longer a file.
        source_.reset();
        return;
    }
    if (openFailure && c_.OnUnreadableFile) {
        // Passed over as a name that is no longer a file: nothing of it is
        // written, and the front end says why.
        std::string reason;
        try {
            std::rethrow_exception(openFailure);
        } catch (const std::exception& e) {
            reason = RootMessage(e);
        }
        c_.OnUnreadableFile(name, reason);
        return;
    }
    if (staged_ && NamedAsAVolume(name)) {
        // An older archive of this name, about to be replaced by this one.
        source_.reset();
        return;
    }

    try {
        WriteText(*volume_, c_.FCurrentFile);  // its failure passes unchanged
        try {
            if (openFailure) std::rethrow_exception(openFailure);
            if (c_.OnStoringFile) c_.OnStoringFile(c_.FCurrentFile);
            WriteInt32(*volume_, haveState ? UnixToDosDateTime(atOpen.MTimeSec) : env_.FileGetDate(*source_));
            remaining_ = size;
            shortRead_ = false;
            if (listing_) listing_->push_back(ListingLine(c_.FCurrentFile, remaining_));
            do {
                WriteSegment();
            } while (remaining_ > 0 && c_.FContinue);
            // Only a file whose data the archive holds completely is marked
            // as backed up, and only once the archive is complete and in
            // place (MarkStored): otherwise the next incremental backup
            // would skip a change that no archive holds.
            if (c_.SetArchiveFlag() && remaining_ == 0 && !shortRead_ && haveState) toMark_.push_back({index, atOpen});
        } catch (const std::exception&) {
            RaiseWithCause(Exception("Cannot read file"));
        }
    } catch (...) {
        source_.reset();
        throw;
    }
    source_.reset();
}

ReadAhead::Chunk BackupRun::NextChunk(std::size_t want) {
    if (sourceAhead_) return ahead_->Next();
    // The run's two buffers serve every chunk of every file.
    ReadAhead::Chunk chunk;
    chunk.read = ReadUpTo(*source_, input_.get(), want);
    if (chunk.read > 0) {
        chunk.blockLength = CompressBlock(input_.get(), output_.get(), static_cast<std::uint16_t>(chunk.read));
        chunk.block = output_.get();
    }
    chunk.data = input_.get();
    return chunk;
}

void BackupRun::WriteSegment() {
    TStream& volume = *volume_;

    std::int64_t lengthPosition = BeginSegment(volume);
    std::int32_t segmentLength = 0;
    // MaxSize - 100 as the 32-bit value it always was.
    const auto limit = static_cast<std::int32_t>(static_cast<std::uint32_t>(c_.MaxSize()) - kVolumeReserve);
    while (remaining_ > 0 && c_.FContinue && (c_.MaxSize() == 0 || volume.Position() < limit) &&
           remaining_ <= env_.DiskFree() - kFreeSpaceReserve && segmentLength <= kSegmentRoom) {
        // Never more than the size the file had when it was opened: the
        // entry then matches its listing line even if the file grows.
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, kMaxChunk));
        const ReadAhead::Chunk chunk = NextChunk(want);
        const std::size_t n = chunk.read;
        if (n == 0) {
            // The file became shorter: its data ends here.
            shortRead_ = true;
            remaining_ = 0;
            break;
        }
        if (c_.OnStoringChunk) c_.OnStoringChunk(chunk.data, n);
        WriteChunk(volume, chunk.block, chunk.blockLength);
        segmentLength += 4 + chunk.blockLength;
        remaining_ -= static_cast<std::int64_t>(n);
        if (n < want) {
            shortRead_ = true;
            remaining_ = 0;
        }
        c_.ui().ProcessMessages();
        c_.FDoneBytes += static_cast<std::int64_t>(n);
        c_.Progress(c_.FCurrentFile, c_.Percentage());
    }
    EndSegment(volume, lengthPosition, segmentLength);

    c_.FSegmentFull = segmentLength > kSegmentRoom;
    if (remaining_ > 0 && c_.FContinue) SwitchVolume();
    c_.FSegmentFull = false;
}

void BackupRun::SwitchVolume() {
    // Refused before anything of the switch is written or asked for.
    const std::string nextName = NextVolumeName(volumeName_, volumeNumber_ + 1u);
    if (auto it = volumeNames_.find(nextName); it != volumeNames_.end()) {
        throw Exception("volume " + std::to_string(volumeNumber_ + 1u) + " would be named " + nextName +
                        " and replace volume " + std::to_string(it->second) + " of this archive");
    }
    if (listing_) {
        SaveListing();
        BeginListing(static_cast<std::uint16_t>(volumeNumber_ + 1));
    }
    ++volumeNumber_;
    WriteVolumeLink(*volume_, volumeNumber_);
    CloseVolume();
    // A person may take the volumes away at the question: they take their
    // names first. Not so when they stay where they are: a segment that
    // is full ends a volume without a change of medium.
    if (staged_ && !c_.VolumesStayTogether() && !c_.FSegmentFull) PlaceVolumes();

    if (c_.OnNeedDisk) {
        c_.OnNeedDisk(&c_, volumeNumber_, c_.FContinue);
    } else {
        c_.FContinue =
            c_.ui().InformationOkCancel("Information", "Por favor, insira o disco " + std::to_string(volumeNumber_));
    }
    if (!c_.FContinue) return;  // no volume is open from here on
    volumeName_ = nextName;
    CreateVolume();
}

void BackupRun::CreateVolume() {
    volume_ = staged_ ? staged_->Create(volumeName_) : env_.Create(volumeName_);
    volumeNames_.emplace(volumeName_, volumeNumber_);
    TFileState state;
    if (env_.GetFileState(*volume_, state)) RememberWritten(state);
}

void BackupRun::RememberWritten(const TFileState& state) {
    if (!WrittenByThisRun(state)) written_.push_back(state);
}

bool BackupRun::WrittenByThisRun(const TFileState& state) const {
    return std::any_of(written_.begin(), written_.end(), [&](const TFileState& w) { return w.SameFileAs(state); });
}

void BackupRun::BeginListing(std::uint16_t volumeNumber) {
    listing_->push_back("DISK:" + std::to_string(volumeNumber));
    listing_->push_back("DATE:" + env_.DateToStr());
    listing_->push_back("TIME:" + env_.TimeToStr());
}

void BackupRun::SaveListing() {
    const std::string name = ListingFileName(volumeNumber_);
    SaveLines(env_, name, *listing_);
    listing_->clear();
    TFileState state;
    if (env_.GetFileState(name, state)) RememberWritten(state);
}

void BackupRun::CloseVolume() {
    if (!volume_) return;
    std::unique_ptr<TStream> volume = std::move(volume_);
    volume->Flush();
    if (staged_) staged_->Complete(std::move(volume));
}

void BackupRun::PlaceVolumes() { staged_->Place(c_.OnReplacing); }

bool BackupRun::NamedAsAVolume(const std::string& name) const {
    // Expanded as the selection's names are, from the archive's directory.
    if (firstExpanded_.empty()) firstExpanded_ = ExpandFileName(env_, firstVolume_);
    const std::string& first = firstExpanded_;
    if (name == first) return true;
    if (ExtractFilePath(name) != ExtractFilePath(first)) return false;
    const std::string stem = VolumeNameFromDigits(first, "");
    if (name.size() != stem.size() + 3 || name.compare(0, stem.size(), stem) != 0) return false;
    return std::all_of(name.end() - 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace stowpak
