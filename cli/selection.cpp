#include "cli/selection.h"

#include <cerrno>
#include <cstring>

#include "archive/checksums.h"
#include "archive/tree_walk.h"
#include "cli/command.h"
#include "cli/common.h"
#include "stowpak/directory.h"
#include "stowpak/exception.h"
#include "stowpak/names_and_times.h"

namespace stowpak::cli {
namespace {

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// A name as typed made full, without "." and ".." and without a trailing
// "/" (the root stays "/").
std::string FullName(Env& env, const std::string& name) {
    std::string full = ExpandFileName(env, name);
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    return full;
}

class Selector {
public:
    Selector(Env& env, const SelectionRequest& request) : env_(env), request_(request) {
        for (std::string pattern : request.Excludes) {
            while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
            if (pattern.empty()) continue;
            // "src/build" is a path below here; "*/build" or "/srv/x" stand
            // as they are, and a bare "*.o" matches last components.
            std::string full = pattern;
            if (pattern.find('/') != std::string::npos && pattern[0] != '/' && pattern[0] != '*')
                full = ExpandFileName(env, pattern);
            excludes_.push_back({full, pattern});
        }
    }

    Selection Run() {
        // Every name must match before anything is walked or written: a typo
        // must not cost the archive it would have replaced.
        std::vector<std::vector<TreeEntry>> found(request_.Names.size());
        for (std::size_t i = 0; i < request_.Names.size(); ++i) {
            const std::string text = FullName(env_, request_.Names[i]);
            if (!FindNameOrPattern(env_, text, [&](const TreeEntry& e) { found[i].push_back(e); })) {
                ReportError(request_.Names[i] + ": No such file or directory");
                ++result_.NoMatch;
            }
        }
        if (result_.NoMatch > 0) return std::move(result_);

        for (std::size_t i = 0; i < found.size() && !InterruptRequested(); ++i) {
            const bool pattern = found[i].size() != 1 || found[i][0].Path != FullName(env_, request_.Names[i]);
            for (const TreeEntry& e : found[i]) Operand(e, pattern);
        }
        return std::move(result_);
    }

private:
    struct Exclude {
        std::string full, last;
    };

    bool Excluded(const std::string& path) const {
        if (excludes_.empty()) return false;
        const std::string name = ExtractFileName(path);
        for (const Exclude& x : excludes_) {
            if (MatchesMask(path, x.full) || MatchesMask(name, x.last)) return true;
        }
        return false;
    }

    void Note(const std::string& message) const {
        if (request_.Verbose) ReportError(message);
    }

    // Why a directory is left out whole for what it holds; "" when it is
    // not. A tag that cannot be read is no tag.
    std::string TaggedOut(const std::string& dir) const {
        TFileState state;
        for (const std::string& name : request_.ExcludeIfPresent) {
            if (env_.GetFileState(JoinPath(dir, name), state))
                return dir + ": holds " + name + "; not stored (--exclude-if-present)";
        }
        if (request_.ExcludeCaches && IsCacheDirectory(dir))
            return dir + ": a cache directory (CACHEDIR.TAG); not stored (--exclude-caches)";
        return {};
    }

    bool IsCacheDirectory(const std::string& dir) const {
        const std::string signature = kCacheDirSignature;
        std::string head(signature.size(), '\0');
        try {
            // Refuses a FIFO or a directory of that name without waiting.
            auto tag = env_.OpenRead(JoinPath(dir, "CACHEDIR.TAG"));
            std::size_t got = 0;
            while (got < head.size()) {
                const std::size_t n = tag->Read(head.data() + got, head.size() - got);
                if (n == 0) break;
                got += n;
            }
            return got == head.size() && head == signature;
        } catch (const std::exception&) {
            return false;
        }
    }

    void NotAFile(const TreeEntry& e) const {
        Note(e.Path + (e.Rec.Link ? ": a symbolic link to no regular file" : ": not a regular file") + "; passed over");
    }

    void Operand(const TreeEntry& e, bool fromPattern) {
        if (Excluded(e.Path)) return;
        switch (e.Kind) {
            case TreeEntryKind::File: AddFile(e, WhyNotReadable(env_, e.Path)); return;
            case TreeEntryKind::Directory:
            case TreeEntryKind::LinkToDirectory:
                // A directory named on the command line is walked, also
                // through a link (as find -H does); one that a pattern
                // matched is not, as patterns have always been one directory.
                if (fromPattern) {
                    Note(e.Path + ": a directory matched by a pattern; not descended into (name it to store its tree)");
                } else if (std::string why = TaggedOut(e.Path); !why.empty()) {
                    Note(why);
                } else {
                    Walk(e.Path);
                }
                return;
            case TreeEntryKind::Other: NotAFile(e); return;
        }
    }

    void Walk(const std::string& root) {
        // The file system of the directory named, which the walk keeps to
        // with --one-file-system.
        TFileState rootState;
        const bool keepToDevice = request_.OneFileSystem && env_.GetFileState(root, rootState);
        TreeWalkVisitor visitor;
        // Asked of each entry as the walk meets it, from its directory.
        visitor.Details = ldReadable | (request_.Incremental ? ldArchiveBit : 0);
        visitor.ListAhead = true;
        visitor.Entry = [&](const TreeEntry& e) {
            if (InterruptRequested() || Excluded(e.Path)) return false;
            switch (e.Kind) {
                case TreeEntryKind::File: AddFile(e, e.Rec.ReadError); break;
                case TreeEntryKind::Directory: {
                    TFileState state;
                    if (keepToDevice && env_.GetFileState(e.Path, state) && state.Device != rootState.Device) {
                        Note(e.Path + ": on another file system; not descended into (--one-file-system)");
                        return false;
                    }
                    if (std::string why = TaggedOut(e.Path); !why.empty()) {
                        Note(why);
                        return false;
                    }
                    break;
                }
                case TreeEntryKind::LinkToDirectory:
                    Note(e.Path + ": a symbolic link to a directory; not followed");
                    break;
                case TreeEntryKind::Other: NotAFile(e); break;
            }
            return true;
        };
        visitor.EmptyDirectory = [this](const std::string& dir) {
            Note(dir + ": an empty directory; an archive holds files only, so it is not stored");
        };
        visitor.UnreadableDirectory = [this](const std::string& dir) {
            std::string reason = WhyNotReadable(env_, dir);
            // A directory that opens but whose entries cannot be looked at
            // lacks search permission.
            if (reason.empty() || reason == std::strerror(EISDIR)) reason = std::strerror(EACCES);
            ReportError(dir + ": " + reason + "; not stored");
            ++result_.LeftOut;
        };
        WalkTree(env_, root, visitor);
    }

    // unreadable: why the file cannot be read, "" when it can.
    void AddFile(const TreeEntry& e, const std::string& unreadable) {
        const std::string& leaf = e.Rec.Name;  // the last component of e.Path
        if (IsTemporaryName(leaf)) {
            // Whatever run left it (a restore or backup that was killed, or
            // one running now), it is no file of the user's: half a file
            // or half an archive.
            Note(e.Path + ": a temporary file of stowpak; not stored");
            return;
        }
        if (e.Path == request_.Archive) {
            Note(e.Path + ": the archive itself; not stored");
            return;
        }
        if (e.Path == checksumFile_) {
            // Replaced by this backup: storing the old one would store sums
            // that belong to no archive.
            Note(e.Path + ": the archive's checksum file; not stored");
            return;
        }
        // Named twice: stored once. One name cannot find a file twice (a
        // walk follows no link to a directory), so the names are kept for
        // this only when there are more.
        if (request_.Names.size() > 1 && !seen_.insert(e.Path).second) return;
        const bool store = !request_.Incremental || (e.Rec.Attr & faArchive);
        if (store) {
            // What cannot be read now would fail the whole backup when its
            // turn came: it is left out here, and said so.
            if (!unreadable.empty()) {
                ReportError(e.Path + ": " + unreadable + "; not stored");
                ++result_.LeftOut;
                return;
            }
            result_.ToStore.push_back(result_.Files.size());
            result_.Bytes += e.Rec.Size;
        }
        if (HasWildcards(leaf)) result_.LiteralWildcardNames.insert(e.Path);
        result_.Files.push_back(e.Path);
        result_.Found.push_back({e.Rec.Attr, e.Rec.Size, e.Rec.MTimeSec});
    }

    Env& env_;
    const SelectionRequest& request_;
    const std::string checksumFile_ = ChecksumFileName(request_.Archive);
    std::vector<Exclude> excludes_;
    std::unordered_set<std::string> seen_;
    Selection result_;
};

}  // namespace

bool ReadExcludeFile(Env& env, const std::string& name, std::vector<std::string>& patterns) {
    std::string text;
    try {
        auto in = env.OpenRead(name);
        char buffer[64 * 1024];
        for (std::size_t got; (got = in->Read(buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    } catch (const std::exception& e) {
        ReportError("-X " + name + ": " + RootMessage(e));
        return false;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // A file written on Windows ends its lines with CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        patterns.push_back(line);
    }
    return true;
}

Selection SelectFiles(Env& env, const SelectionRequest& request) { return Selector(env, request).Run(); }

}  // namespace stowpak::cli
