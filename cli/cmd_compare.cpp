// stowpak compare ARCHIVE [MEMBER ...] [--to DIR | --in-place] [--flat] [--json]
#include <iostream>
#include <set>

#include "archive/compare.h"
#include "archive/target_names.h"
#include "cli/command.h"
#include "cli/common.h"
#include "cli/compare_report.h"
#include "cli/members.h"

namespace stowpak::cli {
namespace {

// Holds an archive's entries against the files that a restore with the same target options would
// write, and turns the outcome into an exit status. The command's callback hands the parsed
// options to RunCompare, which sets up a request, lets CompareArchive go through the archive and
// feeds what it hands back into a report. The request's callbacks share the member list, the name
// set and the unchecked flag with the code after that call, so those locals must outlive it.
struct CompareOptions {
    std::string archive;
    std::vector<std::string> members;
    std::string to;
    bool toGiven = false;
    bool inPlace = false;
    bool flat = false;
    bool noCheck = false;
    bool json = false;
};

int RunCompare(const CompareOptions& o) {
    Env& env = *Env::Default();
    // An empty --to is refused first, so it is a usage error even when the archive is missing too.
    if (RefuseEmptyTarget(o.toGiven, o.to, "compare")) return kExitUsage;
    if (!ArchiveFound(env, o.archive)) return kExitFailure;

    CompareRequest request;
    request.TargetDir = TargetDirectoryOf(o.inPlace, o.toGiven, o.to);
    request.FullPath = !o.flat;
    request.CheckSums = !o.noCheck;
    bool unchecked = false;
    // Whatever the comparison finds after this, the flag keeps the exit status from being kExitOk.
    request.OnChecksumsUnused = [&unchecked](const std::string& why) {
        ReportError(why);
        unchecked = true;
    };
    MemberList members(o.members);
    CompareReport report(ShownPrefixOf(o.inPlace, o.toGiven), {}, o.json);
    std::set<std::string> flatNames;
    request.Select = [&](const std::string& stored, const std::string& target) {
        // Members are matched against the target without its directory: with a TargetDir of
        // "out/", "out/etc/hosts" is matched as "etc/hosts". The min keeps substr from throwing
        // when a target is shorter than the directory. Selection comes before the name set, so an
        // entry nobody asked for cannot claim a file name and make a selected one clash.
        if (!members.Select(target.substr(std::min(request.TargetDir.size(), target.size())))) return false;
        // Restore keeps the first of several entries of one file name.
        if (o.flat && !flatNames.insert(target).second) {
            report.Clash(stored, target);
            return false;
        }
        return true;
    };
    try {
        CompareArchive(env, o.archive, request, [&](const ComparedEntry& e) { report.Entry(e); });
    } catch (...) {
        report.Close();
        throw;
    }
    report.Close();
    // Files restored below a directory are what compare looks for by
    // default; a tree that was never restored is missing whole, and the
    // user most likely meant the originals.
    if (!o.inPlace && report.Compared() > 0 && report.Missing() == report.Compared()) {
        // Only a hint: the exit status below does not depend on it.
        ReportError("none of the files is there below " + (o.toGiven ? o.to : std::string("the working directory")) +
                    "; --in-place compares the entries with the files of their stored names");
    }
    // Called before the damage test, so members that selected nothing are reported for a damaged
    // archive as well. Damage then outranks the rest: one damaged entry beside five differences
    // gives kExitFailure.
    const int notFound = members.ReportNotFound();
    if (report.Damaged() > 0) return kExitFailure;
    return report.Differences() > 0 || notFound > 0 || unchecked ? kExitPartial : kExitOk;
}

const CommandRegistration kCompare(55, [](CLI::App& app) {
    // CLI11 writes into these fields while parsing, after this function has returned; the
    // callback's copy of the pointer keeps them alive until then.
    auto o = std::make_shared<CompareOptions>();
    auto* cmd = AddCommand(app, "compare", "Compare the files of an archive with the files on disk");
    // Its own exit-status paragraph stands in for the common one.
    cmd->footer(
        "Compares each entry with the file that 'stowpak restore' with the same --to, --in-place and --flat\n"
        "would write, and writes nothing. Prints a line for each entry whose file differs (\"differs: NAME\n"
        "(size)\", \"(contents)\" or \"(time)\": the modification time), is missing, or is not a regular\n"
        "file, then a line of totals (--json: a JSON object a line for every entry, then one of totals;\n"
        "docs/json.md). As in restore, no symbolic link below the target is followed: an\n"
        "entry whose name would lead out of the target is not compared and is reported. MEMBER selects\n"
        "entries as in restore.\n"
        "Where the checksum file ARCHIVE.xxh128 that backup writes lies beside the archive and belongs to\n"
        "it (its lines name the entries in order), each entry's data is also checked against it, as\n"
        "restore checks it: an entry whose stored data differs is reported as \"damaged in the archive\",\n"
        "whatever is on disk. --no-check leaves the checksum file alone.\n"
        "Exit status: 0 when every entry matches its file; 1 when any does not (or a MEMBER selects\n"
        "nothing, or the checksum file is not this archive's); 2 when the archive is damaged (an entry\n"
        "that differs from its checksum included) or cannot be read, or a usage error.");
    cmd->add_option("ARCHIVE", o->archive, "The archive (its first volume)")->required();
    cmd->add_option("MEMBER", o->members, "Entries to compare (default: all)");
    auto* to =
        cmd->add_option("--to", o->to, "Directory the files were restored into (default: the working directory)");
    cmd->add_flag("--in-place", o->inPlace, "Compare every entry with the file of its stored name")->excludes(to);
    cmd->add_flag("--flat", o->flat, "The files lie in the target under their file names only")->excludes("--in-place");
    cmd->add_flag("--no-check", o->noCheck, "Do not check the archive's data against ARCHIVE.xxh128");
    cmd->add_flag("--json", o->json, "A JSON object a line: every entry and how its file compares, then the totals");
    cmd->callback([o, to] {
        // The count tells an empty --to from none at all, as both leave the string empty.
        o->toGiven = to->count() > 0;
        SetExitStatus(Guarded([&] { return RunCompare(*o); }));
    });
});

}  // namespace
}  // namespace stowpak::cli
