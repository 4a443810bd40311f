// What restore and compare share: where the entries go, and which entries
// the MEMBER arguments select.
#pragma once

#include <string>
#include <vector>

namespace stowpak::cli {

// The target directory the component gets: "" with --in-place (the stored
// names), otherwise the directory (the working directory without --to)
// with a "/" at its end.
std::string TargetDirectoryOf(bool inPlace, bool toGiven, const std::string& to);
// An empty --to is a usage error for every command that takes one (the
// stored names are asked for with --in-place): reported, true.
bool RefuseEmptyTarget(bool toGiven, const std::string& to, const std::string& verb);
// The part of a target name that the reports leave out ("./" below the
// working directory, nothing otherwise).
std::string ShownPrefixOf(bool inPlace, bool toGiven);

// MEMBER arguments: a stored name, a directory prefix of stored names, or
// a pattern, all compared with the name an entry gets below the target
// (its stored path without the root; with --flat its file name).
class MemberList {
public:
    explicit MemberList(const std::vector<std::string>& members);

    bool Empty() const { return members_.empty(); }

    // Whether relative is selected; counts the members that select it.
    bool Select(const std::string& relative);

    // Reports each member that selected no entry; returns how many. One
    // that would have selected entries with the working directory put in
    // front of it says so: stored names are absolute.
    int ReportNotFound() const;

private:
    struct Member {
        std::string typed, relative;
        int matches;
        // relative below the working directory; "" for an absolute member.
        std::string fromWorkingDir;
        int matchesFromWorkingDir = 0;
    };
    static bool Matches(const std::string& name, const std::string& member);
    std::vector<Member> members_;
};

}  // namespace stowpak::cli
