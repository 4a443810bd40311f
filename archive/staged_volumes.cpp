#include "archive/staged_volumes.h"

#include <cerrno>
#include <set>
#include <string_view>

#include "archive/format.h"
#include "archive/target_names.h"
#include "stowpak/exception.h"

namespace stowpak {

std::unique_ptr<TDirectory> OpenArchiveDirectory(Env& env, const std::string& archive) {
    const std::string named = TargetDirectory(archive);
    const std::string dirName = named.empty() ? std::string(".") : named;
    int error = 0;
    std::unique_ptr<TDirectory> dir = env.OpenDirectory(dirName, error);
    if (!dir) throw EOSError(dirName, error);
    return dir;
}

StagedVolumes::~StagedVolumes() {
    for (const Staged& s : staged_) {
        try {
            env_.RemoveAt(*s.dir, s.temp);
        } catch (const std::exception&) {
            // Left under its temporary name, which no backup stores.
        }
    }
}

std::unique_ptr<TStream> StagedVolumes::Create(const std::string& name) {
    Staged s;
    s.name = name;
    std::unique_ptr<TStream> stream;
    try {
        // All volumes lie in one directory: it is opened once. The name
        // the failure gives is the volume's.
        if (!placed_.dir || TargetDirectory(placed_.name) != TargetDirectory(name)) {
            try {
                placed_.dir = OpenArchiveDirectory(env_, name);
            } catch (const EOSError& e) {
                throw EOSError("", e.Error());
            }
            placed_.name = name;
        }
        s.dir = placed_.dir;
        const std::string leaf = LeafOf(name);
        const TFileInfo old = env_.StatAt(*s.dir, leaf);
        if (old.Type == TFileInfo::Directory) throw EOSError("", EISDIR);
        stream = env_.CreateTempAt(*s.dir, leaf, 0666, s.temp);
        if (old.Type == TFileInfo::File) env_.CopyOwnerAndMode(*stream, old);
    } catch (const std::exception&) {
        RaiseWithCause(EFCreateError(name));
    }
    staged_.push_back(std::move(s));
    return stream;
}

void StagedVolumes::Complete(std::unique_ptr<TStream> volume) {
    try {
        env_.SyncFile(*volume);
    } catch (const std::exception& e) {
        // A medium that fails when data is pushed to it (a worn stick)
        // fails the backup, naming the volume.
        RaiseWithReason(EWriteError(), staged_.back().name, RootMessage(e));
    }
    volume.reset();
    staged_.back().complete = true;
}

void StagedVolumes::Place(const std::function<void()>& beforeFirst) {
    if (staged_.empty() || !staged_.back().complete) return;
    if (!placedAny_ && beforeFirst) beforeFirst();
    placedAny_ = true;
    // Volumes named together: their renames are listed first (see the
    // header), volume 1 last. All volumes lie in one directory.
    const std::shared_ptr<TDirectory> dir = staged_.front().dir;
    const std::string list = staged_.size() > 1 ? PlacingListName(LeafOf(staged_.front().name)) : std::string();
    if (!list.empty()) {
        std::string pairs;
        for (auto it = staged_.rbegin(); it != staged_.rend(); ++it) {
            pairs += it->temp + '\0' + LeafOf(it->name) + '\0';
        }
        std::string temp;
        try {
            std::unique_ptr<TStream> out = env_.CreateTempAt(*dir, LeafOf(staged_.front().name), 0600, temp);
            out->Write(pairs.data(), pairs.size());
            env_.SyncFile(*out);
            out.reset();
            env_.RenameAt(*dir, temp, list);
            env_.SyncDirectory(*dir);
        } catch (const std::exception&) {
            try {
                if (!temp.empty()) env_.RemoveAt(*dir, temp);
                env_.RemoveAt(*dir, list);
            } catch (const std::exception&) {
                // Its temporary names are this run's, which it removes.
            }
            RaiseWithCause(EFCreateError(staged_.back().name));
        }
    }
    while (!staged_.empty()) {
        Staged& s = staged_.back();
        try {
            env_.RenameAt(*s.dir, s.temp, LeafOf(s.name));
        } catch (const std::exception&) {
            RaiseWithCause(EFCreateError(s.name));
        }
        const std::shared_ptr<TDirectory> volumeDir = s.dir;
        staged_.pop_back();
        if (staged_.empty() || staged_.back().dir != volumeDir) env_.SyncDirectory(*volumeDir);
    }
    if (!list.empty() && env_.RemoveAt(*dir, list)) env_.SyncDirectory(*dir);
}

std::string PlacingListName(const std::string& firstVolumeLeaf) { return "." + firstVolumeLeaf + ".stowpak-TONAME"; }

int FinishPlacing(Env& env, const std::string& firstVolume) {
    std::unique_ptr<TDirectory> dir;
    try {
        dir = OpenArchiveDirectory(env, firstVolume);
    } catch (const std::exception&) {
        return 0;  // no directory: nothing to finish
    }
    const std::string list = PlacingListName(LeafOf(firstVolume));
    const TFileInfo listInfo = env.StatAt(*dir, list);
    if (listInfo.Type != TFileInfo::File) return 0;
    const std::uint32_t user = env.UserId();
    // A list made by another user (in a directory others may write to) is
    // not acted on: it could name their file for one of this archive's.
    if (listInfo.Owner != user) return 0;

    std::string pairs;
    {
        std::unique_ptr<TStream> in = env.OpenReadAt(*dir, list);
        // 1001 volumes, each a pair of names of at most 255 bytes.
        constexpr std::size_t kMost = 1001 * 2 * 256;
        char buffer[4096];
        for (std::size_t n; (n = in->Read(buffer, sizeof buffer)) > 0 && pairs.size() <= kMost;)
            pairs.append(buffer, n);
    }
    std::set<std::string> volumes{LeafOf(firstVolume)};
    std::string name = firstVolume;
    for (std::uint32_t n = 2; n <= 1001; ++n) {
        name = NextVolumeName(name, n);
        volumes.insert(LeafOf(name));
    }
    constexpr std::string_view kMark = ".stowpak-";
    int named = 0;
    for (std::size_t at = 0; at < pairs.size();) {
        const std::size_t tempEnd = pairs.find('\0', at);
        if (tempEnd == std::string::npos) break;
        const std::size_t finalEnd = pairs.find('\0', tempEnd + 1);
        if (finalEnd == std::string::npos) break;
        const std::string temp = pairs.substr(at, tempEnd - at);
        const std::string final = pairs.substr(tempEnd + 1, finalEnd - tempEnd - 1);
        at = finalEnd + 1;
        // A temporary name made for this very volume (".FINAL.stowpak-" and
        // six characters, FINAL perhaps shortened), of this user's.
        if (!volumes.count(final) || !IsTemporaryName(temp) || temp == list) continue;
        const std::string stem = temp.substr(1, temp.size() - 1 - kMark.size() - 6);
        if (final.compare(0, stem.size(), stem) != 0) continue;
        const TFileInfo info = env.StatAt(*dir, temp);
        if (info.Type != TFileInfo::File || info.Owner != user) continue;
        env.RenameAt(*dir, temp, final);
        ++named;
    }
    env.SyncDirectory(*dir);
    if (env.RemoveAt(*dir, list)) env.SyncDirectory(*dir);
    return named;
}

std::vector<std::string> RemoveVolumesFrom(Env& env, const std::string& firstVolume, std::uint32_t from) {
    std::vector<std::string> failed;
    std::unique_ptr<TDirectory> dir;
    try {
        dir = OpenArchiveDirectory(env, firstVolume);
    } catch (const std::exception&) {
        return failed;  // no directory, no volumes
    }
    std::string name = firstVolume;
    for (std::uint32_t n = 2; n < from; ++n) name = NextVolumeName(name, n);
    bool removed = false;
    // Past volume 1001 the names come round again (1002 is named as 2).
    for (std::uint32_t n = from; n <= 1001; ++n) {
        if (n > 1) name = NextVolumeName(name, n);
        const std::string leaf = LeafOf(name);
        if (env.StatAt(*dir, leaf).Type != TFileInfo::File) break;
        if (env.RemoveAt(*dir, leaf)) {
            removed = true;
        } else {
            failed.push_back(name);
        }
    }
    if (removed) env.SyncDirectory(*dir);
    return failed;
}

}  // namespace stowpak
