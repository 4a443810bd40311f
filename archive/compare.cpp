#include "archive/compare.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "archive/checksums.h"
#include "archive/read_ahead.h"
#include "archive/target_names.h"
#include "archive/target_tree.h"
#include "stowpak/exception.h"
#include "stowpak/names_and_times.h"

namespace stowpak {
namespace {

// One entry being compared: the file it is compared with, read along as
// the entry's data is decoded.
class EntryComparison {
public:
    EntryComparison(Env& env, const CompareRequest& request) : env_(env), request_(request) {}

    // Finds and opens the file for the entry; false when the entry is not
    // selected.
    bool Begin(const ScannedEntry& e) {
        result_ = ComparedEntry();
        result_.Stored = e.Name;
        result_.Volume = e.Volume;
        file_.reset();
        differs_ = false;
        std::string base;
        result_.Target =
            request_.Sources ? e.Name : RestoreTargetName(e.Name, request_.TargetDir, request_.FullPath, base);
        if (request_.Select && !request_.Select(e.Name, result_.Target)) return false;
        try {
            Open(base);
        } catch (const std::exception& ex) {
            file_.reset();
            result_.Outcome = CompareOutcome::Unreadable;
            result_.Reason = RootMessage(ex);
        }
        return true;
    }

    void Data(const std::uint8_t* data, std::size_t count) {
        if (!file_ || differs_) return;
        if (buffer_.size() < count) buffer_.resize(count);
        try {
            if (ReadUpTo(*file_, buffer_.data(), count) != count || std::memcmp(buffer_.data(), data, count) != 0)
                differs_ = true;
        } catch (const std::exception& ex) {
            file_.reset();
            result_.Outcome = CompareOutcome::Unreadable;
            result_.Reason = RootMessage(ex);
        }
    }

    const ComparedEntry& End(const ScannedEntry& e) {
        if (file_) {
            if (e.Size != size_) {
                result_.Outcome = CompareOutcome::SizeDiffers;
            } else if (differs_) {
                result_.Outcome = CompareOutcome::ContentsDiffer;
            } else if (e.TimeStamp != -1 && e.TimeStamp != age_) {
                // -1 is no time: a restore leaves such a file the time its
                // writing gave it, and there is nothing to compare.
                result_.Outcome = CompareOutcome::TimeDiffers;
            }
        }
        file_.reset();
        return result_;
    }

private:
    void Open(const std::string& base) {
        const std::string& target = result_.Target;
        if (request_.Sources) {
            TFileState state;
            if (!env_.GetFileState(target, state)) return Outcome(CompareOutcome::Missing);
            if (!state.Regular) return Outcome(CompareOutcome::NotRegular);
            Opened(env_.OpenRead(target));
            return;
        }
        // Where restore would write: the same lookup, nothing followed
        // below a target directory, the links at a stored name followed.
        const TargetSpot spot = tree_.Look(target, base);
        if (spot.way != TargetSpot::Way::Clear) return Outcome(CompareOutcome::Unsafe);
        if (!spot.dir) {
            if (spot.error == ENOENT || spot.error == ENOTDIR || spot.error == 0)
                return Outcome(CompareOutcome::Missing);
            throw EOSError(TargetDirectory(target), spot.error);
        }
        if (spot.info.Type == TFileInfo::Missing) return Outcome(CompareOutcome::Missing);
        if (spot.info.Type != TFileInfo::File) return Outcome(CompareOutcome::NotRegular);
        Opened(env_.OpenReadAt(*spot.dir, spot.leaf));
    }

    void Outcome(CompareOutcome outcome) { result_.Outcome = outcome; }

    // Size and time from the open file itself (fstat), so that they
    // describe the bytes read.
    void Opened(std::unique_ptr<TStream> file) {
        TFileState state;
        if (!env_.GetFileState(*file, state)) throw EOSError(result_.Target, EIO);
        size_ = state.Size;
        age_ = UnixToDosDateTime(state.MTimeSec);
        file_ = std::move(file);
    }

    Env& env_;
    const CompareRequest& request_;
    ComparedEntry result_;
    std::unique_ptr<TStream> file_;
    std::int64_t size_ = 0;
    std::int32_t age_ = -1;
    bool differs_ = false;
    std::vector<std::uint8_t> buffer_;
    TargetTree tree_{env_};
};

}  // namespace

ScanTotals CompareArchive(Env& env, const std::string& archive, const CompareRequest& request,
                          const std::function<void(const ComparedEntry&)>& onEntry) {
    std::optional<ArchiveChecksums> checks;
    if (request.CheckSums) checks.emplace(env, archive, request.OnChecksumsUnused);
    EntryComparison comparison(env, request);
    bool selected = false;
    ScanObserver observer;
    observer.Begin = [&](const ScannedEntry& e) {
        if (checks) checks->BeginEntry(e.Name);
        selected = comparison.Begin(e);
    };
    observer.Data = [&](const std::uint8_t* data, std::size_t count) {
        if (!selected) return;
        if (checks) checks->Add(data, count);
        comparison.Data(data, count);
    };
    observer.End = [&](const ScannedEntry& e) {
        if (!selected) return;
        selected = false;
        ComparedEntry result = comparison.End(e);
        // Whatever the file on disk holds: what the archive holds is not
        // what was stored.
        if (checks && !checks->Matches()) result.Outcome = CompareOutcome::Damaged;
        if (onEntry) onEntry(result);
    };
    ScanTotals totals = ScanArchive(env, archive, ScanDepth::Decode, observer);
    if (checks) checks->EndOfArchive();
    return totals;
}

}  // namespace stowpak
