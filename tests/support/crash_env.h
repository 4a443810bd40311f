// A power cut, simulated: an Env that keeps, for the tree below a root
// directory, what the medium is known to hold (what was there at the start,
// file data as of its last sync, directory entries as of their directory's
// last sync, everything at a sync of the file system), and that "crashes"
// at the N-th operation that changes the tree or its durability. From the
// crash on, every such operation fails (CrashEnv::Crash) and does nothing,
// as if the process had died there; what the run did since its last syncs
// is then dropped when the state after the crash is taken:
//
//   Drop::Everything   data written since the file's last sync is lost, and
//                      names made, renamed or removed since their
//                      directory's last sync are as they were then (what
//                      ext4 and XFS may show after a cut);
//   Drop::DataOnly     the names are as the run left them, but every file's
//                      data is only what was synced of it (a journal that
//                      commits a rename before the data behind it).
//
// A file never synced reads as empty. Only what an Env call does is seen:
// the run's streams write to the real files, but their bytes count only
// once a sync has taken them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "support/fault_env.h"

namespace stowpak::testing {

class CrashEnv : public FaultEnv {
public:
    struct Crash : std::runtime_error {
        Crash() : std::runtime_error("the power is cut") {}
    };
    enum class Drop { Everything, DataOnly };

    // Takes everything below root as it is now as on the medium.
    explicit CrashEnv(std::string root);

    // The operation (counted from 0) before which the power is cut; -1 for
    // none. Operations: creating, renaming, removing a file; making a
    // directory; syncing a file, a directory or the file system; setting a
    // file's time, owner, mode or attributes.
    int crashAt = -1;
    int Operations() const { return operations_; }
    bool Crashed() const { return crashed_; }

    // The tree below root after the crash (or now, when there was none), by
    // path relative to root: a file's bytes, "<dir>" for a directory,
    // "-> TARGET" for a symbolic link.
    std::map<std::string, std::string> AfterCrash(Drop drop) const;

    std::unique_ptr<TStream> Create(const std::string& name) override;
    std::unique_ptr<TStream> CreateTempAt(const TDirectory& dir, const std::string& forName, unsigned mode,
                                          std::string& tempName) override;
    std::unique_ptr<TStream> RewriteAt(const TDirectory& dir, const std::string& name) override;
    bool ForceDirectories(const std::string& name) override;
    std::unique_ptr<TDirectory> OpenBelow(const TDirectory& base, const std::string& relative, bool create,
                                          int& error) override;
    bool FileSetDate(TStream& stream, std::int32_t dosDateTime) override;
    int MarkBackedUp(const std::string& name, const TFileState& atOpen) override;
    void CopyOwnerAndMode(TStream& file, const TFileInfo& like) override;
    std::vector<std::string> CopyExtendedAttributes(const TDirectory& dir, const std::string& name, TStream& file,
                                                    const std::vector<std::string>& leaveOut) override;
    void SyncFile(TStream& file) override;
    void SyncDirectory(const TDirectory& dir) override;
    void SyncFileSystem(const TDirectory& dir) override;
    void RenameAt(const TDirectory& dir, const std::string& from, const std::string& to) override;
    void RenameNoReplaceAt(const TDirectory& dir, const std::string& from, const std::string& to) override;
    bool RemoveAt(const TDirectory& dir, const std::string& name) override;

private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    struct Entry {
        Key key;
        char kind = 'f';  // 'f' file, 'd' directory, 'l' link, 'o' other
    };

    // Counts the operation; throws Crash at crashAt and ever after.
    void Step();
    // Everything below root becomes what the medium holds.
    void SnapshotAll();
    void SnapshotDirectory(int fd, const Key& key);
    void SnapshotFile(int fd, const Key& key);
    void Collect(const std::string& relative, const Key& dirKey, bool durable, Drop drop,
                 std::map<std::string, std::string>& out) const;

    // One operation at a time: a restore with threads syncs the file
    // system from a second thread while the first goes on.
    std::mutex mutex_;
    std::string root_;
    Key rootKey_;
    int operations_ = 0;
    bool crashed_ = false;
    std::map<Key, std::string> data_;                      // durable file data
    std::map<Key, std::map<std::string, Entry>> entries_;  // durable directory entries
    std::map<Key, std::string> links_;                     // link targets
};

}  // namespace stowpak::testing
