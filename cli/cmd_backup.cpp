// stowpak backup ARCHIVE NAME_OR_PATTERN... [options]
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "archive/backup.h"
#include "archive/format.h"
#include "cli/command.h"
#include "cli/progress.h"

namespace stowpak::cli {
namespace {

struct BackupOptions {
    std::string archive;
    std::vector<std::string> names;
    std::string title;
    bool incremental = false;
    bool clearArchiveBit = false;
    bool keepArchiveBit = false;
    std::string volumeSize;
    bool listing = false;
    bool yes = false;
    bool quiet = false;
};

// "1400000", "64K" (KiB), "1M", "2G" (binary), "64KB", "1MB" (decimal).
// Returns an empty string on success, otherwise what is wrong.
std::string ParseVolumeSize(const std::string& text, std::int32_t& size) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return "a number of bytes is expected, optionally followed by K, M, G, KB, MB or GB";
    std::string suffix = text.substr(digits);
    for (auto& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::uint64_t unit = 0;
    if (suffix.empty()) unit = 1;
    else if (suffix == "K") unit = 1024;
    else if (suffix == "M") unit = 1024 * 1024;
    else if (suffix == "G") unit = 1024 * 1024 * 1024;
    else if (suffix == "KB") unit = 1000;
    else if (suffix == "MB") unit = 1000 * 1000;
    else if (suffix == "GB") unit = 1000 * 1000 * 1000;
    else return "unknown unit \"" + text.substr(digits) + "\" (K, M, G, KB, MB or GB)";
    errno = 0;
    unsigned long long value = std::strtoull(text.substr(0, digits).c_str(), nullptr, 10);
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (errno == ERANGE || value > kMax / unit) return "at most 2147483647 bytes (2G less one byte)";
    size = static_cast<std::int32_t>(value * unit);
    return {};
}

// Names as the user typed them, relative to the directory the command runs
// in. The component takes relative names from the archive's directory, so
// they are made absolute here; patterns stay patterns.
std::string FromWorkingDirectory(Env& env, const std::string& name) {
    if (name.empty() || name[0] == '/') return name;
    return env.GetCurrentDir() + "/" + name;
}

// Adds up the sizes of the volumes written, from the first on.
std::int64_t ArchiveBytes(Env& env, const std::string& first, std::uint16_t volumes) {
    std::int64_t total = 0;
    std::string name = first;
    for (std::uint16_t n = 1; n <= volumes; ++n) {
        if (n > 1) name = NextVolumeName(name, n);
        if (!env.FileExists(name)) break;
        total += env.OpenRead(name)->Size();
    }
    return total;
}

int RunBackup(const BackupOptions& o) {
    TStowpak stowpak;
    Env& env = stowpak.env();

    std::int32_t maxSize = 0;
    if (!o.volumeSize.empty()) {
        if (std::string problem = ParseVolumeSize(o.volumeSize, maxSize); !problem.empty()) {
            ReportError("--volume-size " + o.volumeSize + ": " + problem);
            return kExitUsage;
        }
    }
    stowpak.SetBackupTitle(o.title);
    if (o.incremental) stowpak.SetBackupMode(bmIncremental);  // switches clearing on
    if (o.clearArchiveBit) stowpak.SetSetArchiveFlag(true);
    if (o.keepArchiveBit) stowpak.SetSetArchiveFlag(false);
    stowpak.SetMaxSize(maxSize);
    stowpak.SetSaveFileID(o.listing);

    std::string archive = env.ExpandFileName(o.archive);
    std::vector<std::string> names;
    for (const auto& n : o.names) names.push_back(FromWorkingDirectory(env, n));

    // With --yes every volume goes to the same directory, so a volume that
    // took no data at all means no later one will either (the volume size
    // is too small, or the disk too full for the rest of the file):
    // answering OK again would only write empty volumes forever.
    OperationFeedback feedback(stowpak, o.quiet, o.yes, [&stowpak](std::uint16_t) { return stowpak.DoneBytes(); });

    bool completed = stowpak.Backup(names, archive);
    double seconds = feedback.Progress().Elapsed();
    feedback.Progress().Clear();
    const auto volumes = static_cast<std::uint16_t>(1 + feedback.Accepted());
    if (!completed) {
        if (feedback.Stalled()) {
            ReportError("volume " + std::to_string(volumes) + " received no data: " + stowpak.CurrentFile() +
                        " does not fit (volume size too small, or too little free space); the archive is incomplete");
        } else {
            ReportError("backup cancelled; the archive is incomplete");
        }
        return kExitFailure;
    }
    if (!o.quiet) {
        std::int64_t written = ArchiveBytes(env, archive, volumes);
        std::int64_t read = stowpak.DoneBytes();
        char ratio[32] = "";
        if (read > 0) std::snprintf(ratio, sizeof ratio, " (%.1f%%)", 100.0 * static_cast<double>(written) / static_cast<double>(read));
        std::cout << archive << ": " << stowpak.FileCount() << (stowpak.FileCount() == 1 ? " name" : " names")
                  << " selected, " << FormatSize(read) << " stored in " << FormatSize(written) << ratio << ", "
                  << volumes << (volumes == 1 ? " volume, " : " volumes, ") << FormatRate(read, seconds) << '\n';
    }
    return kExitOk;
}

const CommandRegistration kBackup(20, [](CLI::App& app) {
    auto o = std::make_shared<BackupOptions>();
    auto* cmd = app.add_subcommand("backup", "Back up files into an archive");
    cmd->footer(
        "Names and patterns (* and ?, quoted so the shell leaves them alone) are taken from the current\n"
        "directory; each matching file is stored under its full path. A pattern matches the entries of one\n"
        "directory and does not descend into subdirectories.\n"
        "Volumes after the first are named like the archive with the extension .002, .003, ...\n"
        "Exit status: 0 when the archive was completed, 1 when it failed or was cancelled, 2 for usage errors.");
    cmd->add_option("ARCHIVE", o->archive, "The archive to create (its first volume), e.g. week.bck")->required();
    cmd->add_option("NAME_OR_PATTERN", o->names, "Files to store, by name or pattern")->required();
    cmd->add_option("--title", o->title, "Title written into the archive");
    cmd->add_flag("--incremental", o->incremental,
                  "Store only files changed since their last backup (clears their archive bit, unless --keep-archive-bit)");
    auto* clear = cmd->add_flag("--clear-archive-bit", o->clearArchiveBit,
                                "Mark each file stored whole as backed up, so a later --incremental skips it until it changes");
    auto* keep = cmd->add_flag("--keep-archive-bit", o->keepArchiveBit, "Do not mark stored files as backed up");
    clear->excludes(keep);
    cmd->add_option("--volume-size", o->volumeSize,
                    "Largest volume in bytes (K, M, G: binary; KB, MB, GB: decimal); 0, the default, for no limit");
    cmd->add_flag("--listing", o->listing, "Write a listing file FILEnnn.ID beside each volume");
    cmd->add_flag("--yes,-y", o->yes, "Answer OK when the next volume is needed (volumes go to the same directory)");
    cmd->add_flag("--quiet,-q", o->quiet, "No progress display and no line of totals");
    cmd->callback([o] { SetExitStatus(Guarded([&] { return RunBackup(*o); })); });
});

}  // namespace
}  // namespace stowpak::cli
