#include "stowpak/directory.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "platform/posix.h"
#include "stowpak/env.h"
#include "stowpak/exception.h"
#include "stowpak/names_and_times.h"

namespace stowpak {

TDirectory::~TDirectory() {
    if (fd_ >= 0) ::close(fd_);
}

void TDirectory::Identify() const {
    if (identified_) return;
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
        device_ = static_cast<std::uint64_t>(st.st_dev);
        inode_ = static_cast<std::uint64_t>(st.st_ino);
    }
    identified_ = true;
}

std::uint64_t TDirectory::Device() const {
    Identify();
    return device_;
}

std::uint64_t TDirectory::Inode() const {
    Identify();
    return inode_;
}

namespace posix {
namespace {

// Opens path below the directory start (AT_FDCWD for the current one),
// component after component, each relative to the descriptor of the one
// before: the work is linear in the length of path however deep it goes.
// Returns a new descriptor, or -1 with error set.
int Walk(int start, const std::string& path, bool create, bool follow, int& error) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int current = -1;  // owned; -1 while still at start
    auto fail = [&](int e) {
        if (current >= 0) ::close(current);
        error = e;
        return -1;
    };
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        const std::string component = path.substr(i, j - i);
        i = j + 1;
        if (component.empty() || component == ".") continue;
        // No name on disk holds a NUL byte, and the system would take the
        // component only up to it: "..\0x" would pass the test below as a
        // name and then be ".." to the system.
        if (component.find('\0') != std::string::npos) return fail(EINVAL);
        if (!follow && component == "..") return fail(ELOOP);
        const int at = current >= 0 ? current : start;
        int next = ::openat(at, component.c_str(), flags);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(at, component.c_str(), 0777) != 0 && errno != EEXIST) return fail(errno);
            // Opened again without following: a link put in the new
            // directory's place meanwhile is refused like any other.
            next = ::openat(at, component.c_str(), flags);
        }
        if (next < 0) {
            int e = errno;
            // O_NOFOLLOW reports a link as ELOOP, older kernels as ENOTDIR;
            // tell the two cases apart by what the name is.
            struct stat st {};
            if ((e == ELOOP || e == ENOTDIR) && ::fstatat(at, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                e = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
            return fail(e);
        }
        if (current >= 0) ::close(current);
        current = next;
    }
    if (current < 0) {
        current = ::openat(start, ".", flags);
        if (current < 0) return fail(errno);
    }
    return current;
}

std::string WithoutTrailingSlashes(std::string name) {
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return name;
}

constexpr char kSuffixChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kSuffixLength = 6;
constexpr std::string_view kTempMark = ".stowpak-";

// Six characters from a generator seeded once per thread; O_EXCL, not the
// randomness, is what keeps the name to ourselves.
std::string RandomSuffix() {
    thread_local std::mt19937_64 generator(std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                                           static_cast<std::uint64_t>(std::time(nullptr)));
    std::string suffix(kSuffixLength, ' ');
    for (char& c : suffix) c = kSuffixChars[generator() % (sizeof kSuffixChars - 1)];
    return suffix;
}

// A name for the temporary file that a user who finds it after a crash can
// recognise, within NAME_MAX: "." + forName (cut on a character boundary
// when long) + ".stowpak-" + six characters. IsTemporaryName, below,
// recognises it.
std::string TempPrefix(const std::string& forName) {
    constexpr std::size_t kRoom = 255 - 1 - kTempMark.size() - kSuffixLength;
    std::size_t n = std::min(forName.size(), kRoom);
    // Not inside a UTF-8 sequence: back off continuation bytes.
    while (n > 0 && n < forName.size() && (static_cast<unsigned char>(forName[n]) & 0xC0) == 0x80) --n;
    return "." + forName.substr(0, n) + std::string(kTempMark);
}

}  // namespace

std::unique_ptr<TDirectory> OpenDirectory(const std::string& name, int& error) {
    if (name.empty()) {
        error = ENOENT;
        return nullptr;
    }
    int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    return std::make_unique<TDirectory>(fd, WithoutTrailingSlashes(name));
}

std::unique_ptr<TDirectory> OpenBelow(const TDirectory& base, const std::string& relative, bool create, int& error) {
    // What no path could name is refused before anything is made, as the
    // system refuses such a name itself.
    if (base.Name().size() + 1 + relative.size() >= PATH_MAX) {
        error = ENAMETOOLONG;
        return nullptr;
    }
    int fd = Walk(base.Fd(), relative, create, false, error);
    if (fd < 0) return nullptr;
    return std::make_unique<TDirectory>(fd, base.Name() + "/" + WithoutTrailingSlashes(relative));
}

bool ForceDirectories(const std::string& name) {
    if (name.empty() || name.size() >= PATH_MAX) return false;
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    int start = AT_FDCWD;
    if (name[0] == '/') {
        start = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (start < 0) return false;
    }
    int error = 0;
    int fd = Walk(start, name, true, true, error);
    if (start != AT_FDCWD) ::close(start);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

TFileInfo StatAt(const TDirectory& dir, const std::string& name) {
    TFileInfo info;
    struct stat st {};
    if (name.empty() || ::fstatat(dir.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return info;
    info.Type = S_ISREG(st.st_mode)   ? TFileInfo::File
                : S_ISLNK(st.st_mode) ? TFileInfo::Link
                : S_ISDIR(st.st_mode) ? TFileInfo::Directory
                                      : TFileInfo::Other;
    info.Age = UnixToDosDateTime(st.st_mtim.tv_sec);
    info.Mode = st.st_mode & 07777;
    info.Owner = st.st_uid;
    info.Group = st.st_gid;
    info.Links = st.st_nlink;
    info.Device = static_cast<std::uint64_t>(st.st_dev);
    info.Inode = static_cast<std::uint64_t>(st.st_ino);
    return info;
}

std::unique_ptr<TStream> CreateTempAt(const TDirectory& dir, const std::string& forName, unsigned mode,
                                      std::string& tempName) {
    const std::string prefix = TempPrefix(forName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + RandomSuffix();
        int fd = ::openat(dir.Fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            tempName = name;
            return std::make_unique<TFileWriteStream>(fd, std::string());
        }
        if (errno != EEXIST) throw EOSError("", errno);
    }
    throw EOSError("", EEXIST);
}

std::unique_ptr<TStream> RewriteAt(const TDirectory& dir, const std::string& name) {
    // Not emptied at open: first make sure it is a file of its own.
    int fd = ::openat(dir.Fd(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw EOSError("", errno);
    struct stat st {};
    std::string refused;
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        refused = "not a regular file";
    } else if (st.st_nlink > 1) {
        refused = "has other hard links";
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
        error = errno;
    }
    if (error != 0 || !refused.empty()) {
        ::close(fd);
        if (error != 0) throw EOSError("", error);
        throw EOSError("", refused);
    }
    return std::make_unique<TFileWriteStream>(fd, std::string());
}

std::unique_ptr<TStream> OpenReadAt(const TDirectory& dir, const std::string& name) {
    // Non-blocking for the open only: a FIFO must not hold it.
    int fd = ::openat(dir.Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw EOSError("", errno);
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::close(fd);
        throw EOSError("", error);
    }
    return std::make_unique<TFileReadStream>(fd, std::string(), StateOf(st));
}

void CopyOwnerAndMode(TStream& file, const TFileInfo& like) {
    const int fd = file.Handle();
    if (fd < 0) return;
    // Owner first: a change of owner may clear permission bits.
    if (::fchown(fd, like.Owner, like.Group) != 0) {
        // Not allowed to give the file away; the group may still be ours.
        [[maybe_unused]] int ignored = ::fchown(fd, static_cast<uid_t>(-1), like.Group);
    }
    ::fchmod(fd, like.Mode & 0777);
}

std::string ReadLinkAt(const TDirectory& dir, const std::string& name) {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlinkat(dir.Fd(), name.c_str(), buf.data(), buf.size());
        if (n < 0) throw EOSError("", errno);
        if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
        if (buf.size() >= PATH_MAX) throw EOSError("", ENAMETOOLONG);
        buf.resize(buf.size() * 4);
    }
}

std::vector<std::string> CopyExtendedAttributes(const TDirectory& dir, const std::string& name, TStream& file,
                                                const std::vector<std::string>& leaveOut) {
    std::vector<std::string> problems;
    const int to = file.Handle();
    if (to < 0) return problems;
    // Read through a descriptor of the file itself, opened without
    // following a link; a file that cannot be opened for reading (a
    // replaced file need only be in a writable directory) is reached by
    // its name below the held directory instead.
    const int from = ::openat(dir.Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const std::string byName = "/proc/self/fd/" + std::to_string(dir.Fd()) + "/" + name;
    auto list = [&](char* out, std::size_t size) {
        return from >= 0 ? ::flistxattr(from, out, size) : ::llistxattr(byName.c_str(), out, size);
    };
    auto get = [&](const char* attr, void* out, std::size_t size) {
        return from >= 0 ? ::fgetxattr(from, attr, out, size) : ::lgetxattr(byName.c_str(), attr, out, size);
    };
    std::vector<char> names;
    for (;;) {
        const ssize_t n = list(nullptr, 0);
        if (n < 0) {
            if (errno != ENOTSUP && errno != ENOENT)
                problems.push_back(std::string("extended attributes: ") + std::strerror(errno));
            break;
        }
        names.resize(static_cast<std::size_t>(n));
        const ssize_t got = n == 0 ? 0 : list(names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) {
            problems.push_back(std::string("extended attributes: ") + std::strerror(errno));
            names.clear();
            break;
        }
    }
    std::vector<char> value;
    for (std::size_t i = 0; i < names.size();) {
        const std::string attr(names.data() + i);
        i += attr.size() + 1;
        if (attr.empty() || std::find(leaveOut.begin(), leaveOut.end(), attr) != leaveOut.end()) continue;
        ssize_t n;
        for (;;) {
            n = get(attr.c_str(), nullptr, 0);
            if (n < 0) break;
            value.resize(static_cast<std::size_t>(n));
            n = n == 0 ? 0 : get(attr.c_str(), value.data(), value.size());
            if (n >= 0 || errno != ERANGE) break;
        }
        if (n < 0 || ::fsetxattr(to, attr.c_str(), value.data(), static_cast<std::size_t>(n), 0) != 0)
            problems.push_back(attr + ": " + std::strerror(errno));
    }
    if (from >= 0) ::close(from);
    return problems;
}

void SyncFileSystem(const TDirectory& dir) {
    if (::syncfs(dir.Fd()) != 0 && errno != EINVAL && errno != EROFS) RaiseWithReason(EWriteError(), dir.Name(), errno);
}

void SyncFile(TStream& file) {
    file.Flush();
    const int fd = file.Handle();
    if (fd >= 0 && ::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) RaiseWithReason(EWriteError(), "", errno);
}

void SyncDirectory(const TDirectory& dir) {
    if (::fsync(dir.Fd()) != 0 && errno != EINVAL && errno != EROFS) RaiseWithReason(EWriteError(), dir.Name(), errno);
}

void DropCache(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    // Dirty pages are not dropped: the caller syncs first.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void RenameAt(const TDirectory& dir, const std::string& from, const std::string& to) {
    if (::renameat(dir.Fd(), from.c_str(), dir.Fd(), to.c_str()) != 0) throw EOSError("", errno);
}

void RenameNoReplaceAt(const TDirectory& dir, const std::string& from, const std::string& to) {
    if (::renameat2(dir.Fd(), from.c_str(), dir.Fd(), to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) throw EOSError("", errno);
    // A file system without the flag: a new link fails on an existing name
    // just the same, and the old name then goes.
    if (::linkat(dir.Fd(), from.c_str(), dir.Fd(), to.c_str(), 0) != 0) throw EOSError("", errno);
    ::unlinkat(dir.Fd(), from.c_str(), 0);
}

bool RemoveAt(const TDirectory& dir, const std::string& name) { return ::unlinkat(dir.Fd(), name.c_str(), 0) == 0; }

}  // namespace posix

bool IsTemporaryName(std::string_view name) {
    // "." + the name it stood for (possibly empty) + ".stowpak-" + six
    // characters of the suffix alphabet.
    if (name.size() < 1 + posix::kTempMark.size() + posix::kSuffixLength || name.front() != '.') return false;
    const std::string_view suffix = name.substr(name.size() - posix::kSuffixLength);
    if (suffix.find_first_not_of(posix::kSuffixChars) != std::string_view::npos) return false;
    return name.substr(name.size() - posix::kSuffixLength - posix::kTempMark.size(), posix::kTempMark.size()) ==
           posix::kTempMark;
}

}  // namespace stowpak
