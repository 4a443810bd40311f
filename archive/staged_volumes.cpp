#include "archive/staged_volumes.h"

#include <cerrno>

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
    while (!staged_.empty()) {
        Staged& s = staged_.back();
        try {
            env_.RenameAt(*s.dir, s.temp, LeafOf(s.name));
        } catch (const std::exception&) {
            RaiseWithCause(EFCreateError(s.name));
        }
        const std::shared_ptr<TDirectory> dir = s.dir;
        staged_.pop_back();
        if (staged_.empty() || staged_.back().dir != dir) env_.SyncDirectory(*dir);
    }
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
