// stowpak test ARCHIVE
#include <iostream>
#include <optional>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/checksums.h"
#include "cli/command.h"
#include "cli/common.h"
#include "stowpak/exception.h"

namespace stowpak::cli {
namespace {

std::string Volumes(std::uint32_t first, std::uint32_t last) {
    return first == last ? "volume " + std::to_string(first)
                         : "volumes " + std::to_string(first) + "-" + std::to_string(last);
}

int RunTest(const std::string& archive) {
    Env& env = *Env::Default();
    if (!ArchiveFound(env, archive)) return kExitFailure;

    // The checksum file, when there is one, is read before the archive: a
    // file that cannot be read must not pass for one that is not there.
    const std::string sumsName = ChecksumFileName(archive);
    std::optional<std::vector<ChecksumLine>> sums;
    if (env.FileExists(sumsName)) {
        try {
            sums = ReadChecksumFile(env, sumsName);
        } catch (const std::exception& e) {
            ReportError(DescribeWithCauses(e));
            return kExitFailure;
        }
    }

    ContentHash hash;
    std::size_t index = 0;
    std::int64_t differing = 0;
    bool foreign = false;  // the sums are not this archive's: not compared further
    auto onData = [&](const std::uint8_t* data, std::size_t count) { hash.Update(data, count); };
    auto onEntry = [&](const ScannedEntry& e) {
        const std::size_t line = index++;
        if (sums && !foreign) {
            if (line >= sums->size() || (*sums)[line].Name != ChecksumName(e.Name)) {
                ReportError(sumsName + " does not belong to this archive: " +
                            (line < sums->size() ? "line " + std::to_string(line + 1) + " names " + (*sums)[line].Name
                                                 : "it has no line") +
                            " where entry " + std::to_string(line + 1) + " is " + e.Name);
                foreign = true;
            } else if (hash.Hex() != (*sums)[line].Hex) {
                ReportError(e.Name + " (" + Volumes(e.Volume, e.LastVolume) +
                            "): the stored data differs from its checksum");
                ++differing;
            }
        }
        hash.Reset();
    };
    ScanObserver observer;
    observer.End = onEntry;
    if (sums) observer.Data = onData;
    ScanTotals totals;
    try {
        totals = ScanArchive(env, archive, ScanDepth::Decode, observer);
    } catch (const ELocatedDamage& damage) {
        if (!damage.CutShort()) throw;
        return ReportCutShort(damage.Message(), kSalvageLastEntry);
    }
    if (sums && !foreign && index < sums->size()) {
        ReportError(sumsName + " does not belong to this archive: it has " + std::to_string(sums->size()) +
                    " lines for " + std::to_string(index) + " entries");
        foreign = true;
    }
    if (foreign) return kExitFailure;
    if (differing > 0) {
        ReportError(std::to_string(differing) + " of " + std::to_string(index) + (index == 1 ? " file " : " files ") +
                    (differing == 1 ? "differs" : "differ") + " from " + sumsName);
        return kExitFailure;
    }
    std::cout << "OK: " << totals.Entries << (totals.Entries == 1 ? " file, " : " files, ") << totals.Bytes
              << " bytes, " << totals.Volumes << (totals.Volumes == 1 ? " volume" : " volumes");
    if (sums) {
        std::cout << "; every file matches " << EscapeName(sumsName) << '\n';
    } else {
        std::cout << "; structure and decoding checked only (no " << EscapeName(sumsName) << ")\n";
    }
    return kExitOk;
}

const CommandRegistration kTest(50, [](CLI::App& app) {
    auto archive = std::make_shared<std::string>();
    auto* cmd = AddCommand(
        app, "test", "Check that every record and every block of an archive reads and decodes",
        "Reads every volume (looked for beside the first) from the header to the end marker and decodes\n"
        "every block, writing nothing. Prints \"OK\" with the totals, or the first damage with its volume,\n"
        "offset and record. It finds records that do not fit together, blocks that do not decode, and\n"
        "volumes that are missing or cut short. The format itself has no checksums: where the checksum\n"
        "file ARCHIVE.xxh128 that backup writes lies beside the archive, every file's decoded data is\n"
        "also checked against it, and each file that differs is named with its volume (exit status 2);\n"
        "without it, bytes changed inside stored data that still decode are not found.");
    cmd->add_option("ARCHIVE", *archive, "The archive (its first volume)")->required();
    cmd->callback([archive] { SetExitStatus(Guarded([&] { return RunTest(*archive); })); });
});

}  // namespace
}  // namespace stowpak::cli
