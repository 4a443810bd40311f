// A scratch directory per test, removed with everything in it afterwards,
// and small file helpers the archive tests share.
#pragma once

#include <cstdint>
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

}  // namespace stowpak::testing
