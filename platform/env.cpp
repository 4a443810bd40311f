// The helpers built on Env's own services.
#include "stowpak/env.h"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <unistd.h>

#include "stowpak/exception.h"
#include "stowpak/names_and_times.h"

namespace stowpak {

namespace {
// An absolute name without empty, "." or ".." components: already what
// ExpandFileName makes of it. A backup expands every name it selects.
bool AlreadyExpanded(const std::string& name) {
    if (name.empty() || name[0] != '/') return false;
    const std::size_t n = name.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A final slash has no component after it and is accepted, so "/" and "/a/" pass.
        if (name[i] != '/' || i + 1 == n) continue;
        const std::size_t next = i + 1;  // the component after this slash
        if (name[next] == '/') return false;
        if (name[next] == '.') {
            // Only whole components count: "/a/.b" and "/a/..b" pass, "/a/." and "/a/../b" do not.
            const std::size_t after = next + 1;
            if (after == n || name[after] == '/') return false;
            if (name[after] == '.' && (after + 1 == n || name[after + 1] == '/')) return false;
        }
    }
    return true;
}
}  // namespace

// Works on the text alone: no link is resolved and nothing need exist under the name. With
// "/home/u" as current directory, "../x//y/" becomes "/home/u/../x//y/", then the parts home, x
// and y, then "/home/x/y/".
std::string ExpandFileName(Env& env, const std::string& name) {
    if (name.empty()) return name;
    if (AlreadyExpanded(name)) return name;
    std::string full = name[0] == '/' ? name : env.GetCurrentDir() + "/" + name;
    bool trailing = full.back() == '/';
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= full.size()) {
        std::size_t j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        std::string part = full.substr(i, j - i);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            // At the root there is nothing to take away: "/../a" gives "/a".
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    // "/a/.." leaves no parts; without this the result would be an empty string instead of the
    // root.
    if (out.empty()) return "/";
    if (trailing) out += "/";
    return out;
}

bool Env::ListDirectory(const std::string& dir, int details, const std::function<void(const TSearchRec&)>& match) {
    const std::string pattern = (!dir.empty() && dir.back() == '/' ? dir : dir + "/") + "*";
    // Every directory that can be read delivers "." and "..".
    bool readable = false;
    FindFiles(pattern, faAnyFile, [&](const TSearchRec& rec) {
        readable = true;
        if (rec.Name == "." || rec.Name == "..") return;
        TSearchRec entry = rec;
        if ((details & ldReadable) && entry.Regular) {
            try {
                // The stream is dropped at once: the open only shows whether the file can be read.
                // A failure goes into this entry's ReadError and the listing carries on.
                OpenRead(pattern.substr(0, pattern.size() - 1) + rec.Name);
            } catch (const std::exception& e) {
                entry.ReadError = RootMessage(e);
            }
        }
        match(entry);
    });
    return readable;
}

// Every line, the last included, ends in CR LF: "a" and "b" make six bytes, and no lines make an
// empty file.
void SaveLines(Env& env, const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    auto stream = env.Create(name);
    stream->WriteBuffer(text.data(), text.size());
    // Flushed here so that a failed write reaches the caller: the destructor of a file stream
    // would swallow it.
    stream->Flush();
}

}  // namespace stowpak
