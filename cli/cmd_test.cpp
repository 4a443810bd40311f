// stowpak test ARCHIVE
#include <iostream>

#include "archive/archive_reader.h"
#include "cli/command.h"
#include "cli/common.h"

namespace stowpak::cli {
namespace {

int RunTest(const std::string& archive) {
    Env& env = *Env::Default();
    if (!ArchiveFound(env, archive)) return kExitFailure;
    ScanTotals totals = ScanArchive(env, archive, ScanDepth::Decode, nullptr);
    std::cout << "OK: " << totals.Entries << (totals.Entries == 1 ? " file, " : " files, ") << totals.Bytes
              << " bytes, " << totals.Volumes << (totals.Volumes == 1 ? " volume" : " volumes") << '\n';
    return kExitOk;
}

const CommandRegistration kTest(50, [](CLI::App& app) {
    auto archive = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand("test", "Check that an archive reads and decodes to its end");
    cmd->footer(
        "Reads every volume (looked for beside the first) and decodes every block without writing anything.\n"
        "Prints \"OK\" with the totals, or the first damage with its volume, offset and record.\n"
        "Exit status: 0 when the archive is whole, 1 when it is damaged or incomplete.");
    cmd->add_option("ARCHIVE", *archive, "The archive (its first volume)")->required();
    cmd->callback([archive] { SetExitStatus(Guarded([&] { return RunTest(*archive); })); });
});

}  // namespace
}  // namespace stowpak::cli
