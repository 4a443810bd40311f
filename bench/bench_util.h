// What the whole-process benchmarks (bench_backup, bench_restore) have in
// common: their command line, the corpus tree, running a tool as a child
// process with its times and peak memory, and keeping the fastest of
// several runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace stowpak::bench {

using Clock = std::chrono::steady_clock;

// Wall time since from.
double Seconds(Clock::time_point from);
// CPU time of the calling thread or of the whole process: on a shared
// machine it says what the work cost, where wall time also says how busy
// the neighbours were.
double ThreadCpuSeconds();
double ProcessCpuSeconds();

// --corpus DIR (again for each further tree), --out DIR, --runs N. The
// corpora default to $STOWPAK_BACKUP_CORPUS, else
// /tmp/stowpak-backup-corpus, and the tree beside it with "-include"
// added when there is one (bench/bench_backup_corpus.sh builds both); each
// is made absolute without a trailing slash, so that tar and stowpak see
// the same names.
struct Options {
    std::vector<std::string> corpora;
    std::string out;
    int runs = 3;
    std::string self;  // this executable, to run its child modes
    std::string cli;   // the stowpak command built beside it
};

// Reads the command line, checks that each corpus is a directory and
// creates the output directory. On a missing corpus or command it says so
// on standard error, with the program's name, and returns false.
bool SetUp(int argc, char** argv, const char* program, const std::string& defaultOut, Options& options);

// "program: what" on standard error; returns 1, the exit status.
int Fail(const char* program, const std::string& what);

struct Tree {
    std::vector<std::string> patterns;  // "DIR/*" for the root and every directory below it, sorted
    std::vector<std::string> files;     // the regular files' names
    std::int64_t fileCount = 0;
    std::int64_t bytes = 0;
};

// Walks a tree. Without names only fileCount and bytes are filled in: the
// check of an extracted tree then holds no list of names that would raise
// the benchmark process's own peak memory.
Tree Scan(const std::string& root, bool withNames = true);

// Size of a file; 0 when it is not there.
std::int64_t FileSize(const std::string& path);

// A shell word: the name in single quotes.
std::string Quote(const std::string& s);

// "load average 0.52 on 2 cores", to read the timings by.
std::string LoadLine();

struct Measure {
    double seconds = 0;     // wall time of the fastest run
    double cpuSeconds = 0;  // user + system time of that run
    long peakKiB = 0;       // largest peak resident size over the runs
    std::int64_t outputBytes = 0;
    bool ok = true;
};

// Runs args (args[0] a path, not looked up on PATH) as a child process and
// waits for it: its wall time, CPU time and peak memory. wait4 reports the
// largest of the child and the children it waited for, so a shell's
// pipeline is covered. Its standard output goes to /dev/null. ok is false when it could not start or did not exit
// with 0.
Measure Spawn(const std::vector<std::string>& args);

// Folds one run into the best so far: the fastest wall time with its CPU
// time, the largest peak memory, the last output size; one failed run fails
// the whole.
void KeepFastest(Measure& best, const Measure& run);

// The child side of a stowpak backup: one archive of the patterns, as both
// benchmarks make it (no next volume: the archive is one file), with that
// many threads reading and compressing; with sums, the checksum file
// beside it as the tool writes it (the tool's default). Returns the exit
// status.
int BackupChild(const char* program, const std::vector<std::string>& patterns, const std::string& archive,
                unsigned threads = 1, bool sums = false);

// The threads of the first stowpak row: STOWPAK_BENCH_THREADS, else the
// machine's cores.
unsigned ThreadsToTime();

}  // namespace stowpak::bench
