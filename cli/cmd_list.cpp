// stowpak list ARCHIVE
#include <cstdio>

#include "archive/archive_reader.h"
#include "cli/command.h"
#include "cli/common.h"

namespace stowpak::cli {
namespace {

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

int RunList(const std::string& archive) {
    Env& env = *Env::Default();
    if (!ArchiveFound(env, archive)) return kExitFailure;
    std::printf("%12s  %-19s  %6s  %s\n", "size", "stored time", "volume", "name");
    auto print = [](const ScannedEntry& e) {
        std::printf("%12lld  %-19s  %6u  %s\n", static_cast<long long>(e.Size), FormatStamp(e.TimeStamp).c_str(),
                    e.Volume, e.Name.c_str());
    };
    ScanTotals totals = ScanArchive(env, archive, ScanDepth::Lengths, print);
    std::printf("%12lld  %lld %s in %u %s\n", static_cast<long long>(totals.Bytes),
                static_cast<long long>(totals.Entries), totals.Entries == 1 ? "file" : "files", totals.Volumes,
                totals.Volumes == 1 ? "volume" : "volumes");
    return kExitOk;
}

const CommandRegistration kList(40, [](CLI::App& app) {
    auto archive = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand("list", "List the files stored in an archive");
    cmd->footer(
        "One line per stored file: its size in bytes, its stored modification time (local time), the volume\n"
        "its data starts in, and its stored name; then a line of totals. Volumes after the first are looked\n"
        "for beside it. Exit status: 0, or 1 when the archive cannot be read to its end.");
    cmd->add_option("ARCHIVE", *archive, "The archive (its first volume)")->required();
    cmd->callback([archive] { SetExitStatus(Guarded([&] { return RunList(*archive); })); });
});

}  // namespace
}  // namespace stowpak::cli
