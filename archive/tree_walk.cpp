#include "archive/tree_walk.h"

#include "archive/format.h"

#include <climits>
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

void WalkTree(Env& env, const std::string& root, const TreeWalkVisitor& visitor) {
    struct Frame {
        std::string dir;
        std::vector<TSearchRec> entries;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](const std::string& dir) {
        Frame frame{dir, {}, 0};
        const bool readable =
            env.ListDirectory(dir, visitor.Details, [&](const TSearchRec& rec) { frame.entries.push_back(rec); });
        if (!readable) {
            if (visitor.UnreadableDirectory) visitor.UnreadableDirectory(dir);
        } else if (frame.entries.empty()) {
            if (visitor.EmptyDirectory) visitor.EmptyDirectory(dir);
        } else {
            stack.push_back(std::move(frame));
        }
    };
    enter(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        const TSearchRec& rec = top.entries[top.next++];
        TreeEntry entry{JoinPath(top.dir, rec.Name), rec, TreeEntryKind::Other};
        entry.Kind = KindOf(rec);
        // top is not used past this point: entering a directory grows the stack.
        const bool wanted = !visitor.Entry || visitor.Entry(entry);
        if (wanted && entry.Kind == TreeEntryKind::Directory) enter(entry.Path);
    }
}

}  // namespace stowpak
