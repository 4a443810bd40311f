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
//
//   bench/bench_backup_corpus.sh                      # builds the tree once
//   build/bench/bench_restore [--corpus DIR] [--out DIR] [--runs N]
//
// DIR defaults to $STOWPAK_BACKUP_CORPUS, else /tmp/stowpak-backup-corpus;
// archives and extracted trees go to --out (default
// /tmp/stowpak-bench-restore) and are removed afterwards. MB is 10^6 bytes.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/backup.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Result {
    double seconds = 0;  // wall time of the fastest run
    double cpu = 0;      // user + system time of that run
    long peakKiB = 0;
    bool ok = true;
};

// One child process, timed from spawn to exit.
Result RunChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Result r;
    const auto start = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        r.ok = false;
        return r;
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.peakKiB = ru.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

void KeepFastest(Result& best, const Result& run) {
    if (best.seconds == 0 || run.seconds < best.seconds) {
        best.seconds = run.seconds;
        best.cpu = run.cpu;
    }
    best.peakKiB = std::max(best.peakKiB, run.peakKiB);
    best.ok = best.ok && run.ok;
}

// Files and bytes of a tree, to check an extraction against the corpus.
std::pair<std::int64_t, std::int64_t> Count(const std::string& root) {
    std::int64_t files = 0, bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        ++files;
        bytes += static_cast<std::int64_t>(e.file_size());
    }
    return {files, bytes};
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

int Fail(const std::string& what) {
    std::fprintf(stderr, "bench_restore: %s\n", what.c_str());
    return 1;
}

// The children: a backup of every directory of the corpus, and a restore
// with the stored paths below the target.
int ChildBackup(const std::string& corpus, const std::string& archive) {
    std::vector<std::string> patterns = {corpus + "/*"};
    for (const auto& e : fs::recursive_directory_iterator(corpus))
        if (e.is_directory()) patterns.push_back(e.path().string() + "/*");
    stowpak::TStowpak s;
    s.OnNeedDisk = [](stowpak::TObject*, std::uint16_t, bool& cont) { cont = false; };
    try {
        return s.Backup(patterns, archive) ? 0 : Fail("the backup was not completed");
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

int ChildRestore(const std::string& archive, const std::string& target) {
    stowpak::TStowpak s;
    s.SetRestoreFullPath(true);
    try {
        s.Restore(archive, target);
        return 0;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

void Row(const char* name, const Result& r, std::int64_t bytes, const Result& reference) {
    std::printf("%-30s %9.1f %9.2f %9.2f %10.1f %8.2f%s\n", name, static_cast<double>(bytes) / 1e6 / r.seconds,
                r.seconds, r.cpu, static_cast<double>(r.peakKiB) / 1024.0, reference.seconds / r.seconds,
                r.ok ? "" : "   (FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child-backup") == 0) return ChildBackup(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--child-restore") == 0) return ChildRestore(argv[2], argv[3]);

    const char* envCorpus = std::getenv("STOWPAK_BACKUP_CORPUS");
    std::string corpus = envCorpus ? envCorpus : "/tmp/stowpak-backup-corpus";
    std::string out = "/tmp/stowpak-bench-restore";
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--corpus") corpus = argv[i + 1];
        else if (opt == "--out") out = argv[i + 1];
        else if (opt == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    corpus = fs::absolute(corpus).lexically_normal().string();
    while (corpus.size() > 1 && corpus.back() == '/') corpus.pop_back();
    if (!fs::is_directory(corpus)) return Fail("no corpus at " + corpus + "; build it with bench/bench_backup_corpus.sh");
    fs::create_directories(out);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto [files, bytes] = Count(corpus);

    // The archives, untimed.
    const std::string archive = out + "/tree.bck", lz4 = out + "/tree.tar.lz4", gz = out + "/tree.tar.gz";
    if (!RunChild({self, "--child-backup", corpus, archive}).ok) return Fail("the stowpak backup failed");
    if (!RunChild({"/bin/sh", "-c", "tar -cf - -C " + Quote(corpus) + " . | lz4 -1 -q > " + Quote(lz4)}).ok ||
        !RunChild({"/bin/sh", "-c", "tar -cf - -C " + Quote(corpus) + " . | gzip -1 > " + Quote(gz)}).ok)
        return Fail("tar with lz4 or gzip failed (are they installed?)");

    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("corpus %s: %lld files, %.1f MB; archives: stowpak %.1f MB, tar.lz4 %.1f MB, tar.gz %.1f MB\n",
                corpus.c_str(), static_cast<long long>(files), static_cast<double>(bytes) / 1e6,
                static_cast<double>(fs::file_size(archive)) / 1e6, static_cast<double>(fs::file_size(lz4)) / 1e6,
                static_cast<double>(fs::file_size(gz)) / 1e6);
    std::printf("load average %.2f on %ld cores\n", load[0], sysconf(_SC_NPROCESSORS_ONLN));

    const std::string target = out + "/extracted";
    struct Tool {
        const char* name;
        std::vector<std::string> args;
        std::string root;  // where the corpus lands below the target
        Result best;
    };
    std::vector<Tool> tools = {
        {"stowpak restore", {self, "--child-restore", archive, target}, target + corpus, {}},
        {"lz4 -d | tar -x", {"/bin/sh", "-c", "lz4 -d -c " + Quote(lz4) + " | tar -xf - -C " + Quote(target)}, target, {}},
        {"gzip -d | tar -x", {"/bin/sh", "-c", "gzip -d -c " + Quote(gz) + " | tar -xf - -C " + Quote(target)}, target, {}},
    };
    for (int r = 0; r < runs; ++r) {
        for (Tool& t : tools) {
            fs::remove_all(target);
            fs::create_directories(target);
            sync();  // the previous tool's dirty pages are not this one's to write
            Result run = RunChild(t.args);
            if (run.ok && Count(t.root) != std::make_pair(files, bytes)) {
                std::fprintf(stderr, "bench_restore: %s did not give back the whole tree\n", t.name);
                run.ok = false;
            }
            KeepFastest(t.best, run);
        }
    }
    fs::remove_all(target);

    // Reading and decoding alone, in this process.
    Result decode;
    const auto start = Clock::now();
    timespec cpuStart{}, cpuEnd{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
    try {
        stowpak::ScanArchive(*stowpak::Env::Default(), archive, stowpak::ScanDepth::Decode, nullptr);
    } catch (const std::exception&) {
        decode.ok = false;
    }
    decode.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
    decode.cpu = static_cast<double>(cpuEnd.tv_sec - cpuStart.tv_sec) +
                 static_cast<double>(cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e9;
    rusage self_ru{};
    getrusage(RUSAGE_SELF, &self_ru);
    decode.peakKiB = self_ru.ru_maxrss;

    std::printf("\nfastest of %d runs; MB/s of extracted bytes; \"x stowpak\" is the tool's speed over stowpak's\n\n",
                runs);
    std::printf("%-30s %9s %9s %9s %10s %8s\n", "", "MB/s", "seconds", "CPU s", "peak MiB", "x stowpak");
    for (const Tool& t : tools) Row(t.name, t.best, bytes, tools[0].best);
    Row("stowpak read + decode only", decode, bytes, tools[0].best);
    std::printf("\nstowpak restore / lz4 -d|tar -x speed: %.2f   stowpak restore / gzip -d|tar -x speed: %.2f\n",
                tools[1].best.seconds / tools[0].best.seconds, tools[2].best.seconds / tools[0].best.seconds);

    for (const auto& f : {archive, lz4, gz}) fs::remove(f);
    bool ok = decode.ok;
    for (const Tool& t : tools) ok = ok && t.best.ok;
    return ok ? 0 : 1;
}
