// stowpak list ARCHIVE [-l|--long] [--null]
#include <cstdio>
#include <iostream>

#include "archive/archive_reader.h"
#include "cli/command.h"
#include "cli/common.h"
#include "stowpak/names_and_times.h"

namespace stowpak::cli {
namespace {

struct ListOptions {
    std::string archive;
    bool longFormat = false;
    bool null = false;
};

// A stored DOS date-time as "YYYY-MM-DD HH:MM:SS", in the local time it
// was taken in; "-" for a stamp that is no date-time (-1 among them).
std::string FormatStamp(std::int32_t dos) {
    std::int64_t unused = 0;
    if (!DosDateTimeToUnix(dos, unused)) return "-";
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
    auto heading = [&] {
        if (headed || !o.longFormat) return;
        headed = true;
        std::printf("%12s  %-19s  %6s  %s\n", "size", "stored time", "volume", "name");
    };
    auto print = [&](const ScannedEntry& e) {
        if (o.null) {
            std::fwrite(e.Name.data(), 1, e.Name.size(), stdout);
            std::fputc('\0', stdout);
            return;
        }
        heading();
        if (o.longFormat) {
            std::printf("%12lld  %-19s  %6u  ", static_cast<long long>(e.Size), FormatStamp(e.TimeStamp).c_str(), e.Volume);
        }
        std::printf("%s\n", EscapeName(e.Name).c_str());
    };
    try {
        ScanTotals totals = ScanArchive(env, o.archive, ScanDepth::Lengths, print);
        if (o.longFormat) {
            heading();
            std::printf("%12lld  %lld %s in %u %s\n", static_cast<long long>(totals.Bytes),
                        static_cast<long long>(totals.Entries), totals.Entries == 1 ? "file" : "files", totals.Volumes,
                        totals.Volumes == 1 ? "volume" : "volumes");
        }
    } catch (const ELocatedDamage& damage) {
        std::fflush(stdout);
        if (!damage.CutShort()) throw;
        return ReportCutShort(damage.Message(), kSalvageLastEntry);
    } catch (...) {
        std::fflush(stdout);
        throw;
    }
    std::fflush(stdout);
    return kExitOk;
}

const CommandRegistration kList(40, [](CLI::App& app) {
    auto o = std::make_shared<ListOptions>();
    auto* cmd = AddCommand(
        app, "list", "List the files stored in an archive",
        "Prints each stored name on a line of its own, control characters and backslashes escaped (\\n, \\t,\n"
        "\\\\, \\ooo). --long adds the size in bytes, the stored modification time (local time) and the\n"
        "volume the data starts in, then a line of totals. --null prints the names as they are stored,\n"
        "each ended by a NUL byte, for scripts. Volumes after the first are looked for beside it. An\n"
        "archive that stops without its end marker (a backup that did not finish) lists every whole\n"
        "entry, then says where it stops (exit status 2).");
    cmd->add_option("ARCHIVE", o->archive, "The archive (its first volume)")->required();
    auto* longFormat = cmd->add_flag("-l,--long", o->longFormat, "Add size, stored time and volume, then the totals");
    cmd->add_flag("--null", o->null, "Raw names, each ended by a NUL byte")->excludes(longFormat);
    cmd->callback([o] { SetExitStatus(Guarded([&] { return RunList(*o); })); });
});

}  // namespace
}  // namespace stowpak::cli
