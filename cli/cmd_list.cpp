// stowpak list ARCHIVE [-l|--long] [--null] [--json]
// stowpak list --set FULL INCREMENTAL... [-l|--long] [--null] [--json]
#include <cstdio>
#include <ctime>
#include <iostream>

#include "archive/archive_reader.h"
#include "archive/backup_set.h"
#include "cli/command.h"
#include "cli/common.h"
#include "cli/json_lines.h"
#include "stowpak/names_and_times.h"

namespace stowpak::cli {
namespace {

// Prints what an archive holds or, for a backup set, which archive holds the newest version of
// each name. RunList prints entries as ScanArchive hands them over, so those met before any damage
// are still shown. RunListSet works from a finished plan and puts nothing on standard output until
// that plan has been accepted. Both have the same four forms, tried in the order JSON, NUL-ended,
// long and plain, and escape names in the last two.
struct ListOptions {
    std::string archive;
    bool longFormat = false;
    bool null = false;
    bool json = false;
    bool set = false;
    std::vector<std::string> more;  // with --set: the archives after the first
};

// A stored DOS date-time as "YYYY-MM-DD HH:MM:SS", in the local time it
// was taken in; "-" for a stamp that is no date-time (-1 among them).
std::string FormatStamp(std::int32_t dos) {
    std::int64_t unused = 0;
    if (!DosDateTimeToUnix(dos, unused)) return "-";
    // The fields are cut out of an unsigned copy, because stamps from 2044 on have the top bit set
    // and are negative as signed numbers. From the top the bits are 7 of year since 1980, 4 of
    // month, 5 of day, 5 of hour, 6 of minute and 5 of seconds halved. So 1483043055 holds 44, 3,
    // 5, 14, 7 and 15, and comes out as "2024-03-05 14:07:30"; odd seconds cannot be stored.
    auto v = static_cast<std::uint32_t>(dos);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (v >> 25), (v >> 21) & 15, (v >> 16) & 31,
                  (v >> 11) & 31, (v >> 5) & 63, (v & 31) * 2);
    return buf;
}

int RunList(const ListOptions& o) {
    Env& env = *Env::Default();
    if (!ArchiveFound(env, o.archive)) return kExitFailure;
    // Entries are reported only once the archive's header has been read, so
    // a file that is no archive prints nothing on standard output.
    bool headed = false;
    // Safe to call repeatedly: it prints once, and only with --long. The first entry triggers it,
    // and the call before the totals covers an archive without entries, which would otherwise show
    // totals under no heading.
    auto heading = [&] {
        if (headed || !o.longFormat) return;
        headed = true;
        std::printf("%12s  %-19s  %6s  %s\n", "size", "stored time", "volume", "name");
    };
    auto print = [&](const ScannedEntry& e) {
        if (o.json) {
            Json line{{"type", "entry"}};
            SetName(line, "name", e.Name);
            line["size"] = e.Size;
            const std::string when = FormatStamp(e.TimeStamp);
            // A stamp that is no date-time becomes a JSON null, so a reader of the JSON never
            // meets the "-" of the text form.
            line["time"] = when == "-" ? Json() : Json(when);
            line["volume"] = e.Volume;
            PrintJsonLine(line);
            return;
        }
        if (o.null) {
            // Written by length and unescaped, so the bytes come out just as the name holds them.
            std::fwrite(e.Name.data(), 1, e.Name.size(), stdout);
            std::fputc('\0', stdout);
            return;
        }
        heading();
        if (o.longFormat) {
            std::printf("%12lld  %-19s  %6u  ", static_cast<long long>(e.Size), FormatStamp(e.TimeStamp).c_str(),
                        e.Volume);
        }
        std::printf("%s\n", EscapeName(e.Name).c_str());
    };
    try {
        ScanTotals totals = ScanArchive(env, o.archive, ScanDepth::Lengths, print);
        if (o.json) {
            PrintJsonLine(
                {{"type", "summary"}, {"files", totals.Entries}, {"bytes", totals.Bytes}, {"volumes", totals.Volumes}});
        } else if (o.longFormat) {
            heading();
            std::printf("%12lld  %lld %s in %u %s\n", static_cast<long long>(totals.Bytes),
                        static_cast<long long>(totals.Entries), totals.Entries == 1 ? "file" : "files", totals.Volumes,
                        totals.Volumes == 1 ? "volume" : "volumes");
        }
    } catch (const ELocatedDamage& damage) {
        // Flushing first keeps the entries already listed ahead of the error message when both
        // streams go to one place. It has to be done here as well as in the handler below, since
        // an exception rethrown from one handler is not caught by its neighbour.
        std::fflush(stdout);
        if (damage.Kind() != FailureKind::CutShort) throw;
        // Only an archive cut short ends here; other damage is rethrown. No totals are printed in
        // either case, as the scan never returned them.
        return ReportCutShort(damage.Message(), kSalvageLastEntry);
    } catch (...) {
        std::fflush(stdout);
        throw;
    }
    std::fflush(stdout);
    return kExitOk;
}

// --set: each name of the last catalogue, with the archive that holds its
// newest version.
int RunListSet(const ListOptions& o) {
    Env& env = *Env::Default();
    // The order matters twice: the plan checks it, and the archive numbers in the plan are indexes
    // into this vector.
    std::vector<std::string> archives{o.archive};
    archives.insert(archives.end(), o.more.begin(), o.more.end());
    for (const std::string& archive : archives) {
        if (!ArchiveFound(env, archive, true)) return kExitFailure;
    }
    const BackupSetPlan plan = PlanBackupSet(env, archives);
    for (const std::string& archive : plan.Uncatalogued) {
        ReportError(archive + " has no catalogue (" + CatalogueFileName(archive) +
                    "): what it holds of the set cannot be told without one");
    }
    if (!plan.Planned()) return kExitFailure;
    for (const auto& m : plan.OutOfOrder) {
        ReportError(SetOutOfOrderText(m.Archive, m.Before) + " (give the archives in the order they were made)");
    }
    // Leaving only after the loop lets every misplaced archive be named in one run.
    if (!plan.OutOfOrder.empty()) return kExitUsage;
    if (o.longFormat && !o.json) std::printf("%12s  %-19s  %s\n", "size", "time", "archive  name");
    std::int64_t bytes = 0;
    for (const auto& n : plan.Names) {
        const std::string& archive = archives[n.Archive];
        // Added up ahead of the branches below, which leave the loop body early; only the JSON
        // summary uses the sum.
        bytes += n.Size;
        if (o.json) {
            Json line{{"type", "entry"}};
            SetName(line, "name", n.Name);
            SetName(line, "archive", archive);
            line["size"] = n.Size;
            line["mtime"] = n.MTime;
            PrintJsonLine(line);
            continue;
        }
        // Two NUL-ended fields for each name, archive first, so a script must read them in pairs.
        if (o.null) {
            std::fwrite(archive.data(), 1, archive.size(), stdout);
            std::fputc('\0', stdout);
            std::fwrite(n.Name.data(), 1, n.Name.size(), stdout);
            std::fputc('\0', stdout);
            continue;
        }
        if (o.longFormat) {
            // The "-" stays when localtime_r cannot convert the time. Unlike the packed stamps
            // FormatStamp takes, this is a count of seconds that still has to be turned into local
            // time.
            char when[32] = "-";
            const std::time_t t = static_cast<std::time_t>(n.MTime);
            std::tm local{};
            if (localtime_r(&t, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
            std::printf("%12lld  %-19s  ", static_cast<long long>(n.Size), when);
        }
        std::printf("%s  %s\n", EscapeName(archive).c_str(), EscapeName(n.Name).c_str());
    }
    if (o.json) {
        // Starting "missing" as an array makes a whole set print [] there rather than leave the
        // key out or null.
        Json summary{{"type", "summary"}, {"files", plan.Names.size()}, {"bytes", bytes}, {"missing", Json::array()}};
        for (const std::string& name : plan.Missing) {
            Json missing;
            SetName(missing, "name", name);
            summary["missing"].push_back(missing);
        }
        PrintJsonLine(summary);
    }
    std::fflush(stdout);
    // Missing names are reported here in every output form, also when the JSON summary has already
    // listed them, and any one of them lowers the status to kExitPartial.
    for (const std::string& name : plan.Missing) {
        ReportError(MissingFromSetText(name));
    }
    return plan.Missing.empty() ? kExitOk : kExitPartial;
}

const CommandRegistration kList(40, [](CLI::App& app) {
    // Shared with the callback, because parsing fills the fields only after this function has
    // returned.
    auto o = std::make_shared<ListOptions>();
    auto* cmd = AddCommand(
        app, "list", "List the files stored in an archive",
        "Prints each stored name on a line of its own, control characters and backslashes escaped (\\n, \\t,\n"
        "\\\\, \\ooo). --long adds the size in bytes, the stored modification time (local time) and the\n"
        "volume the data starts in, then a line of totals. --null prints the names as they are stored,\n"
        "each ended by a NUL byte, for scripts. Volumes after the first are looked for beside it. An\n"
        "archive that stops without its end marker (a backup that did not finish) lists every whole\n"
        "entry, then says where it stops (exit status 2).\n"
        "--set FULL INCR...: a backup set, in the order it was made, read from the catalogues beside the\n"
        "archives (ARCHIVE.files): each name as it stood at the last backup, two spaces after the archive\n"
        "that holds its newest version; --long puts its size and modification time (local time) before;\n"
        "--null prints archive and name as they are, each ended by a NUL byte. A name stored in no archive\n"
        "of the set is named on standard error (exit status 1); archives out of order give exit status 2.\n"
        "--json prints a JSON object a line for each entry, then one of totals (docs/json.md).");
    cmd->add_option("ARCHIVE", o->archive, "The archive (its first volume)")->required();
    auto* longFormat = cmd->add_flag("-l,--long", o->longFormat, "Add size, stored time and volume, then the totals");
    auto* null = cmd->add_flag("--null", o->null, "Raw names, each ended by a NUL byte")->excludes(longFormat);
    cmd->add_flag("--json", o->json, "A JSON object a line: each entry with its details, then the totals")
        ->excludes(longFormat)
        ->excludes(null);
    auto* set = cmd->add_flag("--set", o->set,
                              "ARCHIVE and the archives after it are a backup set: print each name of the last "
                              "state with the archive that holds its newest version");
    // Without --set a second archive is a usage error rather than being silently ignored, since
    // RunList looks at the first one only.
    cmd->add_option("MORE", o->more, "With --set: the archives after the first, in the order they were made")
        ->needs(set);
    cmd->callback([o] { SetExitStatus(Guarded([&] { return o->set ? RunListSet(*o) : RunList(*o); })); });
});

}  // namespace
}  // namespace stowpak::cli
