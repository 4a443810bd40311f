#include "archive/tree_walk.h"

#include "archive/format.h"

#include <climits>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stowpak/lzrw1kh.h"
#include "stowpak/names_and_times.h"

namespace stowpak {

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

TreeEntryKind KindOf(const TSearchRec& rec) {
    // The search follows links, so Attr and Regular describe what a link
    // points to.
    if (rec.Attr & faDirectory) return rec.Link ? TreeEntryKind::LinkToDirectory : TreeEntryKind::Directory;
    return rec.Regular ? TreeEntryKind::File : TreeEntryKind::Other;
}

bool FindNameOrPattern(Env& env, const std::string& text, const std::function<void(const TreeEntry&)>& match) {
    if (text == "/") {
        TSearchRec root;
        root.Name.assign(1, '/');  // GCC 12 warns falsely (-Wrestrict) on a literal here
        root.Attr = faDirectory;
        match(TreeEntry{"/", root, TreeEntryKind::Directory});
        return true;
    }
    const std::string dir = ExtractFilePath(text);
    const std::string name = ExtractFileName(text);
    std::vector<TSearchRec> found;
    bool literal = false;
    env.FindFiles(text, faAnyFile, [&](const TSearchRec& rec) {
        if (rec.Name == "." || rec.Name == "..") return;
        if (rec.Name == name) literal = true;
        found.push_back(rec);
    });
    for (const TSearchRec& rec : found) {
        if (literal && rec.Name != name) continue;
        const std::string path = dir + rec.Name;
        match(TreeEntry{path, rec, KindOf(rec)});
    }
    return !found.empty();
}

namespace {

// What ListDirectory gave for one directory.
struct Listing {
    bool readable = false;
    std::vector<TSearchRec> entries;
};

Listing ListNow(Env& env, const std::string& dir, int details) {
    Listing l;
    l.readable = env.ListDirectory(dir, details, [&](const TSearchRec& rec) { l.entries.push_back(rec); });
    return l;
}

// A second thread that lists directories before the walk enters them. On a
// large tree the walk is bound by the status queries of the listing, one
// or two an entry; with the listing on one core and the visits on the
// other, the walk takes about the time of the listing alone.
//
// The walk asks for the subdirectories of each directory it enters, in
// order, and the thread takes the newest request first: the first
// subdirectory of the directory entered last, which is the next directory
// a depth-first walk enters. It runs at most one level ahead of the walk.
// When the walk wants a listing the thread has not begun, it lists it
// itself instead of waiting, so both threads list when there is work for
// two.
class ListAhead {
public:
    ListAhead(Env& env, int details) : env_(env), details_(details), thread_([this] { Run(); }) {}

    ~ListAhead() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    ListAhead(const ListAhead&) = delete;
    ListAhead& operator=(const ListAhead&) = delete;

    // dirs: in the order the walk will enter them.
    void Ask(const std::vector<std::string>& dirs) {
        if (dirs.empty()) return;
        {
            std::lock_guard<std::mutex> lock(m_);
            wanted_.insert(wanted_.end(), dirs.rbegin(), dirs.rend());
        }
        wake_.notify_one();
    }

    // The walk will not enter dir.
    void Drop(const std::string& dir) {
        std::lock_guard<std::mutex> lock(m_);
        if (busy_ && listing_ == dir) {
            discard_ = true;
        } else if (done_.erase(dir) == 0) {
            Unask(dir);
        }
    }

    Listing Take(const std::string& dir) {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            auto found = done_.find(dir);
            if (found != done_.end()) {
                Listing l = std::move(found->second);
                done_.erase(found);
                wake_.notify_one();  // room for another
                return l;
            }
            if (!busy_ || listing_ != dir) break;
            // The thread is listing it: rather than wait, list the next
            // one asked for.
            if (wanted_.empty() || done_.size() >= kMaxDone) {
                ready_.wait(lock);
                continue;
            }
            std::string next = std::move(wanted_.back());
            wanted_.pop_back();
            lock.unlock();
            std::optional<Listing> l = ListAheadOfTime(next);
            lock.lock();
            if (l) done_.emplace(std::move(next), std::move(*l));
        }
        Unask(dir);
        lock.unlock();
        return ListNow(env_, dir, details_);
    }

private:
    // Listings made and not yet taken, at most: they hold every entry.
    static constexpr std::size_t kMaxDone = 64;

    // Nothing when the listing fails: the walk lists the directory again
    // when it enters it, and meets the failure there, on its own thread.
    std::optional<Listing> ListAheadOfTime(const std::string& dir) {
        try {
            return ListNow(env_, dir, details_);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    void Unask(const std::string& dir) {
        for (auto it = wanted_.rbegin(); it != wanted_.rend(); ++it) {
            if (*it == dir) {
                wanted_.erase(std::next(it).base());
                return;
            }
        }
    }

    void Run() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || (!wanted_.empty() && done_.size() < kMaxDone); });
            if (stop_) return;
            listing_ = std::move(wanted_.back());
            wanted_.pop_back();
            busy_ = true;
            discard_ = false;
            lock.unlock();
            std::optional<Listing> l = ListAheadOfTime(listing_);
            lock.lock();
            busy_ = false;
            if (l && !discard_) done_.emplace(listing_, std::move(*l));
            ready_.notify_all();
        }
    }

    Env& env_;
    const int details_;
    std::mutex m_;
    std::condition_variable wake_;     // for the thread: a request, room, or the end
    std::condition_variable ready_;    // for the walk: a listing made
    std::vector<std::string> wanted_;  // the newest request at the back
    std::unordered_map<std::string, Listing> done_;
    std::string listing_;  // the directory the thread is listing, while busy_
    bool busy_ = false;
    bool discard_ = false;  // the walk has dropped what is being listed
    bool stop_ = false;
    std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace

void WalkTree(Env& env, const std::string& root, const TreeWalkVisitor& visitor) {
    struct Frame {
        std::string dir;
        std::uint64_t device = 0;
        std::vector<TSearchRec> entries;
        std::size_t next = 0;
    };
    std::unique_ptr<ListAhead> ahead;
    std::uint64_t rootDevice = 0;
    if (visitor.ListAhead) {
        TFileState state;
        if (env.GetFileState(root, state)) rootDevice = state.Device;
        ahead = std::make_unique<ListAhead>(env, visitor.Details);
    }
    std::vector<Frame> stack;
    auto enter = [&](const std::string& dir, std::uint64_t device) {
        Listing l = ahead ? ahead->Take(dir) : ListNow(env, dir, visitor.Details);
        if (!l.readable) {
            if (visitor.UnreadableDirectory) visitor.UnreadableDirectory(dir);
        } else if (l.entries.empty()) {
            if (visitor.EmptyDirectory) visitor.EmptyDirectory(dir);
        } else {
            if (ahead) {
                // Only what lies on the same file system: listing a mount
                // point the walk may leave out could mount it (autofs) or
                // wait on a server.
                std::vector<std::string> subdirs;
                for (const TSearchRec& rec : l.entries) {
                    if (KindOf(rec) == TreeEntryKind::Directory && rec.Device == device)
                        subdirs.push_back(JoinPath(dir, rec.Name));
                }
                ahead->Ask(subdirs);
            }
            stack.push_back(Frame{dir, device, std::move(l.entries), 0});
        }
    };
    enter(root, rootDevice);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        TSearchRec& rec = top.entries[top.next++];
        TreeEntry entry{JoinPath(top.dir, rec.Name), std::move(rec), TreeEntryKind::Other};
        entry.Kind = KindOf(entry.Rec);
        const bool sameDevice = entry.Rec.Device == top.device;
        // top is not used past this point: entering a directory grows the stack.
        const bool wanted = !visitor.Entry || visitor.Entry(entry);
        if (entry.Kind != TreeEntryKind::Directory) continue;
        if (wanted) {
            enter(entry.Path, entry.Rec.Device);
        } else if (ahead && sameDevice) {
            ahead->Drop(entry.Path);
        }
    }
}

}  // namespace stowpak
