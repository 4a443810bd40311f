/*
 * Keeps a copy of what would survive a power cut and rebuilds the tree from it. The constructor
 * takes the first full copy; after that an operation that changes the tree locks mutex_, passes
 * Step(), which may throw, and then runs the FaultEnv version, while the sync overrides also
 * refresh their part of the copy. The copy is keyed by device and inode, not by path: directory
 * entries map names to keys, and file data and link targets hang on those keys. AfterCrash() joins
 * the two.
 */
#include "support/crash_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace stowpak::testing {
namespace {

char KindOf(mode_t mode) { return S_ISREG(mode) ? 'f' : S_ISDIR(mode) ? 'd' : S_ISLNK(mode) ? 'l' : 'o'; }

// pread with its own offset leaves the file position alone, so a stream still being written can be
// copied in the middle of a run. The descriptor must be open for reading; an error ends the loop
// as the end of the file does.
std::string ReadAll(int fd) {
    std::string bytes;
    char buf[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return bytes;
}

}  // namespace

// root must exist and be a directory itself, not a link to one: stat would follow the link, but
// SnapshotAll() opens with O_NOFOLLOW and would record nothing.
CrashEnv::CrashEnv(std::string root) : root_(std::move(root)) {
    struct stat st {};
    ::stat(root_.c_str(), &st);
    rootKey_ = {st.st_dev, st.st_ino};
    SnapshotAll();
}

// Call with mutex_ held and before the real operation, so that the one cut off leaves no trace.
// With crashAt = 2, operations 0 and 1 run and the third call throws; operations_ then stays at 3,
// as later calls throw before counting.
void CrashEnv::Step() {
    if (crashed_) throw Crash();
    if (operations_++ == crashAt) {
        crashed_ = true;
        throw Crash();
    }
}

void CrashEnv::SnapshotFile(int fd, const Key& key) { data_[key] = ReadAll(fd); }

// Replaces the entries of this one directory. A subdirectory is noted by name and key but not read
// itself, so a parent synced without its new child later yields an empty "<dir>".
void CrashEnv::SnapshotDirectory(int fd, const Key& key) {
    std::map<std::string, Entry>& entries = entries_[key];
    entries.clear();
    const int listed = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* d = ::fdopendir(listed);
    if (!d) {
        ::close(listed);
        return;
    }
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const Key key{st.st_dev, st.st_ino};
        entries[name] = {key, KindOf(st.st_mode)};
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlinkat(fd, name.c_str(), target, sizeof target);
            links_[key] = std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        }
    }
    ::closedir(d);
}

void CrashEnv::SnapshotAll() {
    // Walks the tree from root, each directory and file by descriptor.
    std::vector<std::string> pending = {root_};
    while (!pending.empty()) {
        const std::string dir = pending.back();
        pending.pop_back();
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        ::fstat(fd, &st);
        const Key key{st.st_dev, st.st_ino};
        SnapshotDirectory(fd, key);
        for (const auto& [name, entry] : entries_[key]) {
            if (entry.kind == 'd') {
                pending.push_back(dir + "/" + name);
            } else if (entry.kind == 'f') {
                // O_NONBLOCK keeps the open from hanging should the name have become a FIFO since
                // it was listed.
                const int file = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (file >= 0) {
                    SnapshotFile(file, entry.key);
                    ::close(file);
                }
            }
        }
        ::close(fd);
    }
}

void CrashEnv::Collect(const std::string& relative, const Key& dirKey, bool durable, Drop drop,
                       std::map<std::string, std::string>& out) const {
    std::map<std::string, Entry> now;
    const std::map<std::string, Entry>* entries = nullptr;
    if (durable) {
        auto it = entries_.find(dirKey);
        if (it == entries_.end()) return;  // made since the last sync: empty
        entries = &it->second;
    } else {
        // The names as the run left them: read from the tree itself.
        const std::string path = relative.empty() ? root_ : root_ + "/" + relative;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        // SnapshotDirectory() writes into entries_, so the durable entries are moved aside and put
        // back afterwards; a later Drop::Everything must still find them. Link targets it meets
        // stay in links_, where the loop below looks them up.
        CrashEnv& self = const_cast<CrashEnv&>(*this);
        std::map<std::string, Entry> saved = std::move(self.entries_[dirKey]);
        self.SnapshotDirectory(fd, dirKey);
        now = std::move(self.entries_[dirKey]);
        self.entries_[dirKey] = std::move(saved);
        ::close(fd);
        entries = &now;
    }
    for (const auto& [name, entry] : *entries) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        switch (entry.kind) {
            case 'd':
                out[path] = "<dir>";
                Collect(path, entry.key, durable, drop, out);
                break;
            case 'l': {
                auto it = links_.find(entry.key);
                out[path] = "-> " + (it == links_.end() ? std::string() : it->second);
                break;
            }
            case 'f': {
                auto it = data_.find(entry.key);
                out[path] = it == data_.end() ? std::string() : it->second;
                break;
            }
            default: out[path] = "<other>";
        }
    }
}

// Call it while the tree still stands, as Drop::DataOnly reads the names from disk, and with no
// operation running, as it takes no lock. Say a new file was renamed over "a" and nothing was
// synced: Drop::Everything finds the old key under "a" and gives the old bytes, Drop::DataOnly
// finds the new key, which has no data, and gives an empty string.
std::map<std::string, std::string> CrashEnv::AfterCrash(Drop drop) const {
    std::map<std::string, std::string> out;
    Collect("", rootKey_, drop == Drop::Everything, drop, out);
    return out;
}

std::unique_ptr<TStream> CrashEnv::Create(const std::string& name) {
    // The lock spans both the count and the operation, so another thread's operation cannot slip
    // in between them.
    const std::lock_guard<std::mutex> lock(mutex_);
    Step();
    return FaultEnv::Create(name);
}

std::unique_ptr<TStream> CrashEnv::CreateTempAt(const TDirectory& dir, const std::string& forName, unsigned mode,
                                                std::string& tempName) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Step();
    return FaultEnv::CreateTempAt(dir, forName, mode, tempName);
}

std::unique_ptr<TStream> CrashEnv::RewriteAt(const TDirectory& dir, const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Step();
    return FaultEnv::RewriteAt(dir, name);
}

bool CrashEnv::ForceDirectories(const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Step();
    return FaultEnv::ForceDirectories(name);
}

std::unique_ptr<TDirectory> CrashEnv::OpenBelow(const TDirectory& base, const std::string& relative, bool create,
                                                int& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Opening what exists changes nothing on the medium, so only a creating call counts.
    if (create) Step();
    return FaultEnv::OpenBelow(base, relative, create, error);
}

bool CrashEnv::FileSetDate(TStream& stream, std::int32_t dosDateTime) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Step();
    return FaultEnv::FileSetDate(stream, dosDateTime);
}

int CrashEnv::MarkBackedUp(const std::string& name, const TFileState& atOpen) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Step();
    return FaultEnv::MarkBackedUp(name, atOpen);
}

void CrashEnv::CopyOwnerAndMode(TStream& file, const TFileInfo& like) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Step();
    FaultEnv::CopyOwnerAndMode(file, like);
}

std::vector<std::string> CrashEnv::CopyExtendedAttributes(const TDirectory& dir, const std::string& name, TStream& file,
                                                          const std::vector<std::string>& leaveOut) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Step();
    return FaultEnv::CopyExtendedAttributes(dir, name, file, leaveOut);
}

void CrashEnv::SyncFile(TStream& file) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Step();
    FaultEnv::SyncFile(file);
    struct stat st {};
    // Taken after the real sync, so one that throws leaves the earlier durable bytes in place.
    if (::fstat(file.Handle(), &st) == 0) SnapshotFile(file.Handle(), {st.st_dev, st.st_ino});
}

void CrashEnv::SyncDirectory(const TDirectory& dir) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Step();
    FaultEnv::SyncDirectory(dir);
    struct stat st {};
    if (::fstat(dir.Fd(), &st) == 0) SnapshotDirectory(dir.Fd(), {st.st_dev, st.st_ino});
}

void CrashEnv::SyncFileSystem(const TDirectory& dir) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Step();
    FaultEnv::SyncFileSystem(dir);
    SnapshotAll();
}

void CrashEnv::RenameAt(const TDirectory& dir, const std::string& from, const std::string& to) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Step();
    FaultEnv::RenameAt(dir, from, to);
}

void CrashEnv::RenameNoReplaceAt(const TDirectory& dir, const std::string& from, const std::string& to) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Step();
    FaultEnv::RenameNoReplaceAt(dir, from, to);
}

// The removed file's bytes stay in data_: until its directory is synced, Drop::Everything still
// shows the name and needs them.
bool CrashEnv::RemoveAt(const TDirectory& dir, const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Step();
    return FaultEnv::RemoveAt(dir, name);
}

}  // namespace stowpak::testing
