// stowpak test ARCHIVE [--json]
#include <iostream>
#include <optional>

#include "archive/archive_reader.h"
#include "archive/checksums.h"
#include "cli/command.h"
#include "cli/common.h"
#include "cli/json_lines.h"
#include "stowpak/exception.h"

namespace stowpak::cli {
namespace {

// An entry that starts and ends in volume 3 gives "volume 3"; one that runs on into the next gives
// "volumes 3-4".
std::string Volumes(std::uint32_t first, std::uint32_t last) {
    return first == last ? "volume " + std::to_string(first)
                         : "volumes " + std::to_string(first) + "-" + std::to_string(last);
}

// Drives one decoding scan of the archive and feeds each entry's data to the checksum comparison
// through the observer. A differing entry is counted and the scan goes on, so one run names every
// such file. Damage in the archive itself ends the scan with an exception: a cut-short archive is
// answered here, other damage leaves for Guarded() in the command's callback.
int RunTest(const std::string& archive, bool json) {
    Env& env = *Env::Default();
    if (!ArchiveFound(env, archive)) return kExitFailure;

    // The checksum file, when there is one, is opened before the archive
    // is read: a file that cannot be read must not pass for one that is
    // not there.
    bool foreign = false;  // the sums are not this archive's: not compared further
    std::optional<ArchiveChecksums> sums;
    try {
        // The callback holds a reference to foreign, which is therefore declared before sums and
        // outlives it. It reports the reason itself, so later code only has to look at the flag.
        sums.emplace(env, archive, [&foreign](const std::string& why) {
            ReportError(why);
            foreign = true;
        });
    } catch (const std::exception& e) {
        ReportError(DescribeWithCauses(e));
        return kExitFailure;
    }
    const std::string sumsName = sums->FileName();

    std::int64_t index = 0;
    std::int64_t differing = 0;
    ScanObserver observer;
    // The three handlers follow one entry through the scan: its name selects the sum, its data is
    // added piece by piece, and the verdict is asked for at its end. They capture locals by
    // reference and so are valid only within this call.
    observer.Begin = [&](const ScannedEntry& e) { sums->BeginEntry(e.Name); };
    observer.Data = [&](const std::uint8_t* data, std::size_t count) { sums->Add(data, count); };
    observer.End = [&](const ScannedEntry& e) {
        ++index;
        // Asked once the entry's last data has been added, and kept because both the JSON line and
        // the message below depend on it.
        const bool matches = sums->Matches();
        if (json) {
            Json line{{"type", "entry"}};
            SetName(line, "name", e.Name);
            line["size"] = e.Size;
            line["volume"] = e.Volume;
            line["last_volume"] = e.LastVolume;
            // The test for "none" comes first, so that an entry with no usable sum is never shown
            // as "matches".
            line["checksum"] = foreign || !sums->Found() ? "none" : matches ? "matches" : "differs";
            PrintJsonLine(line);
        }
        // Under --json a differing file is told twice: as "differs" in its JSON line and as a
        // message on standard error.
        if (matches) return;
        ReportError(e.Name + " (" + Volumes(e.Volume, e.LastVolume) + "): the stored data differs from its checksum");
        ++differing;
    };
    ScanTotals totals;
    try {
        totals = ScanArchive(env, archive, ScanDepth::Decode, observer);
    } catch (const ELocatedDamage& damage) {
        // Only an archive that ends too early gets the salvage advice; rethrowing leaves other
        // damage to the general error report. Either way no summary or "OK" line is printed.
        if (damage.Kind() != FailureKind::CutShort) throw;
        return ReportCutShort(damage.Message(), kSalvageLastEntry);
    }
    // Reached only when the scan came to its end, since a cut-short archive has returned above.
    sums->EndOfArchive();
    // With sums of another archive the entry lines stand without a summary, and the exit status
    // below tells of the failure.
    if (json && !foreign) {
        // "ok" speaks of differing sums only: without a checksum file it is true with "differing"
        // 0, and "checksum_file_found" tells the two cases apart.
        Json summary{{"type", "summary"},     {"ok", differing == 0},      {"files", totals.Entries},
                     {"bytes", totals.Bytes}, {"volumes", totals.Volumes}, {"differing", differing}};
        SetName(summary, "checksum_file", sumsName);
        summary["checksum_file_found"] = sums->Found();
        PrintJsonLine(summary);
        std::fflush(stdout);
    }
    // Fails even though every block decoded; the reason was already reported by the callback given
    // to sums.
    if (foreign) return kExitFailure;
    if (differing > 0) {
        // The noun follows the number of entries and the verb the number that differ: "1 of 3
        // files differs", "2 of 3 files differ".
        ReportError(std::to_string(differing) + " of " + std::to_string(index) + (index == 1 ? " file " : " files ") +
                    (differing == 1 ? "differs" : "differ") + " from " + sumsName);
        return kExitFailure;
    }
    if (json) return kExitOk;
    std::cout << "OK: " << totals.Entries << (totals.Entries == 1 ? " file, " : " files, ") << totals.Bytes
              << " bytes, " << totals.Volumes << (totals.Volumes == 1 ? " volume" : " volumes");
    if (sums->Found()) {
        std::cout << "; every file matches " << EscapeName(sumsName) << '\n';
    } else {
        std::cout << "; structure and decoding checked only (no " << EscapeName(sumsName) << ")\n";
    }
    return kExitOk;
}

// The setup function returns before the command line is parsed, so the option values live in
// shared pointers. The options write through them, and the callback's copies keep them alive until
// it runs.
const CommandRegistration kTest(50, [](CLI::App& app) {
    auto archive = std::make_shared<std::string>();
    auto* cmd =
        AddCommand(app, "test", "Check that every record and every block of an archive reads and decodes",
                   "Reads every volume (looked for beside the first) from the header to the end marker and decodes\n"
                   "every block, writing nothing. Prints \"OK\" with the totals, or the first damage with its volume,\n"
                   "offset and record. It finds records that do not fit together, blocks that do not decode, and\n"
                   "volumes that are missing or cut short. The format itself has no checksums: where the checksum\n"
                   "file ARCHIVE.xxh128 that backup writes lies beside the archive, every file's decoded data is\n"
                   "also checked against it, and each file that differs is named with its volume (exit status 2);\n"
                   "without it, bytes changed inside stored data that still decode are not found.\n"
                   "--json prints a JSON object a line for each file, then one of totals (docs/json.md).");
    cmd->add_option("ARCHIVE", *archive, "The archive (its first volume)")->required();
    auto json = std::make_shared<bool>(false);
    cmd->add_flag("--json", *json, "A JSON object a line: each file and its checksum, then the totals");
    cmd->callback([archive, json] { SetExitStatus(Guarded([&] { return RunTest(*archive, *json); })); });
});

}  // namespace
}  // namespace stowpak::cli
