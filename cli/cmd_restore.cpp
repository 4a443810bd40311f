// stowpak restore ARCHIVE [MEMBER ...] [--to DIR | --in-place] [--flat] [--mode MODE] [-v] [-y] [-q] [--salvage]
//                 [--no-check] [--threads N]
#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "archive/archive_reader.h"
#include "archive/backup_set.h"
#include "archive/checksums.h"
#include "archive/format.h"
#include "archive/target_names.h"
#include "cli/command.h"
#include "cli/common.h"
#include "cli/json_lines.h"
#include "cli/members.h"
#include "cli/progress.h"
#include "stowpak/backup.h"
#include "stowpak/names_and_times.h"

namespace stowpak::cli {
namespace {

const std::map<std::string, TRestoreMode> kModes = {
    {"all", rmAll},           {"no-overwrite", rmNoOverwrite},     {"newer", rmNewer},
    {"existing", rmExisting}, {"existing-newer", rmExistingNewer},
};

struct RestoreOptions {
    std::string archive;
    std::vector<std::string> members;
    std::string to;
    bool toGiven = false;
    bool inPlace = false;
    bool flat = false;
    bool fullPath = false;
    std::string mode = "all";
    bool verbose = false;
    bool yes = false;
    bool quiet = false;
    bool json = false;
    bool salvage = false;
    bool noCheck = false;
    // --set: the archives of a backup set, the first in `archive` and the
    // others where MEMBER arguments stand; members then come with --member.
    bool set = false;
    std::vector<std::string> memberPatterns;
    bool partialSet = false;
    unsigned threads = 1;  // --threads sets its default
};

std::string Plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Why entries were passed over: by this command's own choices (the MEMBER
// list, --flat's clashes), and by what the component reports.
struct PassedOver {
    std::int64_t byMode = 0;
    std::int64_t notSelected = 0;
    std::int64_t unsafe = 0;
    std::int64_t links = 0;
    std::int64_t noDirectory = 0;
    std::int64_t clashes = 0;
    std::int64_t superseded = 0;

    std::int64_t Total() const { return byMode + notSelected + unsafe + links + noDirectory + clashes + superseded; }
    // Those that a person must hear about: the data is in the archive but
    // not in place.
    std::int64_t Troubles() const { return unsafe + links + noDirectory + clashes; }

    std::string Describe() const {
        std::vector<std::string> parts;
        if (byMode) parts.push_back(std::to_string(byMode) + " by --mode");
        if (notSelected) parts.push_back(std::to_string(notSelected) + " not among the members named");
        if (unsafe) parts.push_back(Plural(unsafe, "unsafe name", "unsafe names"));
        if (links) parts.push_back(Plural(links, "link", "links") + " not followed");
        if (noDirectory) parts.push_back(Plural(noDirectory, "directory", "directories") + " that could not be made");
        if (clashes) parts.push_back(Plural(clashes, "name", "names") + " already restored in this run (--flat)");
        if (superseded) parts.push_back(std::to_string(superseded) + " older than the set's last state");
        std::string text;
        for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
        return text;
    }
};

// Restores one archive. only, when given, holds the names (below the
// target, as a MEMBER is matched) that this archive is to write: those of
// a set whose newest version it holds.
int RestoreArchive(const RestoreOptions& o, const std::string& archive, MemberList& members,
                   const std::unordered_set<std::string>* only) {
    Env& env = *Env::Default();
    if (!ArchiveFound(env, archive)) return kExitFailure;

    TStowpak stowpak;
    // The header is read before the target is made: a file that is no
    // archive leaves nothing behind.
    stowpak.ReadArchiveTitle(archive);

    // The component's target directory.
    const std::string target = TargetDirectoryOf(o.inPlace, o.toGiven, o.to);
    // The part of a target name that -v leaves out.
    const std::string shown = ShownPrefixOf(o.inPlace, o.toGiven);
    if (!o.inPlace) {
        const std::string dir = o.toGiven ? o.to : ".";
        if (!env.DirectoryExists(dir)) {
            if (env.FileExists(dir)) {
                ReportError(dir + ": Not a directory; nothing was restored");
                return kExitFailure;
            }
            if (!env.ForceDirectories(dir)) {
                ReportError(dir + ": the directory cannot be made; nothing was restored");
                return kExitFailure;
            }
        }
    }
    stowpak.SetRestoreMode(kModes.at(o.mode));
    stowpak.SetRestoreFullPath(!o.flat);
    stowpak.SetThreads(o.threads);
    stowpak.SetCheckSums(!o.noCheck);

    std::int64_t warnings = 0;
    PassedOver passed;
    std::set<std::string> flatNames;

    // The component asks again for as long as the volume is missing and
    // the answer is OK. With --yes nobody can put it in place, so a second
    // request for the same volume means it is not beside the first.
    VolumeQuestion question{[&archive](std::uint16_t volume) { return NextVolumeName(archive, volume); }, false};
    OperationFeedback feedback(stowpak, o.quiet, o.yes, question, [](std::uint16_t volume) { return volume; });

    // Entries this command turns down itself are counted here; the
    // component's reason for the others comes through OnPassedOver.
    bool turnedDown = false;
    stowpak.OnRestoreFile = [&](TObject*, std::string& name, bool& doRestore) {
        turnedDown = false;
        const std::string relative = name.substr(std::min(target.size(), name.size()));
        if (only && !only->count(o.inPlace ? StoredRelativeName(name) : relative)) {
            ++passed.superseded;
            doRestore = false;
            turnedDown = true;
            return;
        }
        if (!members.Select(relative)) {
            ++passed.notSelected;
            doRestore = false;
            turnedDown = true;
            return;
        }
        if (doRestore && o.flat && !flatNames.insert(name).second) {
            ++passed.clashes;
            doRestore = false;
            turnedDown = true;
            ReportError(EscapeName(stowpak.CurrentEntryName()) +
                        ": not restored; an entry of the same file name was restored as " + name + " already (--flat)");
            return;
        }
        if (doRestore && o.verbose) {
            feedback.Progress().Clear();
            std::cout << EscapeName(name.substr(name.starts_with(shown) ? shown.size() : 0)) << '\n' << std::flush;
        }
    };
    stowpak.OnPassedOver = [&](const std::string& name, TPassedOverReason reason) {
        if (turnedDown) return;
        auto trouble = [&](std::int64_t& count, const std::string& why) {
            ++count;
            feedback.Progress().Clear();
            ReportError(name + ": " + why + "; not restored");
        };
        switch (reason) {
            case poMode: ++passed.byMode; return;
            case poHandler: return;  // only this command's handler turns entries down
            case poOutside: return trouble(passed.unsafe, "an unsafe name (it would be written outside the target)");
            case poLink:
                return trouble(passed.links,
                               "a link that is not followed (another user's where others may write, or one that "
                               "leads to no regular file)");
            case poNoDirectory: return trouble(passed.noDirectory, "its directory cannot be made");
        }
    };
    stowpak.OnRestoreWarning = [&](const std::string& name, const std::string& problem) {
        ++warnings;
        feedback.Progress().Clear();
        ReportError(name + ": " + problem + " (not copied from the file it replaced)");
    };

    // The component holds each entry's data against the checksum file
    // beside the archive; one that differs is not put in place.
    std::int64_t refused = 0;
    stowpak.OnRefusedFile = [&](const std::string& name, bool writtenInPlace) {
        ++refused;
        feedback.Progress().Clear();
        ReportError(
            name + ": the restored data differs from its checksum; " +
            (writtenInPlace ? "written in place all the same (its directory takes no new file)" : "not restored"));
    };
    bool unchecked = false;
    stowpak.OnChecksumsUnused = [&](const std::string& why) {
        unchecked = true;
        feedback.Progress().Clear();
        ReportError(why);
    };

    // An entry the archive cuts short (a backup interrupted while storing
    // it): with --salvage its whole chunks are kept as NAME.partial, unless
    // an earlier salvage left one there.
    std::int64_t partials = 0, partialsThere = 0;
    if (o.salvage) {
        stowpak.OnSalvagedFile = [&](const std::string& name) {
            ++partials;
            feedback.Progress().Clear();
            ReportError("partial: " + name);
        };
        stowpak.OnPartialExists = [&](const std::string& name) {
            ++partialsThere;
            feedback.Progress().Clear();
            ReportError(name + " exists already; it was left as it was, and nothing was salvaged");
        };
    }

    // A cancel inside an entry (Ctrl-C, a volume not there) leaves its
    // target as it was; the component's count still includes it.
    RestoreTally tally;
    stowpak.OnBrokenOffFile = [&](const std::string& name) { tally.BrokenOff = name; };

    try {
        tally.Returned = stowpak.Restore(archive, target);
    } catch (const std::exception& e) {
        if (o.salvage || KindOf(e) != FailureKind::CutShort) throw;
        // Most often a backup that was interrupted or cancelled: say what
        // keeps the data the archive still holds of the entry in hand.
        feedback.Progress().Clear();
        return ReportCutShort(DescribeWithCauses(e),
                              "--salvage keeps what it holds of the entry being restored there beside its target");
    }
    feedback.Progress().Clear();
    const std::string restored = tally.Describe();
    if (feedback.Stalled()) {
        const std::uint16_t volume = feedback.LastVolume();
        ReportError("volume " + std::to_string(volume) + " (" + NextVolumeName(archive, volume) +
                    ") is not there; the restore stopped after " + restored);
        return kExitFailure;
    }
    if (!stowpak.ContinueFlag()) {
        ReportError(RestoreCancelled(tally));
        return kExitFailure;
    }

    // Without the checksum file nothing tells damaged data from good: the
    // closing line says whether there was one, as test does.
    const std::string sumsName = ChecksumFileName(archive);
    const bool sumsFound = env.FileExists(sumsName);
    if (o.json) {
        Json summary{{"type", "summary"}};
        SetName(summary, "archive", archive);
        summary["restored"] = tally.Restored();
        summary["partial"] = partials;
        summary["partial_already_there"] = partialsThere;
        summary["refused"] = refused;
        SetName(summary, "checksum_file", sumsName);
        summary["checksum_file_found"] = sumsFound;
        summary["passed_over"] = {
            {"by_mode", passed.byMode},       {"not_selected", passed.notSelected}, {"unsafe", passed.unsafe},
            {"links", passed.links},          {"no_directory", passed.noDirectory}, {"same_file_name", passed.clashes},
            {"superseded", passed.superseded}};
        PrintJsonLine(summary);
        std::fflush(stdout);
    } else if (!o.quiet) {
        if (only) std::cout << EscapeName(archive) << ": ";
        std::cout << restored;
        if (partials > 0) std::cout << ", " << partials << " partial";
        if (partialsThere > 0) std::cout << ", " << partialsThere << " partial already there";
        if (refused > 0) std::cout << "; " << refused << " refused (the data differs from its checksum)";
        if (passed.Total() > 0) std::cout << "; " << passed.Total() << " passed over (" << passed.Describe() << ")";
        if (!o.noCheck && !sumsFound) std::cout << "; not checked (no " << EscapeName(sumsName) << ")";
        std::cout << '\n';
    }
    const int notFound = only ? 0 : members.ReportNotFound();
    if (passed.Troubles() > 0) {
        ReportError(Plural(passed.Troubles(), "entry was", "entries were") + " not restored: " + passed.Describe());
    }
    if (refused > 0) return kExitFailure;
    return passed.Troubles() > 0 || notFound > 0 || partials > 0 || partialsThere > 0 || warnings > 0 || unchecked
               ? kExitPartial
               : kExitOk;
}

int RunRestore(const RestoreOptions& o) {
    if (RefuseEmptyTarget(o.toGiven, o.to, "restore")) return kExitUsage;
    if (!o.set) {
        MemberList members(o.members);
        return RestoreArchive(o, o.archive, members, nullptr);
    }
    Env& env = *Env::Default();
    std::vector<std::string> archives{o.archive};
    archives.insert(archives.end(), o.members.begin(), o.members.end());
    for (const std::string& archive : archives) {
        if (!ArchiveFound(env, archive)) return kExitFailure;
    }
    MemberList members(o.memberPatterns);
    const BackupSetPlan plan = PlanBackupSet(env, archives);
    int status = kExitOk;
    if (!plan.Planned()) {
        // Nothing tells what each archive holds of the last state: as
        // before sets were known, each archive in turn, the later over the
        // earlier.
        for (const std::string& archive : plan.Uncatalogued)
            ReportError("warning: " + archive + " has no catalogue (" + CatalogueFileName(archive) + ")");
        ReportError(
            "warning: the set is restored archive by archive in the order given; names renamed or deleted "
            "since an earlier archive come back, and nothing checks that the set is whole");
        for (const std::string& archive : archives) {
            status = std::max(status, RestoreArchive(o, archive, members, nullptr));
            if (status == kExitFailure) return status;
        }
        members.ReportNotFound();
        return std::max(status, kExitPartial);
    }
    for (const auto& m : plan.OutOfOrder) {
        ReportError(SetOutOfOrderText(m.Archive, m.Before) +
                    "; nothing was restored (give the archives in the order they were made)");
    }
    if (!plan.OutOfOrder.empty()) return kExitUsage;
    for (const std::string& name : plan.Missing) {
        ReportError(MissingFromSetText(name));
    }
    if (!plan.Missing.empty()) {
        if (!o.partialSet) {
            ReportError(Plural(static_cast<std::int64_t>(plan.Missing.size()), "name is", "names are") +
                        " in no archive of the set (an archive of the set is missing?); nothing was restored "
                        "(--partial-set restores the rest)");
            return kExitFailure;
        }
        status = kExitPartial;
    }
    // Each name from the one archive that holds its newest version: no
    // older version is ever written over a newer one, and a run cut short
    // leaves each name as it was or as it is to be.
    std::vector<std::unordered_set<std::string>> only(archives.size());
    for (const auto& n : plan.Names) only[n.Archive].insert(StoredRelativeName(n.Name));
    for (std::size_t i = 0; i < archives.size(); ++i) {
        if (only[i].empty()) continue;
        const int result = RestoreArchive(o, archives[i], members, &only[i]);
        status = std::max(status, result);
        if (result == kExitFailure) return status;
    }
    if (members.ReportNotFound() > 0) status = std::max(status, kExitPartial);
    return status;
}

const CommandRegistration kRestore(30, [](CLI::App& app) {
    auto o = std::make_shared<RestoreOptions>();
    auto* cmd = AddCommand(
        app, "restore", "Restore the files of an archive",
        "Without --to, every file goes below the working directory under its stored path, its root left\n"
        "out (as tar -x does); with --to DIR below DIR, which is made when missing. --in-place writes each\n"
        "file back to its stored name, the one way to put files back where they came from. --flat puts\n"
        "every file directly into the target under its file name; when two entries meet the same name,\n"
        "the first one is kept and the other is reported. An entry whose name would lead out of the target\n"
        "is not restored.\n"
        "MEMBER selects entries: a stored name, a directory whose entries are wanted, or a pattern (* and\n"
        "?; * also matches /), compared with the stored name without its leading / (with --flat, with the\n"
        "file name). A MEMBER that selects nothing is reported at the end (exit status 1).\n"
        "Modes: all (default) writes every file; no-overwrite only files that do not exist; newer files that\n"
        "do not exist or are older than the stored copy; existing only files that exist; existing-newer\n"
        "existing files older than the stored copy.\n"
        "The closing line counts the files put in place and the entries passed over, and why, and says\n"
        "\"not checked\" when no checksum file lay beside the archive; entries passed over for another\n"
        "reason than --mode or the MEMBER list give exit status 1.\n"
        "--salvage keeps what can be read of an entry that the archive cuts short (a backup interrupted\n"
        "while storing it): its whole chunks go to the target name with .partial added, never over an\n"
        "existing file, reported as \"partial: NAME.partial\" (exit status 1); a NAME.partial already there\n"
        "(an earlier salvage) is left as it was and reported (exit status 1). Without it such an entry is\n"
        "an error and its target is left as it was.\n"
        "Where the checksum file ARCHIVE.xxh128 that backup writes lies beside the archive and belongs to\n"
        "it (its lines name the entries in order), each file's data is hashed as it is written and\n"
        "checked before the file takes its name: a file whose data differs is not restored, its target\n"
        "is left as it was, it is reported, and the restore goes on with the next entry (exit status 2).\n"
        "A checksum file that is not this archive's is reported, and the files from there on are restored\n"
        "unchecked (exit status 1). --no-check leaves the checksum file alone.\n"
        "Volumes after the first are read from beside it without asking; one that is not there is asked\n"
        "for on the terminal (--yes: the restore stops there instead).\n"
        "--set restores a full archive and its incrementals, given in the order they were made, as the tree\n"
        "stood at the last backup: only names the last catalogue (ARCHIVE.files) lists are written, each\n"
        "once, from the archive that holds its newest version; nothing in the target is deleted. First it\n"
        "checks that the catalogues' start times come in the order given (exit 2 otherwise) and that every\n"
        "name the last catalogue lists is stored in some archive of the set: each one that is not is named,\n"
        "and nothing is restored (exit 2) unless --partial-set is given (the rest is restored, exit 1).\n"
        "Archives without catalogues are restored one after the other in order, with a warning (exit 1).");
    cmd->add_option("ARCHIVE", o->archive, "The archive (its first volume)")->required();
    cmd->add_option("MEMBER", o->members, "Entries to restore (default: all)");
    auto* to = cmd->add_option("--to", o->to, "Directory to restore into (default: the working directory)");
    auto* inPlace = cmd->add_flag("--in-place", o->inPlace, "Restore every file to its stored name");
    inPlace->excludes(to);
    auto* flat = cmd->add_flag("--flat", o->flat, "Put the files into the target under their file names only");
    flat->excludes(inPlace);
    cmd->add_flag("--full-path", o->fullPath, "Keep each file's stored directories below the target (the default)")
        ->excludes(flat);
    cmd->add_option("--mode", o->mode, "Which files to write: all, no-overwrite, newer, existing, existing-newer")
        ->check(CLI::IsMember([] {
            std::vector<std::string> names;
            for (const auto& [name, mode] : kModes) names.push_back(name);
            return names;
        }()));
    cmd->add_flag("-v,--verbose", o->verbose, "Print each target name as it is written");
    cmd->add_flag("--yes,-y", o->yes, "Never ask for a volume: one missing beside the first stops the restore");
    cmd->add_flag("--quiet,-q", o->quiet, "No progress display and no closing line");
    // Standard output then holds JSON alone: -v's names are lines of text.
    cmd->add_flag("--json", o->json, "Close with the totals as one JSON object on a line (docs/json.md)")
        ->excludes("-v");
    cmd->add_flag("--salvage", o->salvage, "Keep the readable part of an entry cut short as NAME.partial");
    cmd->add_flag("--no-check", o->noCheck, "Do not check the restored data against ARCHIVE.xxh128");
    auto* set = cmd->add_flag("--set", o->set,
                              "Restore a backup set: ARCHIVE and the archives given after it, in the order they were "
                              "made, as the tree stood at the last");
    set->excludes(flat);
    cmd->add_option("--member", o->memberPatterns, "With --set: entries to restore, as MEMBER (repeatable)")
        ->allow_extra_args(false)
        ->needs(set);
    cmd->add_flag("--partial-set", o->partialSet,
                  "With --set: restore also when names of the last catalogue are in no archive of the set (exit 1)")
        ->needs(set);
    AddThreadsOption(cmd, o->threads, "read and decode ahead");
    cmd->callback([o, to] {
        o->toGiven = to->count() > 0;
        const CancelOnSignals cancelOnSignals;
        SetExitStatus(Guarded([&] { return RunRestore(*o); }));
    });
});

}  // namespace
}  // namespace stowpak::cli
