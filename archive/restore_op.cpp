// The Restore operation: reads an archive from the header of its first
// volume to its end marker, decides entry by entry whether to write the
// file, and decodes the chosen entries into their targets, following volume
// links into further volumes.
#include <cctype>
#include <memory>

#include "archive/archive_reader.h"
#include "archive/backup.h"
#include "compression/lzrw1kh.h"
#include "platform/exception.h"

namespace stowpak {
namespace {

// "C:\..." as an archive written on Windows stores its names.
bool IsDriveName(const std::string& name) {
    return name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
           name[2] == '\\';
}

// The stored name's file-name part: what follows its last "/", "\" or ":",
// so that names from both kinds of system lose their directories.
std::string StoredFileName(const std::string& stored) {
    std::size_t p = stored.find_last_of("/\\:");
    return p == std::string::npos ? stored : stored.substr(p + 1);
}

// The stored name less its root: the leading "/" of a POSIX name, or the
// drive, ":" and "\" of a Windows name, whose other "\" become "/".
std::string StoredRelativeName(const std::string& stored) {
    if (IsDriveName(stored)) {
        std::string relative = stored.substr(3);
        for (char& c : relative)
            if (c == '\\') c = '/';
        return relative;
    }
    if (!stored.empty() && stored[0] == '/') return stored.substr(1);
    return stored;
}

bool HasParentComponent(const std::string& relative) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = relative.find('/', start);
        if (relative.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// The directory a target needs: the name up to its last "/", without it;
// "/" itself stays. "" for a name without a directory part.
std::string TargetDirectory(const std::string& target) {
    std::size_t p = target.rfind('/');
    if (p == std::string::npos) return {};
    return p == 0 ? std::string("/") : target.substr(0, p);
}

}  // namespace

// The state of one call of Restore. Streams are owned here, so that every
// way out of the call closes them before FBusy is cleared.
class RestoreRun {
public:
    RestoreRun(TStowpak& component, std::string targetDir)
        : c_(component), env_(component.env()), reader_(env_), targetDir_(std::move(targetDir)) {}

    std::int32_t Run(const std::string& archiveName) {
        try {
            ArchiveHeader header = reader_.Open(archiveName);
            c_.FTotalBytes = header.TotalBytes;
            c_.FFileCount = header.FileCount;
        } catch (const Exception&) {
            RaiseWithCause(Exception("Cannot read archive"));
        }
        c_.FDoneBytes = 0;

        ArchiveRecord record;
        do {
            record = reader_.Next();
            if (record.Kind == RecordKind::Entry) {
                RestoreEntry(record);
            } else if (record.Kind == RecordKind::VolumeLink) {
                SwitchVolume(record);
            }
        } while (record.Kind != RecordKind::End && c_.FContinue);

        reader_.CloseVolume();
        c_.Progress("", 100);
        return count_;
    }

private:
    void RestoreEntry(const ArchiveRecord& entry) {
        timeStamp_ = entry.TimeStamp;
        bool escapes = false;
        c_.FCurrentFile = TargetName(entry.Text, escapes);

        const bool exists = env_.FileExists(c_.FCurrentFile);
        const std::int32_t age = env_.FileAge(c_.FCurrentFile);
        decision_ = DecideByMode(exists, age);
        // Below a target directory a ".." would put the file outside it:
        // only the handler, which sees the name, may still ask for it.
        if (escapes) decision_ = false;
        if (c_.OnRestoreFile) c_.OnRestoreFile(&c_, c_.FCurrentFile, decision_);

        if (decision_) {
            const std::string dir = TargetDirectory(c_.FCurrentFile);
            env_.ForceDirectories(dir);
            decision_ = env_.DirectoryExists(dir);
        }
        if (!decision_) {
            c_.ReadSegment(reader_.Volume(), nullptr, false);
            return;
        }

        std::unique_ptr<TStream> target;
        try {
            target = env_.Create(c_.FCurrentFile);
            c_.ReadSegment(reader_.Volume(), target.get(), true);
            // Buffered bytes that cannot be written fail here, as the
            // entry's failure, not silently when the file is closed.
            target->Flush();
            ++count_;
        } catch (...) {
            if (target) StampAndClose(target);
            RaiseWithCause(Exception("Cannot read file"));
        }
        StampAndClose(target);
    }

    void SwitchVolume(const ArchiveRecord& link) {
        reader_.CloseVolume();
        const std::string next = reader_.NextVolumeName(link);
        // The volume wanted, counted as volumes are followed: the number
        // in the link text, also past volume 999, where its three digits
        // start again at 000.
        const std::uint32_t disk = reader_.VolumeNumber() + 1;
        do {
            if (c_.OnNeedDisk) {
                c_.OnNeedDisk(&c_, static_cast<std::uint16_t>(disk), c_.FContinue);
            } else {
                c_.FContinue = Ui().InformationOkCancel("Information", "Please insert disk " + std::to_string(disk));
            }
        } while (c_.FContinue && !env_.FileExists(next));
        if (!c_.FContinue) return;

        reader_.OpenVolume(next);
        std::unique_ptr<TStream> target;
        if (decision_) target = env_.OpenAppend(c_.FCurrentFile);
        try {
            c_.ReadSegment(reader_.Volume(), target.get(), decision_);
            if (target) target->Flush();
        } catch (...) {
            if (target) StampAndClose(target);
            throw;
        }
        if (target) StampAndClose(target);
    }

    std::string TargetName(const std::string& stored, bool& escapes) const {
        escapes = false;
        if (targetDir_.empty()) return stored;
        std::string relative = c_.FRestoreFullPath ? StoredRelativeName(stored) : StoredFileName(stored);
        escapes = HasParentComponent(relative);
        return targetDir_ + relative;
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

    // Puts the entry's time stamp on the target after its last byte and
    // closes it. Whether the time could be set is not looked at: -1 and
    // other invalid stamps leave the time the writing gave the file.
    void StampAndClose(std::unique_ptr<TStream>& target) noexcept {
        try {
            env_.FileSetDate(*target, timeStamp_);
        } catch (...) {
            // A failing flush here only follows an earlier failure.
        }
        target.reset();
    }

    TStowpak& c_;
    Env& env_;
    ArchiveReader reader_;
    std::string targetDir_;
    std::int32_t count_ = 0;
    std::int32_t timeStamp_ = 0;
    // Whether the entry in hand is being extracted; continuations in later
    // volumes follow it. It starts false: data met before any entry of this
    // call belongs to no file this call created, so it is passed over
    // rather than appended to whatever FCurrentFile names from an earlier
    // operation.
    bool decision_ = false;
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

void TStowpak::ReadSegment(TStream& Source, TStream* Target, bool Extract) {
    // One block as stored and its decoded bytes, for this segment's chunks.
    std::unique_ptr<std::uint8_t[]> buffers(new std::uint8_t[2 * std::size_t{kBufferSize}]);
    std::uint8_t* block = buffers.get();
    std::uint8_t* decoded = block + kBufferSize;
    const bool extract = Extract && Target != nullptr;

    SegmentReader segment(Source);
    while (segment.More() && FContinue) {
        const std::uint16_t blockLength = segment.ReadChunk(block);
        std::uint16_t length;
        if (extract) {
            length = DecompressBlock(block, decoded, blockLength, kBufferSize);
            Target->WriteBuffer(decoded, length);
        } else {
            // Counted without producing the bytes, so that progress runs
            // evenly over entries that are passed over too. A block that
            // would not decode counts nothing: its data is not wanted, and
            // damage there must not cost the entries after it.
            try {
                length = DecodedLength(block, blockLength, kBufferSize);
            } catch (const ELzrw1KHDamagedBlock&) {
                length = 0;
            }
        }
        Ui().ProcessMessages();
        FDoneBytes += length;
        Progress(FCurrentFile, Percentage());
    }
}

}  // namespace stowpak
