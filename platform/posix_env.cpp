// Env on Linux.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/posix.h"
#include "stowpak/env.h"
#include "stowpak/exception.h"
#include "stowpak/names_and_times.h"

namespace stowpak {
namespace {

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// "changed since it was last backed up" is kept as the file's mtime, size,
// device and inode at the moment it was read for the backup, and the name
// it was read under. The inode is what tells a copy (cp -a, rsync -X, a
// move across file systems, all of which carry the attribute along) from
// the file that was backed up; the name is what tells a file renamed or
// moved (which keeps its inode, size and time) from the one stored under
// its old name: a restore of the backups would otherwise give it back
// under the old name only. The name is the absolute one, its hash (FNV-1a,
// 64 bits) in the stamp. Stamps without it read as stale: such a file is
// stored once more, the safe direction.
std::string ArchivedStamp(const TFileState& state, const std::string& absoluteName) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : absoluteName) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "%lld.%09lld %lld %llu %llu %016llx", static_cast<long long>(state.MTimeSec),
                  static_cast<long long>(state.MTimeNsec), static_cast<long long>(state.Size),
                  static_cast<unsigned long long>(state.Device), static_cast<unsigned long long>(state.Inode),
                  static_cast<unsigned long long>(hash));
    return buf;
}

bool ArchiveBitSet(const std::string& name, const std::string& absoluteName, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return true;
    char buf[160];
    ssize_t n = ::getxattr(name.c_str(), kArchivedXattr, buf, sizeof buf);
    if (n <= 0) return true;
    return std::string(buf, static_cast<std::size_t>(n)) != ArchivedStamp(StateOf(st), absoluteName);
}

// Writes the stamp on an open regular file. Its owner may mark a file it
// has made read-only (as the owner of a read-only file may change its
// attributes elsewhere): write permission is lent for the moment of the
// change and the exact permission bits are put back. A file the user may
// not change keeps its bit set, as a refused attribute change does.
int WriteStamp(int fd, const TFileState& state, const std::string& stamp) {
    if (::fsetxattr(fd, kArchivedXattr, stamp.data(), stamp.size(), 0) == 0) return 0;
    int error = errno;
    if ((error == EACCES || error == EPERM) && state.Owner == ::geteuid() && !(state.Mode & S_IWUSR)) {
        const mode_t mode = state.Mode & 07777;
        if (::fchmod(fd, mode | S_IWUSR) == 0) {
            error = ::fsetxattr(fd, kArchivedXattr, stamp.data(), stamp.size(), 0) == 0 ? 0 : errno;
            ::fchmod(fd, mode);
        }
    }
    // Without extended attributes the bit stays set: the next incremental
    // backup stores the file again and misses nothing.
    return error == ENOTSUP ? 0 : error;
}

// The attributes the status and the name tell, without the archive bit.
int AttributesOf(const struct stat& st, const std::string& baseName) {
    int attr = 0;
    if (S_ISDIR(st.st_mode)) attr |= faDirectory;
    if (!(st.st_mode & S_IWUSR)) attr |= faReadOnly;
    if (!baseName.empty() && baseName[0] == '.') attr |= faHidden;
    return attr;
}

int AttributesOf(const std::string& path, const std::string& absolutePath, const std::string& baseName,
                 const struct stat& st) {
    return AttributesOf(st, baseName) | (ArchiveBitSet(path, absolutePath, st) ? faArchive : 0);
}

// stat() following links; a dangling link still shows as itself.
bool StatEntry(const std::string& path, struct stat& st) {
    if (::stat(path.c_str(), &st) == 0) return true;
    return ::lstat(path.c_str(), &st) == 0;
}

struct DirEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;  // as the directory tells it
};

// The entries a pattern names: its last component itself, or that
// component's matches in its directory ("." and ".." among them), sorted
// by name.
std::vector<DirEntry> NamesOf(const std::string& pattern) {
    std::string dir = ExtractFilePath(pattern);
    std::string mask = ExtractFileName(pattern);
    std::vector<DirEntry> names;
    if (mask.empty()) return names;
    if (!HasWildcards(mask)) {
        names.push_back({mask});
        return names;
    }
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        if (MatchesMask(e->d_name, mask)) names.push_back({e->d_name, e->d_type});
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return names;
}

std::string Strftime(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[128];
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

class PosixEnv : public Env {
public:
    std::unique_ptr<TStream> OpenRead(const std::string& name) override {
        return std::make_unique<TFileReadStream>(name);
    }
    std::unique_ptr<TStream> Create(const std::string& name) override {
        return std::make_unique<TFileWriteStream>(name, TFileWriteStream::Mode::Create);
    }
    std::unique_ptr<TStream> OpenAppend(const std::string& name) override {
        return std::make_unique<TFileWriteStream>(name, TFileWriteStream::Mode::Append);
    }

    bool FileExists(const std::string& name) override {
        struct stat st {};
        return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

    bool DirectoryExists(const std::string& name) override {
        struct stat st {};
        return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    bool ForceDirectories(const std::string& name) override {
        if (name.empty()) throw EInOutError("Unable to create directory");
        return posix::ForceDirectories(name);
    }

    void FindFiles(const std::string& pattern, int attrMask,
                   const std::function<void(const TSearchRec&)>& match) override {
        const std::string dir = ExtractFilePath(pattern);
        // The names the archive bit's stamps are taken under: absolute.
        const std::string absoluteDir = ExpandFileName(*this, dir.empty() ? std::string("./") : dir);
        const int special = faHidden | faSysFile | faDirectory | faVolumeID;
        for (const auto& entry : NamesOf(pattern)) {
            struct stat st {};
            std::string path = dir + entry.name;
            if (!StatEntry(path, st)) continue;
            TSearchRec rec;
            rec.Name = entry.name;
            rec.Attr = AttributesOf(path, absoluteDir + entry.name, entry.name, st);
            rec.Size = st.st_size;
            rec.MTimeSec = st.st_mtim.tv_sec;
            struct stat link {};
            rec.Link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
            rec.Regular = S_ISREG(st.st_mode);
            if (rec.Attr & special & ~attrMask) continue;
            match(rec);
        }
    }

    void FindNames(const std::string& pattern, const std::function<void(const std::string&, bool)>& match) override {
        const std::string dir = ExtractFilePath(pattern);
        for (const auto& entry : NamesOf(pattern)) {
            bool regular = entry.type == DT_REG;
            if (entry.type != DT_REG && entry.type != DT_DIR) {
                // A link, or a file system that does not say: ask.
                struct stat st {};
                if (!StatEntry(dir + entry.name, st)) continue;
                regular = S_ISREG(st.st_mode);
            }
            match(entry.name, regular);
        }
    }

    bool ListDirectory(const std::string& dir, int details,
                       const std::function<void(const TSearchRec&)>& match) override {
        std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.empty() ? "." : dir.c_str()), ::closedir);
        if (!handle) return false;
        DIR* d = handle.get();
        const int fd = ::dirfd(d);
        std::vector<DirEntry> names;
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back({e->d_name, e->d_type});
        }
        std::sort(names.begin(), names.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
        const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
        // The names the archive bit's stamps are taken under: absolute.
        const std::string absolute =
            (details & ldArchiveBit) ? ExpandFileName(*this, prefix.empty() ? "./" : prefix) : "";
        for (const DirEntry& entry : names) {
            // The entry itself first: most are no links, and need no second look.
            struct stat st {};
            if (::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            TSearchRec rec;
            rec.Name = entry.name;
            if (S_ISLNK(st.st_mode)) {
                rec.Link = true;
                struct stat target {};
                // A dangling link still shows as itself.
                if (::fstatat(fd, entry.name.c_str(), &target, 0) == 0) st = target;
            }
            rec.Regular = S_ISREG(st.st_mode);
            rec.Size = st.st_size;
            rec.MTimeSec = st.st_mtim.tv_sec;
            rec.Device = st.st_dev;
            rec.Attr = (details & ldArchiveBit)
                           ? AttributesOf(prefix + entry.name, absolute + entry.name, entry.name, st)
                           : AttributesOf(st, entry.name);
            if ((details & ldReadable) && rec.Regular && ::faccessat(fd, entry.name.c_str(), R_OK, AT_EACCESS) != 0)
                rec.ReadError = std::strerror(errno);
            match(rec);
        }
        return true;
    }

    std::int32_t FileAge(const std::string& name) override {
        struct stat st {};
        if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        return UnixToDosDateTime(st.st_mtim.tv_sec);
    }

    std::int32_t FileGetDate(TStream& stream) override {
        struct stat st {};
        if (stream.Handle() < 0 || ::fstat(stream.Handle(), &st) != 0) return -1;
        return UnixToDosDateTime(st.st_mtim.tv_sec);
    }

    bool FileSetDate(TStream& stream, std::int32_t dosDateTime) override {
        std::int64_t seconds = 0;
        if (!DosDateTimeToUnix(dosDateTime, seconds)) return false;
        // Bytes still buffered would move the time on when written later.
        stream.Flush();
        if (stream.Handle() < 0) return false;
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(seconds);
        times[1].tv_nsec = 0;
        return ::futimens(stream.Handle(), times) == 0;
    }

    int FileGetAttr(const std::string& name) override {
        struct stat st {};
        if (name.empty() || !StatEntry(name, st)) return -1;
        return AttributesOf(name, ExpandFileName(*this, name), ExtractFileName(name), st);
    }

    int FileSetAttr(const std::string& name, int attr) override {
        struct stat st {};
        if (name.empty() || ::stat(name.c_str(), &st) != 0) return errno ? errno : ENOENT;
        if (!S_ISREG(st.st_mode)) return 0;
        if (attr & faArchive) {
            if (::removexattr(name.c_str(), kArchivedXattr) != 0 && errno != ENODATA && errno != ENOTSUP) return errno;
            return 0;
        }
        int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // A file its user may not read can still be marked by name.
            std::string stamp = ArchivedStamp(StateOf(st), ExpandFileName(*this, name));
            if (::setxattr(name.c_str(), kArchivedXattr, stamp.data(), stamp.size(), 0) == 0) return 0;
            return errno == ENOTSUP ? 0 : errno;
        }
        int result = 0;
        if (::fstat(fd, &st) != 0) {
            result = errno;
        } else if (const TFileState state = StateOf(st); state.Regular) {
            result = WriteStamp(fd, state, ArchivedStamp(state, ExpandFileName(*this, name)));
        }
        ::close(fd);
        return result;
    }

    bool GetFileState(TStream& stream, TFileState& state) override {
        struct stat st {};
        if (stream.Handle() < 0 || ::fstat(stream.Handle(), &st) != 0) return false;
        state = StateOf(st);
        return true;
    }

    bool GetFileState(const std::string& name, TFileState& state) override {
        struct stat st {};
        if (name.empty() || ::stat(name.c_str(), &st) != 0) return false;
        state = StateOf(st);
        return true;
    }

    int MarkBackedUp(const std::string& name, const TFileState& atOpen) override {
        if (name.empty() || !atOpen.Regular) return 0;
        // Written by name without a look first: the record holds the state
        // read (inode, size, time), so on a file changed since, or on
        // another file that took the name, it is stale at once and the bit
        // reads set, as it must.
        const std::string stamp = ArchivedStamp(atOpen, ExpandFileName(*this, name));
        if (::setxattr(name.c_str(), kArchivedXattr, stamp.data(), stamp.size(), 0) == 0) return 0;
        int error = errno;
        if (error == ENOENT) return 0;  // gone since: nothing to mark
        struct stat st {};
        if ((error == EACCES || error == EPERM) && ::stat(name.c_str(), &st) == 0 && StateOf(st).Unchanged(atOpen) &&
            st.st_uid == ::geteuid() && !(st.st_mode & S_IWUSR)) {
            // The owner's read-only file: lending write permission takes the
            // file open.
            const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                if (::fstat(fd, &st) == 0 && StateOf(st).Unchanged(atOpen)) error = WriteStamp(fd, StateOf(st), stamp);
                ::close(fd);
            }
        }
        return error == ENOTSUP ? 0 : error;
    }

    std::int64_t DiskFree() override {
        struct statvfs sv {};
        if (::statvfs(".", &sv) != 0) return -1;
        return static_cast<std::int64_t>(sv.f_bavail) * static_cast<std::int64_t>(sv.f_frsize);
    }

    std::string GetCurrentDir() override {
        std::vector<char> buf(4096);
        while (!::getcwd(buf.data(), buf.size())) {
            if (errno != ERANGE) return {};
            buf.resize(buf.size() * 2);
        }
        return buf.data();
    }

    bool SetCurrentDir(const std::string& dir) override { return !dir.empty() && ::chdir(dir.c_str()) == 0; }

    std::string DateToStr() override { return Strftime("%x"); }
    std::string TimeToStr() override { return Strftime("%X"); }

    // --- Directories held open (directory.cpp) ---
    std::unique_ptr<TDirectory> OpenDirectory(const std::string& name, int& error) override {
        return posix::OpenDirectory(name, error);
    }
    std::unique_ptr<TDirectory> OpenBelow(const TDirectory& base, const std::string& relative, bool create,
                                          int& error) override {
        return posix::OpenBelow(base, relative, create, error);
    }
    TFileInfo StatAt(const TDirectory& dir, const std::string& name) override { return posix::StatAt(dir, name); }
    std::unique_ptr<TStream> CreateTempAt(const TDirectory& dir, const std::string& forName, unsigned mode,
                                          std::string& tempName) override {
        return posix::CreateTempAt(dir, forName, mode, tempName);
    }
    std::unique_ptr<TStream> RewriteAt(const TDirectory& dir, const std::string& name) override {
        return posix::RewriteAt(dir, name);
    }
    std::unique_ptr<TStream> OpenReadAt(const TDirectory& dir, const std::string& name) override {
        return posix::OpenReadAt(dir, name);
    }
    void CopyOwnerAndMode(TStream& file, const TFileInfo& like) override { posix::CopyOwnerAndMode(file, like); }
    std::string ReadLinkAt(const TDirectory& dir, const std::string& name) override {
        return posix::ReadLinkAt(dir, name);
    }
    std::vector<std::string> CopyExtendedAttributes(const TDirectory& dir, const std::string& name, TStream& file,
                                                    const std::vector<std::string>& leaveOut) override {
        return posix::CopyExtendedAttributes(dir, name, file, leaveOut);
    }
    std::uint32_t UserId() override { return ::geteuid(); }
    void SyncFile(TStream& file) override { posix::SyncFile(file); }
    void SyncDirectory(const TDirectory& dir) override { posix::SyncDirectory(dir); }
    void DropCache(const std::string& name) override { posix::DropCache(name); }
    void SyncFileSystem(const TDirectory& dir) override { posix::SyncFileSystem(dir); }
    void RenameAt(const TDirectory& dir, const std::string& from, const std::string& to) override {
        posix::RenameAt(dir, from, to);
    }
    void RenameNoReplaceAt(const TDirectory& dir, const std::string& from, const std::string& to) override {
        posix::RenameNoReplaceAt(dir, from, to);
    }
    bool RemoveAt(const TDirectory& dir, const std::string& name) override { return posix::RemoveAt(dir, name); }
    std::size_t OpenFilesLimit() override {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
        return static_cast<std::size_t>(limit.rlim_cur);
    }
};

}  // namespace

void RaiseOpenFilesLimit() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

Env* Env::Default() {
    static PosixEnv env;
    return &env;
}

}  // namespace stowpak
