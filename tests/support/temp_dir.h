// A scratch directory per test, removed with everything in it afterwards,
// and small file helpers the archive tests share.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace stowpak::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory's absolute path, without a trailing "/".
    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

void WriteFile(const std::string& name, const std::string& bytes);
std::string ReadFile(const std::string& name);
// Sets a file's modification time (seconds since the epoch).
void SetMTime(const std::string& name, std::int64_t seconds);
std::int64_t MTime(const std::string& name);

// Every file under root that is no directory, as paths relative to it.
std::set<std::string> FilesUnder(const std::string& root);
// Everything under root by its path relative to root, with what it is and
// holds, so that a test sees any change there: a link "-> " where it
// points (never followed), a directory "directory", anything else what
// describeFile makes of its full name; by default its bytes and time.
std::map<std::string, std::string> Snapshot(const std::string& root,
                                            const std::function<std::string(const std::string&)>& describeFile = {});

// Whether files in dir take user extended attributes, where the archive
// bit lives; a test of the bit skips without them.
bool ExtendedAttributesWork(const std::string& dir);

}  // namespace stowpak::testing
