// Restore throughput on the backup benchmark's trees, beside `lz4 -d | tar -x`
// (also followed by `sync`, the durability stowpak gives), `zstd -d | tar -x`
// and `gzip -d | tar -x` extracting the same tree in the same run.
//
// For each tree the archives are made first, untimed: the stowpak command's
// own backup (with its checksum file), `tar | lz4 -1`, `tar | zstd -1 -T0`
// and `tar | gzip -1`. Then each extraction runs as its own process into an
// emptied directory, --runs times, interleaved; the fastest run counts, and
// its CPU time and peak resident memory (wait4) are shown beside it. The
// stowpak rows run the command a user runs: `stowpak restore ARCHIVE --to
// DIR` as it is by default (as many threads as cores, every file checked
// against the checksum file, synced before it takes its name), with
// --no-check, and with --threads 1. A last row reads and decodes the
// stowpak archive without writing anything (what `stowpak test` does), which
// tells the cost of decoding apart from the cost of writing files.
//
//   bench/bench_backup_corpus.sh                      # builds the trees once
//   build/bench/bench_restore [--corpus DIR ...] [--out DIR] [--runs N]
//
// The trees default to those the script builds; archives and extracted
// trees go to --out (default /tmp/stowpak-bench-restore) and are removed
// afterwards. MB is 10^6 bytes.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_reader.h"
#include "bench/bench_util.h"
#include "stowpak/backup.h"

namespace {

namespace fs = std::filesystem;
using namespace stowpak::bench;

constexpr const char* kProgram = "bench_restore";

// Files and bytes of a tree, to check an extraction against the corpus.
std::pair<std::int64_t, std::int64_t> Count(const std::string& root) {
    Tree t = Scan(root, false);
    return {t.fileCount, t.bytes};
}

// The child: a backup of every directory of the corpus with its checksum
// file, as the benchmark's own archive (untimed).
int ChildBackup(const std::string& corpus, const std::string& archive) {
    return BackupChild(kProgram, Scan(corpus).patterns, archive, 1, true);
}

void Row(const char* name, const Measure& r, std::int64_t bytes, const Measure& reference) {
    std::printf("%-32s %9.1f %9.2f %9.2f %10.1f %8.2f%s\n", name, static_cast<double>(bytes) / 1e6 / r.seconds,
                r.seconds, r.cpuSeconds, static_cast<double>(r.peakKiB) / 1024.0, reference.seconds / r.seconds,
                r.ok ? "" : "   (FAILED)");
}

struct Tool {
    std::string name;
    std::vector<std::string> args;
    std::string root;  // where the corpus lands below the target
    Measure best;
};

// Every extraction of one corpus, interleaved, and the table of them.
bool RestoreCorpus(const Options& opt, const std::string& corpus) {
    const std::string& out = opt.out;
    const auto [files, bytes] = Count(corpus);

    // The archives, untimed.
    const std::string archive = out + "/tree.bck", lz4 = out + "/tree.tar.lz4", zst = out + "/tree.tar.zst",
                      gz = out + "/tree.tar.gz";
    if (!Spawn({opt.self, "--child-backup", corpus, archive}).ok)
        return Fail(kProgram, "the stowpak backup failed") == 0;
    const std::string tar = "tar -cf - -C " + Quote(corpus) + " . | ";
    if (!Spawn({"/bin/sh", "-c", tar + "lz4 -1 -q > " + Quote(lz4)}).ok ||
        !Spawn({"/bin/sh", "-c", tar + "zstd -1 -T0 -q > " + Quote(zst)}).ok ||
        !Spawn({"/bin/sh", "-c", tar + "gzip -1 > " + Quote(gz)}).ok)
        return Fail(kProgram, "tar with lz4, zstd or gzip failed (are they installed?)") == 0;

    std::printf(
        "\ncorpus %s: %lld files, %.1f MB; archives: stowpak %.1f MB, tar.lz4 %.1f MB, tar.zst %.1f MB, "
        "tar.gz %.1f MB\n",
        corpus.c_str(), static_cast<long long>(files), static_cast<double>(bytes) / 1e6,
        static_cast<double>(FileSize(archive)) / 1e6, static_cast<double>(FileSize(lz4)) / 1e6,
        static_cast<double>(FileSize(zst)) / 1e6, static_cast<double>(FileSize(gz)) / 1e6);
    std::printf("%s at the start\n", LoadLine().c_str());

    const std::string target = out + "/extracted";
    const std::string restore = Quote(opt.cli) + " restore " + Quote(archive) + " --to " + Quote(target);
    auto untar = [&](const std::string& decode, const std::string& archiveFile, const std::string& then) {
        return std::vector<std::string>{"/bin/sh", "-c",
                                        decode + " " + Quote(archiveFile) + " | tar -xf - -C " + Quote(target) + then};
    };
    // Row numbers, for the summary.
    enum { kDefault, kNoCheck, kOne, kLz4, kLz4Sync, kZstd, kGzip };
    std::vector<Tool> tools = {
        {"stowpak restore (default)", {opt.cli, "restore", archive, "--to", target}, target + corpus, {}},
        {"  --no-check", {opt.cli, "restore", archive, "--to", target, "--no-check"}, target + corpus, {}},
        {"  --threads 1", {opt.cli, "restore", archive, "--to", target, "--threads", "1"}, target + corpus, {}},
        {"lz4 -d | tar -x", untar("lz4 -d -c -q", lz4, ""), target, {}},
        {"lz4 -d | tar -x && sync", untar("lz4 -d -c -q", lz4, " && sync -f " + Quote(target)), target, {}},
        {"zstd -d -T0 | tar -x", untar("zstd -d -c -q -T0", zst, ""), target, {}},
        {"gzip -d | tar -x", untar("gzip -d -c", gz, ""), target, {}},
    };
    for (int r = 0; r < opt.runs; ++r) {
        for (Tool& t : tools) {
            fs::remove_all(target);
            fs::create_directories(target);
            sync();  // the previous tool's dirty pages are not this one's to write
            Measure run = Spawn(t.args);
            if (run.ok && Count(t.root) != std::make_pair(files, bytes)) {
                Fail(kProgram, t.name + " did not give back the whole tree");
                run.ok = false;
            }
            KeepFastest(t.best, run);
        }
    }
    fs::remove_all(target);

    // Reading and decoding alone, in this process.
    Measure decode;
    const auto start = Clock::now();
    const double cpuStart = ProcessCpuSeconds();
    try {
        stowpak::ScanArchive(*stowpak::Env::Default(), archive, stowpak::ScanDepth::Decode, nullptr);
    } catch (const std::exception&) {
        decode.ok = false;
    }
    decode.seconds = Seconds(start);
    decode.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    rusage self_ru{};
    getrusage(RUSAGE_SELF, &self_ru);
    decode.peakKiB = self_ru.ru_maxrss;

    std::printf(
        "fastest of %d runs; MB/s of extracted bytes; \"x stowpak\" is the tool's speed over the default "
        "stowpak restore's; %s at the end\n\n",
        opt.runs, LoadLine().c_str());
    std::printf("%-32s %9s %9s %9s %10s %8s\n", "", "MB/s", "seconds", "CPU s", "peak MiB", "x stowpak");
    for (const Tool& t : tools) Row(t.name.c_str(), t.best, bytes, tools[0].best);
    Row("stowpak read + decode only", decode, bytes, tools[0].best);
    auto over = [&](int peer, int row) { return tools[peer].best.seconds / tools[row].best.seconds; };
    std::printf(
        "\nstowpak restore (default) / lz4 -d|tar -x speed: %.2f; / the same && sync: %.2f; "
        "--no-check: %.2f and %.2f\n",
        over(kLz4, kDefault), over(kLz4Sync, kDefault), over(kLz4, kNoCheck), over(kLz4Sync, kNoCheck));
    std::printf(
        "stowpak restore (default) / zstd -d|tar -x speed: %.2f; / gzip -d|tar -x: %.2f; "
        "1 thread / lz4 -d|tar -x: %.2f\n",
        over(kZstd, kDefault), over(kGzip, kDefault), over(kLz4, kOne));

    for (const auto& f : {archive, archive + ".xxh128", lz4, zst, gz}) fs::remove(f);
    bool ok = decode.ok;
    for (const Tool& t : tools) ok = ok && t.best.ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child-backup") == 0) return ChildBackup(argv[2], argv[3]);
    Options opt;
    if (!SetUp(argc, argv, kProgram, "/tmp/stowpak-bench-restore", opt)) return 1;
    bool ok = true;
    for (const std::string& corpus : opt.corpora) ok = RestoreCorpus(opt, corpus) && ok;
    return ok ? 0 : 1;
}
