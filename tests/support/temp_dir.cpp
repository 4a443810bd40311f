/*
 * Makes and clears a scratch directory, and writes, reads and describes files for tests. A file
 * that cannot be opened or a time that cannot be read or set raises an exception, so a broken
 * set-up stops the test at that point. Snapshot() builds on ReadFile() and MTime(), and two of its
 * results can be compared to find a change in between.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

namespace stowpak::testing {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "stowpak-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs a buffer it can write to, and tmpl then holds
    // the real name.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Files made read-only by a test must not stop the clean-up.
    for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
    // The result in ec is dropped: a failed removal must not throw out of a destructor.
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + name);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void SetMTime(const std::string& name, std::int64_t seconds) {
    // The access time is set to the same value, both in whole seconds.
    struct utimbuf t {
        static_cast<time_t>(seconds), static_cast<time_t>(seconds)
    };
    if (::utime(name.c_str(), &t) != 0) throw std::runtime_error("utime failed on " + name);
}

std::int64_t MTime(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) throw std::runtime_error("stat failed on " + name);
    return st.st_mtime;
}

std::set<std::string> FilesUnder(const std::string& root) {
    namespace fs = std::filesystem;
    std::set<std::string> files;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) files.insert(fs::relative(e.path(), root).string());
    return files;
}

std::map<std::string, std::string> Snapshot(const std::string& root,
                                            const std::function<std::string(const std::string&)>& describeFile) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> seen;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).string();
        // Links are tested first because is_directory() follows them, and a link to a directory
        // would otherwise be taken for one.
        if (e.is_symlink()) {
            seen[name] = "-> " + fs::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            seen[name] = "directory";
        } else if (describeFile) {
            seen[name] = describeFile(e.path().string());
        } else {
            // A file holding abc with time 100 gives "abc @100"; a rewrite with the same bytes
            // within the same second does not show.
            seen[name] = ReadFile(e.path().string()) + " @" + std::to_string(MTime(e.path().string()));
        }
    }
    return seen;
}

bool ExtendedAttributesWork(const std::string& dir) {
    std::string probe = dir + "/.xattr-probe";
    WriteFile(probe, "");
    // Support depends on the file system, so a real file is tried. dir must be writable, or
    // WriteFile() throws before there is an answer.
    bool ok = ::setxattr(probe.c_str(), "user.stowpak.probe", "1", 1, 0) == 0;
    ::unlink(probe.c_str());
    return ok;
}

}  // namespace stowpak::testing
