// Restores arbitrary bytes as an archive below a scratch directory. The
// input is cut into volumes at each "STOWVOL" and the byte after it (the
// seeds write "STOWVOL2"): the first part is the first volume, a.bck, the
// next ones a.002, a.003 and so on, up to kMaxVolumes.
//
// The target directory lies four levels down in the scratch directory, so
// that names climbing out through ".." are seen, and holds links to files
// outside it as an attacker would plant them: a link to a directory, a
// link to a file, a dangling link and a hard link. Every restore must end
// in a count or a stowpak::Exception (anything else escapes and the fuzzer
// reports it), never touch memory outside a buffer, leave no new file of
// its own (".NAME.stowpak-XXXXXX") anywhere in the target, report as
// salvaged only a file that is there, and leave everything outside the
// target directory exactly as it was: no file made, changed, removed or
// given another time, mode or inode there.
//
// The input's length chooses the run's settings, so that each input
// replays alike and the fuzzer reaches every setting by adding or removing
// bytes (an archive ignores what follows its end marker):
//   length % 5          the restore mode
//   length / 5 % 2      full paths
//   length / 10 % 8     0 to 4: one thread; 5, 6, 7: two, three, four
//   length / 80 % 2     a salvage observer, as restore --salvage has it
// A worker thread costs more than the rest of a small run (its start and
// its buffers), and the workers' code is the same for two threads as for
// four, so most runs take one thread.
//
// An execution is cheap, so that the fuzzer gets deep in its time: the
// scratch directory is on tmpfs (/dev/shm) when there is one, where the
// restore's syncs cost next to nothing; the directories and files around
// the target and the planted links are made once, and a planted link is
// made again only when a restore replaced it; the checks and the clearing
// of the target go through directory descriptors held open, with no
// walk by name and next to no allocation (under AddressSanitizer, every
// allocation is fresh memory).
// fuzz/corpus/fuzz_restore holds the inputs to start from.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stowpak/backup.h"
#include "stowpak/exception.h"

namespace {

constexpr std::size_t kMaxVolumes = 16;
constexpr long kTmpfsMagic = 0x01021994;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_restore: %s\n", what.c_str());
    std::abort();
}

// The names in the directory open as dir, but "." and "..", sorted.
std::vector<std::string> Names(int dir) {
    std::vector<std::string> names;
    alignas(dirent64) char buffer[4096];
    if (::lseek(dir, 0, SEEK_SET) != 0) Fail("cannot rewind a directory");
    while (true) {
        const ssize_t n = ::getdents64(dir, buffer, sizeof buffer);
        if (n < 0) Fail(std::string("cannot read a directory: ") + std::strerror(errno));
        if (n == 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

int OpenDirectoryAt(int dir, const char* name) {
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) Fail(std::string("cannot open directory ") + name + ": " + std::strerror(errno));
    return fd;
}

void MakeDirectoryAt(int dir, const char* name) {
    if (::mkdirat(dir, name, 0755) != 0) Fail(std::string("cannot make ") + name + ": " + std::strerror(errno));
}

void WriteAt(int dir, const char* name, std::string_view bytes) {
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail(std::string("cannot create ") + name + ": " + std::strerror(errno));
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) Fail(std::string("cannot write ") + name + ": " + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

std::string LinkText(int dir, const char* name) {
    char text[256];
    const ssize_t n = ::readlinkat(dir, name, text, sizeof text);
    return n < 0 ? std::string() : std::string(text, static_cast<std::size_t>(n));
}

// Appends to print the inode, mode, time and size st gives, the time
// only when time is set.
void AppendState(const struct stat& st, bool time, std::string& print) {
    char text[128];
    const int n =
        std::snprintf(text, sizeof text, " %lu %o %lld.%09ld %lld\n", static_cast<unsigned long>(st.st_ino),
                      static_cast<unsigned>(st.st_mode), time ? static_cast<long long>(st.st_mtim.tv_sec) : 0LL,
                      time ? st.st_mtim.tv_nsec : 0L, static_cast<long long>(st.st_size));
    print.append(text, static_cast<std::size_t>(n));
}

// Appends to print the state of the directory open as dir; its time moves
// with every entry made, removed or renamed in it.
void DescribeDirectory(int dir, std::string& print) {
    struct stat st {};
    if (::fstat(dir, &st) != 0) Fail("cannot stat a directory");
    AppendState(st, true, print);
}

// Appends to print the state of the file name in dir, and its contents.
void DescribeFile(int dir, const char* name, std::string& print) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) Fail(std::string("cannot stat ") + name);
    AppendState(st, true, print);
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) Fail(std::string("cannot open ") + name);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) print.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
}

// The real system, with the name of every new file a restore makes for
// its data noted, so that none is found left behind afterwards.
class NotingEnv : public stowpak::EnvWrapper {
public:
    NotingEnv() : EnvWrapper(stowpak::Env::Default()) {}
    std::unique_ptr<stowpak::TStream> CreateTempAt(const stowpak::TDirectory& dir, const std::string& forName,
                                                   unsigned mode, std::string& tempName) override {
        auto stream = EnvWrapper::CreateTempAt(dir, forName, mode, tempName);
        const std::lock_guard<std::mutex> lock(mutex_);
        made_.insert(tempName);
        return stream;
    }
    std::set<std::string> Take() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(made_, {});
    }

private:
    std::mutex mutex_;
    std::set<std::string> made_;
};

// The scratch directory, made once for the whole fuzzing process and
// removed at exit:
//   1/2/3/a.bck, a.002, ...   the volumes of the input in hand
//   1/2/3/out/                the target, with the planted links
//   1/2/3/outside/            what they lead to
class Scratch {
public:
    Scratch() {
        const std::string parent = Parent();
        RemoveStale(parent);
        std::string tmpl = parent + "/stowpak-fuzz-" + std::to_string(::getpid()) + "-XXXXXX";
        if (!::mkdtemp(tmpl.data())) Fail("cannot make the scratch directory");
        root_ = tmpl;
        rootFd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (rootFd_ < 0) Fail("cannot open the scratch directory");
        int dir = rootFd_;
        for (const char* level : {"1", "2", "3"}) {
            MakeDirectoryAt(dir, level);
            dir = OpenDirectoryAt(dir, level);
            levelFds_.push_back(dir);
        }
        volumesFd_ = dir;
        MakeDirectoryAt(volumesFd_, "out");
        MakeDirectoryAt(volumesFd_, "outside");
        outFd_ = OpenDirectoryAt(volumesFd_, "out");
        outsideFd_ = OpenDirectoryAt(volumesFd_, "outside");
        MakeDirectoryAt(outsideFd_, "dir");
        outsideDirFd_ = OpenDirectoryAt(outsideFd_, "dir");
        WriteAt(outsideFd_, "victim.txt", "victim");
        WriteAt(outsideFd_, "hard.txt", "hard");
        struct stat st {};
        if (::fstatat(outsideFd_, "hard.txt", &st, 0) != 0) Fail("cannot stat hard.txt");
        hardInode_ = st.st_ino;
        out_ = root_ + "/1/2/3/out";
        archive_ = root_ + "/1/2/3/a.bck";
        Plant();
        before_ = Around();
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    const std::string& Out() const { return out_; }
    const std::string& Archive() const { return archive_; }

    // Writes the input's volumes in place of the last input's; returns
    // their count.
    std::size_t WriteVolumes(std::string_view input) {
        for (std::size_t n = 1; n <= volumes_; ++n) ::unlinkat(volumesFd_, VolumeName(n).c_str(), 0);
        volumes_ = 0;
        while (true) {
            std::size_t split = volumes_ + 1 < kMaxVolumes ? input.find("STOWVOL") : std::string_view::npos;
            WriteAt(volumesFd_, VolumeName(++volumes_).c_str(), input.substr(0, split));
            if (split == std::string_view::npos || split + 8 > input.size()) break;
            input.remove_prefix(split + 8);
        }
        return volumes_;
    }

    // Everything around the target (the volumes aside) as it was made.
    void CheckAround() const {
        if (Around() != before_) Fail("something outside the target changed");
    }

    // Checks that none of temps (the names of the new files a restore
    // made) is left anywhere in the target, then empties the target of
    // what the restore put there, puts back any planted link it replaced.
    void ResetTarget(const std::set<std::string>& temps) {
        for (const std::string& name : Names(outFd_)) {
            if (!Planted(name)) Remove(outFd_, name, temps);
        }
        Plant();
    }

private:
    static std::string Parent() {
        struct statfs st {};
        if (::statfs("/dev/shm", &st) == 0 && st.f_type == kTmpfsMagic && ::access("/dev/shm", W_OK) == 0)
            return "/dev/shm";
        const char* tmp = std::getenv("TMPDIR");
        return tmp && *tmp ? tmp : "/tmp";
    }

    // A run that found something ends at once, leaving its scratch
    // directory: those of processes that are gone are removed here, so
    // that a long hunt does not fill the memory tmpfs keeps them in.
    static void RemoveStale(const std::string& parent) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
            const std::string name = entry.path().filename().string();
            const std::string prefix = "stowpak-fuzz-";
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                std::filesystem::remove_all(entry.path(), ec);
        }
    }

    static std::string VolumeName(std::size_t n) {
        if (n == 1) return "a.bck";
        std::string digits = "00" + std::to_string(n);
        return "a." + digits.substr(digits.size() - 3);
    }

    // The state of everything around the target, the directories held
    // open: the scratch directory, 1 and 1/2 with their times; in 1/2/3,
    // whose time moves with the volumes, each entry but the target and
    // the volumes; outside and outside/dir with their times, and the
    // files there with their contents. The hard link's own link count and
    // change time move with the target's entry, and are left out.
    std::string Around() const {
        std::string print;
        DescribeDirectory(rootFd_, print);
        DescribeDirectory(levelFds_[0], print);
        DescribeDirectory(levelFds_[1], print);
        for (const std::string& name : Names(volumesFd_)) {
            if (name == "out" || name.rfind("a.", 0) == 0) continue;
            struct stat st {};
            if (::fstatat(volumesFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) Fail("cannot stat " + name);
            print += name;
            AppendState(st, !S_ISDIR(st.st_mode), print);
        }
        DescribeDirectory(outsideFd_, print);
        DescribeDirectory(outsideDirFd_, print);
        DescribeFile(outsideFd_, "victim.txt", print);
        DescribeFile(outsideFd_, "hard.txt", print);
        return print;
    }

    static const char* LinkFor(const std::string& name) {
        if (name == "link") return "../outside";
        if (name == "victim.txt") return "../outside/victim.txt";
        if (name == "dangling.txt") return "../outside/created.txt";
        return nullptr;
    }

    // Whether name in the target is the link planted there.
    bool Planted(const std::string& name) const {
        struct stat st {};
        if (name == "hard.txt")
            return ::fstatat(outFd_, "hard.txt", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                   st.st_ino == hardInode_;
        const char* text = LinkFor(name);
        return text && LinkText(outFd_, name.c_str()) == text;
    }

    // Makes each planted link that is not there (the names are free).
    void Plant() const {
        for (const char* name : {"link", "victim.txt", "dangling.txt"}) {
            if (!Planted(name) && ::symlinkat(LinkFor(name), outFd_, name) != 0)
                Fail(std::string("cannot plant ") + name + ": " + std::strerror(errno));
        }
        if (!Planted("hard.txt") && ::linkat(volumesFd_, "outside/hard.txt", outFd_, "hard.txt", 0) != 0)
            Fail(std::string("cannot plant hard.txt: ") + std::strerror(errno));
    }

    // Removes name in dir, a directory with everything below it.
    static void Remove(int dir, const std::string& name, const std::set<std::string>& temps) {
        if (temps.count(name)) Fail("a new file of the restore is left behind: " + name);
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) Fail("cannot stat " + name);
        if (S_ISDIR(st.st_mode)) {
            // A restore may leave a directory without write permission.
            ::fchmodat(dir, name.c_str(), 0700, 0);
            const int sub = OpenDirectoryAt(dir, name.c_str());
            for (const std::string& inner : Names(sub)) Remove(sub, inner, temps);
            ::close(sub);
        }
        if (::unlinkat(dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
            Fail("cannot remove " + name + ": " + std::strerror(errno));
    }

    std::string root_;
    std::string out_;
    std::string archive_;
    int rootFd_ = -1;
    std::vector<int> levelFds_;  // 1, 1/2, 1/2/3
    int volumesFd_ = -1;         // 1/2/3
    int outFd_ = -1;
    int outsideFd_ = -1;
    int outsideDirFd_ = -1;
    ino_t hardInode_ = 0;
    std::size_t volumes_ = 0;
    std::string before_;
};

// Whether name lies below dir, and is a regular file when regular is set.
bool Below(const std::string& name, const std::string& dir, bool regular) {
    struct stat st {};
    return name.compare(0, dir.size() + 1, dir + "/") == 0 && ::lstat(name.c_str(), &st) == 0 &&
           (!regular || S_ISREG(st.st_mode));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static NotingEnv env;
    static Scratch scratch;
    const std::size_t volumes = scratch.WriteVolumes(std::string_view(reinterpret_cast<const char*>(data), size));

    stowpak::TStowpak s;
    s.SetEnv(&env);
    s.SetRestoreMode(static_cast<stowpak::TRestoreMode>(size % 5));
    s.SetRestoreFullPath((size / 5) % 2 == 1);
    const std::size_t threads = (size / 10) % 8;
    s.SetThreads(threads < 5 ? 1 : static_cast<unsigned>(threads - 3));
    if ((size / 80) % 2 == 1) {
        // What is reported salvaged is a file below the target; what is
        // reported in the way of a salvage is there (a file, or whatever
        // an earlier entry made there).
        s.OnSalvagedFile = [&](const std::string& partial) {
            if (!Below(partial, scratch.Out(), true)) Fail("salvaged, but not there: " + partial);
        };
        s.OnPartialExists = [&](const std::string& partial) {
            if (!Below(partial, scratch.Out(), false)) Fail("in the way of a salvage, but not there: " + partial);
        };
    }
    // Every volume present is asked for once; one that is not there would
    // be asked for again and again.
    std::size_t asked = 0;
    s.OnNeedDisk = [&](stowpak::TObject*, std::uint16_t, bool& cont) { cont = ++asked <= volumes + 2; };
    try {
        s.Restore(scratch.Archive(), scratch.Out());
    } catch (const stowpak::Exception&) {
    }
    if (s.IsBusy()) Fail("the component is still busy");
    scratch.CheckAround();
    scratch.ResetTarget(env.Take());
    return 0;
}
