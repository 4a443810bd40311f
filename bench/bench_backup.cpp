// Backup throughput on a tree of files, beside `tar | lz4 -1` and
// `tar | gzip -1` measured in the same run, with the parts a backup is made
// of measured alone: reading the tree (from the page cache) and the codec
// compressing the same bytes in memory.
//
// Each tool runs as its own process, so that its peak resident memory
// (getrusage through wait4) is its own; each is run --runs times,
// interleaved, and the fastest run counts. A second stowpak backup over a
// tenth of the tree shows whether memory grows with the number of files.
//
//   bench/bench_backup_corpus.sh                      # builds the tree once
//   build/bench/bench_backup [--corpus DIR] [--out DIR] [--runs N]
//
// DIR defaults to $STOWPAK_BACKUP_CORPUS, else /tmp/stowpak-backup-corpus;
// the archives go to --out (default /tmp/stowpak-bench-out) and are removed
// afterwards. MB is 10^6 bytes.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/backup.h"
#include "compression/lzrw1kh.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// CPU time of the calling thread: on a shared machine it says what the work
// cost, where wall time also says how busy the neighbours were.
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Tree {
    std::vector<std::string> patterns;  // "DIR/*" for the root and every directory below it
    std::vector<std::string> files;
    std::int64_t bytes = 0;
};

Tree Scan(const std::string& root) {
    Tree t;
    t.patterns.push_back(root + "/*");
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_directory()) {
            t.patterns.push_back(e.path().string() + "/*");
        } else if (e.is_regular_file()) {
            t.files.push_back(e.path().string());
            t.bytes += static_cast<std::int64_t>(e.file_size());
        }
    }
    std::sort(t.patterns.begin(), t.patterns.end());
    return t;
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path);
    for (const auto& l : lines) out << l << '\n';
}

std::int64_t FileSize(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// Reads every file whole through a 32773-byte buffer, calling chunk for each
// piece; returns the bytes read.
template <typename F>
std::int64_t ReadChunks(const std::vector<std::string>& files, F&& chunk) {
    std::vector<std::uint8_t> buf(stowpak::kBufferSize);
    std::int64_t total = 0;
    for (const auto& f : files) {
        std::FILE* in = std::fopen(f.c_str(), "rb");
        if (!in) continue;
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, stowpak::kMaxChunk, in)) > 0) {
            chunk(buf.data(), n);
            total += static_cast<std::int64_t>(n);
        }
        std::fclose(in);
    }
    return total;
}

struct Measure {
    double seconds = 0;      // wall time of the fastest run
    double cpuSeconds = 0;   // user + system time of that run
    long peakKiB = 0;        // largest peak resident size over the runs
    std::int64_t outputBytes = 0;
    bool ok = true;
};

// Runs argv as a child process; returns its wall time, CPU time and peak
// memory (wait4 reports the largest of the child and the children it
// waited for, so a shell's pipeline is covered).
Measure Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Measure m;
    auto start = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        m.ok = false;
        return m;
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    m.seconds = Seconds(start);
    m.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    m.peakKiB = ru.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

void Keep(Measure& best, const Measure& run) {
    if (!run.ok) best.ok = false;
    if (best.seconds == 0 || run.seconds < best.seconds) {
        best.seconds = run.seconds;
        best.cpuSeconds = run.cpuSeconds;
    }
    best.peakKiB = std::max(best.peakKiB, run.peakKiB);
    best.outputBytes = run.outputBytes;
}

// The child side: one backup of the patterns listed in a file.
int ChildBackup(const std::string& archive, const std::string& listFile) {
    std::vector<std::string> patterns;
    std::ifstream in(listFile);
    for (std::string line; std::getline(in, line);) patterns.push_back(line);
    stowpak::TStowpak s;
    s.SetBackupTitle("bench");
    s.OnNeedDisk = [](stowpak::TObject*, std::uint16_t, bool& cont) { cont = false; };
    try {
        return s.Backup(patterns, archive) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_backup: %s\n", e.what());
        return 1;
    }
}

void Row(const char* name, const Measure& m, std::int64_t inputBytes) {
    double mbps = static_cast<double>(inputBytes) / 1e6 / m.seconds;
    std::printf("%-28s %9.1f %9.2f %9.2f", name, mbps, m.seconds, m.cpuSeconds);
    if (m.outputBytes > 0) {
        std::printf(" %11.1f %8.1f%%", static_cast<double>(m.outputBytes) / 1e6,
                    100.0 * static_cast<double>(m.outputBytes) / static_cast<double>(inputBytes));
    } else {
        std::printf(" %11s %9s", "-", "-");
    }
    if (m.peakKiB > 0) std::printf(" %10.1f", static_cast<double>(m.peakKiB) / 1024.0);
    std::printf("%s\n", m.ok ? "" : "   (FAILED)");
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child-backup") == 0) return ChildBackup(argv[2], argv[3]);

    const char* envCorpus = std::getenv("STOWPAK_BACKUP_CORPUS");
    std::string corpus = envCorpus ? envCorpus : "/tmp/stowpak-backup-corpus";
    std::string out = "/tmp/stowpak-bench-out";
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--corpus") corpus = argv[i + 1];
        else if (opt == "--out") out = argv[i + 1];
        else if (opt == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    corpus = fs::absolute(corpus).lexically_normal().string();
    while (corpus.size() > 1 && corpus.back() == '/') corpus.pop_back();
    if (!fs::is_directory(corpus)) {
        std::fprintf(stderr, "bench_backup: no corpus at %s; build it with bench/bench_backup_corpus.sh\n", corpus.c_str());
        return 1;
    }
    fs::create_directories(out);
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    Tree tree = Scan(corpus);
    std::vector<std::string> tenth(tree.patterns.begin(), tree.patterns.begin() + (tree.patterns.size() + 9) / 10);
    WriteLines(out + "/all.txt", tree.patterns);
    WriteLines(out + "/tenth.txt", tenth);
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("corpus %s: %zu files in %zu directories, %.1f MB; load average %.2f on %ld cores\n", corpus.c_str(),
                tree.files.size(), tree.patterns.size(), static_cast<double>(tree.bytes) / 1e6, load[0],
                sysconf(_SC_NPROCESSORS_ONLN));

    // Warm the page cache, then time a plain read and the codec alone. The
    // codec's row is its CPU time (wall time would add whatever the
    // neighbours took of the processor between two blocks).
    ReadChunks(tree.files, [](const std::uint8_t*, std::size_t) {});
    Measure read;
    auto start = Clock::now();
    double cpuStart = ThreadCpuSeconds();
    std::int64_t readBytes = ReadChunks(tree.files, [](const std::uint8_t*, std::size_t) {});
    read.seconds = Seconds(start);
    read.cpuSeconds = ThreadCpuSeconds() - cpuStart;
    Measure codec;
    std::vector<std::uint8_t> block(stowpak::kBufferSize);
    double codecSeconds = 0;
    ReadChunks(tree.files, [&](const std::uint8_t* data, std::size_t n) {
        double t = ThreadCpuSeconds();
        codec.outputBytes += 4 + stowpak::CompressBlock(data, block.data(), static_cast<std::uint16_t>(n));
        codecSeconds += ThreadCpuSeconds() - t;
    });
    codec.seconds = codec.cpuSeconds = codecSeconds;
    // Writing as many bytes as the codec produced, in chunk-sized pieces.
    Measure write;
    {
        const std::string scratch = out + "/write.tmp";
        std::FILE* f = std::fopen(scratch.c_str(), "wb");
        start = Clock::now();
        cpuStart = ThreadCpuSeconds();
        for (std::int64_t left = codec.outputBytes; f && left > 0; left -= stowpak::kMaxChunk)
            std::fwrite(block.data(), 1, static_cast<std::size_t>(std::min<std::int64_t>(left, stowpak::kMaxChunk)), f);
        if (f) std::fclose(f);
        write.seconds = Seconds(start);
        write.cpuSeconds = ThreadCpuSeconds() - cpuStart;
        fs::remove(scratch);
    }

    const std::string archive = out + "/tree.bck";
    const std::string lz4 = out + "/tree.tar.lz4", gz = out + "/tree.tar.gz";
    Measure ours, ourTenth, withLz4, withGzip;
    for (int r = 0; r < runs; ++r) {
        Measure m = Spawn({self, "--child-backup", archive, out + "/all.txt"});
        m.outputBytes = FileSize(archive);
        Keep(ours, m);
        m = Spawn({"/bin/sh", "-c", "tar -cf - -C " + Quote(corpus) + " . | lz4 -1 -q > " + Quote(lz4)});
        m.outputBytes = FileSize(lz4);
        Keep(withLz4, m);
        m = Spawn({"/bin/sh", "-c", "tar -cf - -C " + Quote(corpus) + " . | gzip -1 > " + Quote(gz)});
        m.outputBytes = FileSize(gz);
        Keep(withGzip, m);
    }
    Keep(ourTenth, Spawn({self, "--child-backup", out + "/tenth.bck", out + "/tenth.txt"}));

    std::printf("\nfastest of %d runs; MB/s of corpus bytes; output as MB and as a share of the input\n\n", runs);
    std::printf("%-28s %9s %9s %9s %11s %9s %10s\n", "", "MB/s", "seconds", "CPU s", "output MB", "ratio", "peak MiB");
    Row("stowpak backup", ours, tree.bytes);
    Row("tar -cf - | lz4 -1", withLz4, tree.bytes);
    Row("tar -cf - | gzip -1", withGzip, tree.bytes);
    Row("codec alone (in memory)", codec, tree.bytes);
    Row("reading the tree (cached)", read, readBytes);
    Row("writing the codec's output", write, codec.outputBytes);
    std::printf("\nstowpak / lz4 -1 speed: %.2f   stowpak / gzip -1 speed: %.2f\n", withLz4.seconds / ours.seconds,
                withGzip.seconds / ours.seconds);
    std::printf("stowpak backup CPU time / (read + codec + write) CPU time: %.2f\n",
                ours.cpuSeconds / (read.cpuSeconds + codec.cpuSeconds + write.cpuSeconds));
    std::printf("peak memory: whole tree %.1f MiB, a tenth of its directories (%zu) %.1f MiB\n",
                static_cast<double>(ours.peakKiB) / 1024.0, tenth.size(), static_cast<double>(ourTenth.peakKiB) / 1024.0);

    for (const auto& f : {archive, lz4, gz, out + "/tenth.bck", out + "/all.txt", out + "/tenth.txt"}) fs::remove(f);
    return ours.ok && withLz4.ok && withGzip.ok ? 0 : 1;
}
