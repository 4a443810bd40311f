// Restore throughput on the backup benchmark's tree, beside `lz4 -d | tar -x`
// and `gzip -d | tar -x` extracting the same tree in the same run.
//
// The three archives are made first, untimed, as bench_backup makes them:
// stowpak's own backup, `tar | lz4 -1` and `tar | gzip -1`. Then each
// extraction runs as its own process into an emptied directory, --runs
// times, interleaved; the fastest run counts, and its CPU time and peak
// resident memory (wait4) are shown beside it. A last row reads and decodes
// the stowpak archive without writing anything (what `stowpak test` does),
// which tells the cost of decoding apart from the cost of writing files.
// The stowpak restore runs with as many threads as the machine has cores
// (STOWPAK_BENCH_THREADS to choose) and with one, each without and with
// the check of every file against the checksum file beside the archive
// (what `stowpak restore` does unless told --no-check).
//
//   bench/bench_backup_corpus.sh                      # builds the tree once
//   build/bench/bench_restore [--corpus DIR] [--out DIR] [--runs N]
//
// DIR defaults to $STOWPAK_BACKUP_CORPUS, else /tmp/stowpak-backup-corpus;
// archives and extracted trees go to --out (default
// /tmp/stowpak-bench-restore) and are removed afterwards. MB is 10^6 bytes.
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
#include "stowpak/backup.h"
#include "bench/bench_util.h"

namespace {

namespace fs = std::filesystem;
using namespace stowpak::bench;

constexpr const char* kProgram = "bench_restore";

// Files and bytes of a tree, to check an extraction against the corpus.
std::pair<std::int64_t, std::int64_t> Count(const std::string& root) {
    Tree t = Scan(root, false);
    return {t.fileCount, t.bytes};
}

// The children: a backup of every directory of the corpus with its
// checksum file, and a restore with the stored paths below the target.
int ChildBackup(const std::string& corpus, const std::string& archive) {
    return BackupChild(kProgram, Scan(corpus).patterns, archive, 1, true);
}

int ChildRestore(const std::string& archive, const std::string& target, const char* threads, bool check) {
    stowpak::TStowpak s;
    s.SetRestoreFullPath(true);
    s.SetThreads(static_cast<unsigned>(std::atoi(threads)));
    s.SetCheckSums(check);
    bool refused = false;
    s.OnRefusedFile = [&refused](const std::string&, bool) { refused = true; };
    try {
        s.Restore(archive, target);
        return refused ? Fail(kProgram, "a file differs from its checksum") : 0;
    } catch (const std::exception& e) {
        return Fail(kProgram, e.what());
    }
}

void Row(const char* name, const Measure& r, std::int64_t bytes, const Measure& reference) {
    std::printf("%-32s %9.1f %9.2f %9.2f %10.1f %8.2f%s\n", name, static_cast<double>(bytes) / 1e6 / r.seconds,
                r.seconds, r.cpuSeconds, static_cast<double>(r.peakKiB) / 1024.0, reference.seconds / r.seconds,
                r.ok ? "" : "   (FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child-backup") == 0) return ChildBackup(argv[2], argv[3]);
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "--child-restore") == 0)
        return ChildRestore(argv[2], argv[3], argv[4], argc == 6 && std::strcmp(argv[5], "--check") == 0);

    Options opt;
    if (!SetUp(argc, argv, kProgram, "/tmp/stowpak-bench-restore", opt)) return 1;
    const std::string& corpus = opt.corpus;
    const std::string& out = opt.out;
    const std::string& self = opt.self;
    const int runs = opt.runs;
    const auto [files, bytes] = Count(corpus);

    // The archives, untimed.
    const std::string archive = out + "/tree.bck", lz4 = out + "/tree.tar.lz4", gz = out + "/tree.tar.gz";
    if (!Spawn({self, "--child-backup", corpus, archive}).ok) return Fail(kProgram, "the stowpak backup failed");
    if (!Spawn({"/bin/sh", "-c", "tar -cf - -C " + Quote(corpus) + " . | lz4 -1 -q > " + Quote(lz4)}).ok ||
        !Spawn({"/bin/sh", "-c", "tar -cf - -C " + Quote(corpus) + " . | gzip -1 > " + Quote(gz)}).ok)
        return Fail(kProgram, "tar with lz4 or gzip failed (are they installed?)");

    std::printf("corpus %s: %lld files, %.1f MB; archives: stowpak %.1f MB, tar.lz4 %.1f MB, tar.gz %.1f MB\n",
                corpus.c_str(), static_cast<long long>(files), static_cast<double>(bytes) / 1e6,
                static_cast<double>(FileSize(archive)) / 1e6, static_cast<double>(FileSize(lz4)) / 1e6,
                static_cast<double>(FileSize(gz)) / 1e6);
    std::printf("%s\n", LoadLine().c_str());

    const std::string target = out + "/extracted";
    struct Tool {
        const char* name;
        std::vector<std::string> args;
        std::string root;  // where the corpus lands below the target
        Measure best;
    };
    const unsigned threads = ThreadsToTime();
    const std::string threadsRow = "stowpak restore, " + std::to_string(threads) + " thr.";
    const std::string checkedRow = threadsRow + ", checked";
    // Row numbers, for the summary.
    enum { kThreads, kThreadsChecked, kOne, kOneChecked, kLz4, kGzip };
    std::vector<Tool> tools = {
        {threadsRow.c_str(), {self, "--child-restore", archive, target, std::to_string(threads)}, target + corpus, {}},
        {checkedRow.c_str(),
         {self, "--child-restore", archive, target, std::to_string(threads), "--check"},
         target + corpus,
         {}},
        {"stowpak restore, 1 thread", {self, "--child-restore", archive, target, "1"}, target + corpus, {}},
        {"stowpak restore, 1 thr., checked", {self, "--child-restore", archive, target, "1", "--check"}, target + corpus, {}},
        {"lz4 -d | tar -x", {"/bin/sh", "-c", "lz4 -d -c " + Quote(lz4) + " | tar -xf - -C " + Quote(target)}, target, {}},
        {"gzip -d | tar -x", {"/bin/sh", "-c", "gzip -d -c " + Quote(gz) + " | tar -xf - -C " + Quote(target)}, target, {}},
    };
    for (int r = 0; r < runs; ++r) {
        for (Tool& t : tools) {
            fs::remove_all(target);
            fs::create_directories(target);
            sync();  // the previous tool's dirty pages are not this one's to write
            Measure run = Spawn(t.args);
            if (run.ok && Count(t.root) != std::make_pair(files, bytes)) {
                Fail(kProgram, std::string(t.name) + " did not give back the whole tree");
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

    std::printf("\nfastest of %d runs; MB/s of extracted bytes; \"x stowpak\" is the tool's speed over stowpak's\n\n",
                runs);
    std::printf("%-32s %9s %9s %9s %10s %8s\n", "", "MB/s", "seconds", "CPU s", "peak MiB", "x stowpak");
    for (const Tool& t : tools) Row(t.name, t.best, bytes, tools[0].best);
    Row("stowpak read + decode only", decode, bytes, tools[0].best);
    auto over = [&](int peer, int row) { return tools[peer].best.seconds / tools[row].best.seconds; };
    std::printf("\nstowpak restore / lz4 -d|tar -x speed: %.2f with %u threads, %.2f with 1; checked: %.2f and %.2f\n"
                "stowpak restore / gzip -d|tar -x speed: %.2f; checked: %.2f\n",
                over(kLz4, kThreads), threads, over(kLz4, kOne), over(kLz4, kThreadsChecked), over(kLz4, kOneChecked),
                over(kGzip, kThreads), over(kGzip, kThreadsChecked));

    for (const auto& f : {archive, archive + ".xxh128", lz4, gz}) fs::remove(f);
    bool ok = decode.ok;
    for (const Tool& t : tools) ok = ok && t.best.ok;
    return ok ? 0 : 1;
}
