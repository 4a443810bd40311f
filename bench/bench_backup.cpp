// Backup throughput on a tree of files, beside `tar | lz4 -1` and
// `tar | gzip -1` measured in the same run, with the parts a backup is made
// of measured alone: reading the tree (from the page cache) and the codec
// compressing the same bytes in memory. stowpak runs with as many threads
// reading and compressing ahead as the machine has cores, and with one;
// each also with the checksum file the tool writes by default, beside the
// same backup without it (--no-sums).
//
// Each tool runs as its own process, so that its peak resident memory
// (getrusage through wait4) is its own; each is run --runs times,
// interleaved, and the fastest run counts. A second stowpak backup over a
// tenth of the tree shows whether memory grows with the number of files.
//
//   bench/bench_backup_corpus.sh                      # builds the tree once
//   build/bench/bench_backup [--corpus DIR] [--out DIR] [--runs N]
//
// STOWPAK_BENCH_THREADS sets the threads of the first stowpak row.
//
// DIR defaults to $STOWPAK_BACKUP_CORPUS, else /tmp/stowpak-backup-corpus;
// the archives go to --out (default /tmp/stowpak-bench-out) and are removed
// afterwards. MB is 10^6 bytes.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "stowpak/lzrw1kh.h"

namespace {

namespace fs = std::filesystem;
using namespace stowpak::bench;

void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path);
    for (const auto& l : lines) out << l << '\n';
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

// The child side: one backup of the patterns listed in a file.
int ChildBackup(const std::string& archive, const std::string& listFile, const char* threads, bool sums) {
    std::vector<std::string> patterns;
    std::ifstream in(listFile);
    for (std::string line; std::getline(in, line);) patterns.push_back(line);
    return BackupChild("bench_backup", patterns, archive, static_cast<unsigned>(std::atoi(threads)), sums);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--child-backup") == 0)
        return ChildBackup(argv[2], argv[3], argv[4], std::strcmp(argv[5], "sums") == 0);

    Options opt;
    if (!SetUp(argc, argv, "bench_backup", "/tmp/stowpak-bench-out", opt)) return 1;
    const std::string& corpus = opt.corpus;
    const std::string& out = opt.out;
    const std::string& self = opt.self;
    const int runs = opt.runs;

    Tree tree = Scan(corpus);
    std::vector<std::string> tenth(tree.patterns.begin(), tree.patterns.begin() + (tree.patterns.size() + 9) / 10);
    WriteLines(out + "/all.txt", tree.patterns);
    WriteLines(out + "/tenth.txt", tenth);
    std::printf("corpus %s: %zu files in %zu directories, %.1f MB; %s\n", corpus.c_str(), tree.files.size(),
                tree.patterns.size(), static_cast<double>(tree.bytes) / 1e6, LoadLine().c_str());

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
    const unsigned threads = ThreadsToTime();
    const std::string threadsArg = std::to_string(threads);
    Measure ours, ourOne, oursSums, ourOneSums, ourTenth, withLz4, withGzip;
    for (int r = 0; r < runs; ++r) {
        Measure m = Spawn({self, "--child-backup", archive, out + "/all.txt", threadsArg, "no-sums"});
        m.outputBytes = FileSize(archive);
        KeepFastest(ours, m);
        m = Spawn({self, "--child-backup", archive, out + "/all.txt", threadsArg, "sums"});
        m.outputBytes = FileSize(archive);
        KeepFastest(oursSums, m);
        m = Spawn({self, "--child-backup", archive, out + "/all.txt", "1", "no-sums"});
        m.outputBytes = FileSize(archive);
        KeepFastest(ourOne, m);
        m = Spawn({self, "--child-backup", archive, out + "/all.txt", "1", "sums"});
        m.outputBytes = FileSize(archive);
        KeepFastest(ourOneSums, m);
        m = Spawn({"/bin/sh", "-c", "tar -cf - -C " + Quote(corpus) + " . | lz4 -1 -q > " + Quote(lz4)});
        m.outputBytes = FileSize(lz4);
        KeepFastest(withLz4, m);
        m = Spawn({"/bin/sh", "-c", "tar -cf - -C " + Quote(corpus) + " . | gzip -1 > " + Quote(gz)});
        m.outputBytes = FileSize(gz);
        KeepFastest(withGzip, m);
    }
    KeepFastest(ourTenth, Spawn({self, "--child-backup", out + "/tenth.bck", out + "/tenth.txt", threadsArg, "no-sums"}));

    std::printf("\nfastest of %d runs; MB/s of corpus bytes; output as MB and as a share of the input\n\n", runs);
    std::printf("%-28s %9s %9s %9s %11s %9s %10s\n", "", "MB/s", "seconds", "CPU s", "output MB", "ratio", "peak MiB");
    const std::string oursName = "stowpak backup, " + threadsArg + " thr.";
    const std::string oursSumsName = "  the same with .xxh128";
    Row(oursName.c_str(), ours, tree.bytes);
    Row(oursSumsName.c_str(), oursSums, tree.bytes);
    Row("stowpak backup, 1 thread", ourOne, tree.bytes);
    Row(oursSumsName.c_str(), ourOneSums, tree.bytes);
    Row("tar -cf - | lz4 -1", withLz4, tree.bytes);
    Row("tar -cf - | gzip -1", withGzip, tree.bytes);
    Row("codec alone (in memory)", codec, tree.bytes);
    Row("reading the tree (cached)", read, readBytes);
    Row("writing the codec's output", write, codec.outputBytes);
    const double parts = read.cpuSeconds + codec.cpuSeconds + write.cpuSeconds;
    std::printf("\nstowpak / lz4 -1 speed: %.2f with %u threads, %.2f with 1   stowpak / gzip -1 speed: %.2f\n",
                withLz4.seconds / ours.seconds, threads, withLz4.seconds / ourOne.seconds, withGzip.seconds / ours.seconds);
    std::printf("stowpak backup CPU time / (read + codec + write) CPU time: %.2f with %u threads, %.2f with 1\n",
                ours.cpuSeconds / parts, threads, ourOne.cpuSeconds / parts);
    std::printf("checksum file (the tool's default; --no-sums leaves it out): %+.1f%% time with %u threads, %+.1f%% with 1\n",
                100.0 * (oursSums.seconds / ours.seconds - 1), threads, 100.0 * (ourOneSums.seconds / ourOne.seconds - 1));
    std::printf("peak memory: whole tree %.1f MiB, a tenth of its directories (%zu) %.1f MiB\n",
                static_cast<double>(ours.peakKiB) / 1024.0, tenth.size(), static_cast<double>(ourTenth.peakKiB) / 1024.0);

    for (const auto& f : {archive, archive + ".xxh128", lz4, gz, out + "/tenth.bck", out + "/all.txt", out + "/tenth.txt"}) fs::remove(f);
    return ours.ok && ourOne.ok && oursSums.ok && ourOneSums.ok && withLz4.ok && withGzip.ok ? 0 : 1;
}
