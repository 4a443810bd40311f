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
    auto* cmd = AddCommand(
        app, "test", "Check that every record and every block of an archive reads and decodes",
        "Reads every volume (looked for beside the first) from the header to the end marker and decodes\n"
        "every block, writing nothing. Prints \"OK\" with the totals, or the first damage with its volume,\n"
        "offset and record. It finds records that do not fit together, blocks that do not decode, and\n"
        "volumes that are missing or cut short; the format has no checksums, so bytes changed inside stored\n"
        "data that still decode are not found.");
    cmd->add_option("ARCHIVE", *archive, "The archive (its first volume)")->required();
    cmd->callback([archive] { SetExitStatus(Guarded([&] { return RunTest(*archive); })); });
});

}  // namespace
}  // namespace stowpak::cli
