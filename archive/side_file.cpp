/*
 * Writes a text file beside an archive under a temporary name, renames it into place on Commit,
 * and removes such a file left by an older archive. The constructor and Write keep the first
 * exception in failure_, and Commit throws it again before it syncs or renames.
 * RemoveBeforeReplacing runs RemoveSideFile at once or from the component's OnReplacing hook,
 * depending on SafeReplace.
 */
#include "archive/side_file.h"

#include "archive/staged_volumes.h"
#include "archive/target_names.h"
#include "stowpak/backup.h"
#include "stowpak/exception.h"

namespace stowpak {

StagedSideFile::StagedSideFile(Env& env, const std::string& archive, std::string name, std::string what)
    : env_(env), name_(std::move(name)), what_(std::move(what)) {
    try {
        dir_ = OpenArchiveDirectory(env_, archive);
        file_ = env_.CreateTempAt(*dir_, LeafOf(name_), 0666, temp_);
    } catch (...) {
        failure_ = std::current_exception();
    }
}

StagedSideFile::~StagedSideFile() { Discard(); }

void StagedSideFile::Write(const std::string& text) {
    // Also keeps a null file_ from being used when the constructor failed.
    if (failure_) return;
    try {
        file_->WriteBuffer(text.data(), text.size());
    } catch (...) {
        failure_ = std::current_exception();
    }
}

void StagedSideFile::Commit() {
    try {
        if (failure_) std::rethrow_exception(failure_);
        // The bytes are synced before the rename, so that a crash cannot leave the final name on
        // unsynced contents.
        env_.SyncFile(*file_);
        file_.reset();
        env_.RenameAt(*dir_, temp_, LeafOf(name_));
        temp_.clear();
        env_.SyncDirectory(*dir_);
    } catch (const std::exception&) {
        Discard();
        RaiseWithCause(Exception("Cannot write " + what_ + " " + name_));
    }
}

void StagedSideFile::Discard() noexcept {
    file_.reset();
    // temp_ is empty after the rename, so a later call from the destructor removes nothing.
    if (temp_.empty() || !dir_) return;
    try {
        env_.RemoveAt(*dir_, temp_);
    } catch (...) {
        // Nothing can be done: this runs in the destructor and after a
        // failure that is already being raised. The temporary name is
        // left behind, never the side file's own name.
    }
    temp_.clear();
}

bool RemoveSideFile(Env& env, const std::string& archive, const std::string& name) {
    std::unique_ptr<TDirectory> dir;
    try {
        dir = OpenArchiveDirectory(env, archive);
    } catch (const std::exception&) {
        return !env.FileExists(name);
    }
    const std::string leaf = LeafOf(name);
    const TFileInfo info = env.StatAt(*dir, leaf);
    // Anything else under the name, such as a directory, is left alone and counts as no side file.
    if (info.Type != TFileInfo::File && info.Type != TFileInfo::Link) return true;
    if (!env.RemoveAt(*dir, leaf)) return false;
    // Gone for good, before anything that it must not stand beside.
    try {
        env.SyncDirectory(*dir);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

RemoveBeforeReplacing::RemoveBeforeReplacing(TStowpak& component, Env& env, const std::string& archive,
                                             const std::string& name, const std::string& what)
    : component_(component) {
    // The strings are captured by copy because the hook runs after the constructor returns; env is
    // captured by reference and must outlive it.
    auto removeOld = [&env, archive, name, what, safe = component.SafeReplace()] {
        if (!RemoveSideFile(env, archive, name)) {
            throw Exception(name + ": the " + what + " of an older archive cannot be removed; " +
                            (safe ? "the older archive was not replaced" : "nothing was written"));
        }
    };
    if (!component.SafeReplace()) {
        removeOld();
        return;
    }
    replacing_ = component.OnReplacing;
    hooked_ = true;
    // When removeOld throws, the caller's own handler is not run.
    component.OnReplacing = [removeOld = std::move(removeOld), then = replacing_] {
        removeOld();
        if (then) then();
    };
}

RemoveBeforeReplacing::~RemoveBeforeReplacing() {
    // Without the hook replacing_ is empty, and assigning it would wipe the caller's handler.
    if (hooked_) component_.OnReplacing = replacing_;
}

}  // namespace stowpak
