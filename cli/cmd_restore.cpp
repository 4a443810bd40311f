// stowpak restore ARCHIVE [--to DIR] [--full-path] [--mode MODE] [--yes] [--quiet]
#include <iostream>
#include <map>

#include "archive/backup.h"
#include "archive/format.h"
#include "cli/command.h"
#include "cli/common.h"
#include "cli/progress.h"

namespace stowpak::cli {
namespace {

const std::map<std::string, TRestoreMode> kModes = {
    {"all", rmAll},           {"no-overwrite", rmNoOverwrite},      {"newer", rmNewer},
    {"existing", rmExisting}, {"existing-newer", rmExistingNewer},
};

struct RestoreOptions {
    std::string archive;
    std::string to;
    bool fullPath = false;
    std::string mode = "all";
    bool yes = false;
    bool quiet = false;
};

int RunRestore(const RestoreOptions& o) {
    TStowpak stowpak;
    if (!ArchiveFound(stowpak.env(), o.archive)) return kExitFailure;
    stowpak.SetRestoreMode(kModes.at(o.mode));
    stowpak.SetRestoreFullPath(o.fullPath);

    // The component asks again for as long as the volume is missing and
    // the answer is OK. With --yes nobody can put it in place, so a second
    // request for the same volume means it is not beside the first.
    OperationFeedback feedback(stowpak, o.quiet, o.yes, [](std::uint16_t volume) { return volume; });

    std::int32_t count = stowpak.Restore(o.archive, o.to);
    feedback.Progress().Clear();
    const std::string restored = std::to_string(count) + (count == 1 ? " file restored" : " files restored");
    if (feedback.Stalled()) {
        const std::uint16_t volume = feedback.LastVolume();
        ReportError("volume " + std::to_string(volume) + " (" + NextVolumeName(o.archive, volume) +
                    ") is not there; the restore stopped after " + restored);
        return kExitFailure;
    }
    if (!stowpak.ContinueFlag()) {
        ReportError("restore cancelled after " + restored);
        return kExitFailure;
    }
    if (!o.quiet) std::cout << restored << '\n';
    return kExitOk;
}

const CommandRegistration kRestore(30, [](CLI::App& app) {
    auto o = std::make_shared<RestoreOptions>();
    auto* cmd = app.add_subcommand("restore", "Restore the files of an archive");
    cmd->footer(
        "Without --to every file goes back to the full name stored in the archive. With --to DIR it goes\n"
        "into DIR under its file name, or, with --full-path, under its stored path below DIR; an entry whose\n"
        "stored name would lead out of DIR through \"..\" is not restored.\n"
        "Modes: all (default) writes every file; no-overwrite only files that do not exist; newer files that\n"
        "do not exist or are older than the stored copy; existing only files that exist; existing-newer\n"
        "existing files older than the stored copy.\n"
        "Exit status: 0 when the restore ran to the end, 1 when it failed or was cancelled, 2 for usage errors.");
    cmd->add_option("ARCHIVE", o->archive, "The archive (its first volume)")->required();
    cmd->add_option("--to", o->to, "Directory to restore into (default: the stored names)");
    cmd->add_flag("--full-path", o->fullPath, "Keep each file's stored directories below --to");
    cmd->add_option("--mode", o->mode, "Which files to write: all, no-overwrite, newer, existing, existing-newer")
        ->check(CLI::IsMember([] {
            std::vector<std::string> names;
            for (const auto& [name, mode] : kModes) names.push_back(name);
            return names;
        }()));
    cmd->add_flag("--yes,-y", o->yes, "Answer OK when the next volume is needed (volumes lie beside the first)");
    cmd->add_flag("--quiet,-q", o->quiet, "No progress display and no count");
    cmd->callback([o] { SetExitStatus(Guarded([&] { return RunRestore(*o); })); });
});

}  // namespace
}  // namespace stowpak::cli
