/*
 * Works out the target directory and its shown prefix, and matches entry names against the members
 * typed. Both sides pass through Relative, so they compare without a root or trailing slash.
 * Select adds to counts that ReportNotFound reads, so the report is right only after the last
 * Select.
 */
#include "cli/members.h"

#include "cli/command.h"
#include "stowpak/env.h"
#include "stowpak/names_and_times.h"

namespace stowpak::cli {
namespace {

// Without a leading "./" or "/" and a trailing "/".
std::string Relative(std::string name) {
    while (name.starts_with("./")) name.erase(0, 2);
    while (name.starts_with("/")) name.erase(0, 1);
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return name;
}

}  // namespace

std::string TargetDirectoryOf(bool inPlace, bool toGiven, const std::string& to) {
    if (inPlace) return {};
    // A given name must not be empty, since back() needs a character; RefuseEmptyTarget tests for
    // that.
    std::string target = toGiven ? to : ".";
    if (target.back() != '/') target += '/';
    return target;
}

bool RefuseEmptyTarget(bool toGiven, const std::string& to, const std::string& verb) {
    if (!toGiven || !to.empty()) return false;
    ReportError("--to: an empty directory name; " + verb +
                " below a directory, or use --in-place for the stored names");
    return true;
}

std::string ShownPrefixOf(bool inPlace, bool toGiven) { return inPlace || toGiven ? std::string() : "./"; }

MemberList::MemberList(const std::vector<std::string>& members) {
    for (const std::string& m : members) {
        Member member{m, Relative(m), 0, {}, 0};
        // Stays empty for an absolute member, which turns off the hint in ReportNotFound.
        if (!m.starts_with("/") && !m.empty()) member.fromWorkingDir = Relative(ExpandFileName(*Env::Default(), m));
        members_.push_back(member);
    }
}

bool MemberList::Matches(const std::string& name, const std::string& member) {
    // The added slash keeps the prefix test to whole directories: doc takes in doc/a, not docs/a.
    return name == member || name.starts_with(member + "/") || MatchesMask(name, member);
}

bool MemberList::Select(const std::string& relative) {
    if (members_.empty()) return true;
    const std::string name = Relative(relative);
    bool selected = false;
    // Goes on after a match: with src and src/a.c both typed, the entry src/a.c must count for
    // each, or one would be reported as not found.
    for (Member& m : members_) {
        if (!m.fromWorkingDir.empty() && Matches(name, m.fromWorkingDir)) ++m.matchesFromWorkingDir;
        if (Matches(name, m.relative)) {
            ++m.matches;
            selected = true;
        }
    }
    return selected;
}

int MemberList::ReportNotFound() const {
    int missing = 0;
    for (const Member& m : members_) {
        if (m.matches > 0) continue;
        ReportError(m.typed + ": Not found in archive" +
                    (m.matchesFromWorkingDir > 0 ? "; stored names are absolute: try /" + m.fromWorkingDir : ""));
        ++missing;
    }
    return missing;
}

}  // namespace stowpak::cli
