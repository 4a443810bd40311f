// stowpak title ARCHIVE
#include <iostream>

#include "cli/command.h"
#include "cli/common.h"
#include "stowpak/backup.h"

namespace stowpak::cli {
namespace {

struct TitleOptions {
    std::string archive;
};

const CommandRegistration kTitle(10, [](CLI::App& app) {
    // Shared with the callback, which runs after this setup function has returned.
    auto opts = std::make_shared<TitleOptions>();
    auto* cmd =
        AddCommand(app, "title", "Print the title of an archive",
                   "Control characters and backslashes in the title are escaped as in names (see list --help).");
    cmd->add_option("ARCHIVE", opts->archive, "The archive (its first volume)")->required();
    cmd->callback([opts] {
        SetExitStatus(Guarded([&] {
            TStowpak stowpak;
            // Passing true for titleOnly lets the title be printed even when the archive ends
            // before its first entry or its first record is damaged, as the header is all this
            // command needs.
            if (!ArchiveFound(stowpak.env(), opts->archive, true)) return kExitFailure;
            std::cout << EscapeName(stowpak.ReadArchiveTitle(opts->archive)) << '\n';
            return kExitOk;
        }));
    });
});

}  // namespace
}  // namespace stowpak::cli
