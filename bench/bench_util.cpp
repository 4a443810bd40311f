/*
 * Settles the options of the backup and restore benchmarks, lists their corpora, and runs and
 * measures the tools they compare. SetUp has to come first, because callers build their commands
 * from the paths it fills in. Spawn then runs one command and returns its time, CPU use and peak
 * memory, and KeepFastest folds each such result into the best of that tool. BackupChild is the
 * other end: it does a backup inside a process that a benchmark started from its own executable.
 */
#include "bench/bench_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <thread>

#include "archive/checksums.h"
#include "stowpak/backup.h"

// POSIX leaves this declaration to the program. Spawn hands it on so that children inherit the
// environment, PATH included.
extern char** environ;

namespace stowpak::bench {

namespace fs = std::filesystem;

namespace {

double CpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double ThreadCpuSeconds() { return CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

double ProcessCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }

bool SetUp(int argc, char** argv, const char* program, const std::string& defaultOut, Options& o) {
    o.out = defaultOut;
    // Options are read in pairs of flag and value: a last flag without a value is not looked at,
    // and an unknown flag is skipped along with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--corpus")
            o.corpora.push_back(argv[i + 1]);
        else if (opt == "--out")
            o.out = argv[i + 1];
        else if (opt == "--runs")
            o.runs = std::max(1, std::atoi(argv[i + 1]));
    }
    if (o.corpora.empty()) {
        const char* envCorpus = std::getenv("STOWPAK_BACKUP_CORPUS");
        const std::string first = envCorpus ? envCorpus : "/tmp/stowpak-backup-corpus";
        o.corpora.push_back(first);
        if (fs::is_directory(first + "-include")) o.corpora.push_back(first + "-include");
    }
    for (std::string& corpus : o.corpora) {
        // The restore benchmark appends this path to its target directory, so it has to be
        // absolute. Normalizing keeps a trailing slash, which the loop below strips: "/data/tree/"
        // becomes "/data/tree", while "/" stays.
        corpus = fs::absolute(corpus).lexically_normal().string();
        while (corpus.size() > 1 && corpus.back() == '/') corpus.pop_back();
        if (!fs::is_directory(corpus)) {
            Fail(program, "no corpus at " + corpus + "; build it with bench/bench_backup_corpus.sh");
            return false;
        }
    }
    fs::create_directories(o.out);
    o.self = fs::read_symlink("/proc/self/exe").string();
    // Two levels up and across: build/bench/bench_backup leads to build/cli/stowpak.
    o.cli = (fs::path(o.self).parent_path().parent_path() / "cli" / "stowpak").string();
    if (!fs::exists(o.cli)) {
        Fail(program, "no stowpak command at " + o.cli + "; build the target stowpak_cli");
        return false;
    }
    return true;
}

int Fail(const char* program, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program, what.c_str());
    return 1;
}

// Gives one pattern per directory, the root included. Without names only the count and the bytes
// are filled in, which is all that checking an extraction takes.
Tree Scan(const std::string& root, bool withNames) {
    Tree t;
    if (withNames) t.patterns.push_back(root + "/*");
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_directory()) {
            if (withNames) t.patterns.push_back(e.path().string() + "/*");
        } else if (e.is_regular_file()) {
            if (withNames) t.files.push_back(e.path().string());
            ++t.fileCount;
            t.bytes += static_cast<std::int64_t>(e.file_size());
        }
    }
    // Directory iteration has no defined order; sorting makes the patterns, and any leading part a
    // caller takes of them, the same on every run.
    std::sort(t.patterns.begin(), t.patterns.end());
    return t;
}

std::int64_t FileSize(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // A missing file counts as 0 bytes, which the backup table prints as a dash.
    return ec ? 0 : static_cast<std::int64_t>(size);
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string LoadLine() {
    double load[1] = {0};
    getloadavg(load, 1);
    char line[64];
    std::snprintf(line, sizeof line, "load average %.2f on %ld cores", load[0], sysconf(_SC_NPROCESSORS_ONLN));
    return line;
}

Measure Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Measure m;
    const auto start = Clock::now();
    pid_t pid;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // There is no PATH search here, so args[0] must be a path, such as /bin/sh. Standard output
    // was redirected to /dev/null above; standard error still shows.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m.ok = false;
        return m;
    }
    int status = 0;
    rusage ru{};
    // For a shell pipeline the CPU times add up over the processes the shell waited for, while
    // ru_maxrss is the largest single process, not the sum.
    wait4(pid, &status, 0, &ru);
    m.seconds = Seconds(start);
    m.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    m.peakKiB = ru.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// Zero seconds marks a best that has no run yet. Time and CPU come from the same run, but the peak
// is the highest of all runs and one failure sticks: 2.0 s with 50 MiB, then 1.8 s with 48 MiB,
// leaves 1.8 s and 50 MiB.
void KeepFastest(Measure& best, const Measure& run) {
    if (best.seconds == 0 || run.seconds < best.seconds) {
        best.seconds = run.seconds;
        best.cpuSeconds = run.cpuSeconds;
    }
    best.peakKiB = std::max(best.peakKiB, run.peakKiB);
    best.outputBytes = run.outputBytes;
    best.ok = best.ok && run.ok;
}

int BackupChild(const char* program, const std::vector<std::string>& patterns, const std::string& archive,
                unsigned threads, bool sums) {
    TStowpak s;
    s.SetBackupTitle("bench");
    s.SetThreads(threads);
    // Nobody is there to change disks, so the request is answered with no.
    s.OnNeedDisk = [](TObject*, std::uint16_t, bool& cont) { cont = false; };
    std::unique_ptr<ChecksumWriter> writer;
    try {
        if (sums) {
            writer = std::make_unique<ChecksumWriter>(*Env::Default(), archive);
            s.OnStoringFile = [&writer](const std::string& name) { writer->BeginFile(name); };
            s.OnStoringChunk = [&writer](const std::uint8_t* data, std::size_t count) { writer->Add(data, count); };
        }
        if (!s.Backup(patterns, archive)) return Fail(program, "the backup was not completed");
        // Reached only after a completed backup; one that fails or throws leaves the checksums
        // uncommitted.
        if (writer) writer->Commit();
        return 0;
    } catch (const std::exception& e) {
        return Fail(program, e.what());
    }
}

unsigned ThreadsToTime() {
    if (const char* t = std::getenv("STOWPAK_BENCH_THREADS"); t && std::atoi(t) > 0)
        return static_cast<unsigned>(std::atoi(t));
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace stowpak::bench
