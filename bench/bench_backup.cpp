// Backup throughput on two file trees, beside `tar | lz4 -1` (also followed
// by `sync` of its output, the durability stowpak gives), `tar | zstd -1
// -T0` and `tar | gzip -1` measured in the same run; `stowpak compress`
// beside `lz4 -1` over the tree as one tar file (from the page cache into
// a file, no sync for either); with the parts a
// backup is made of measured alone: reading the tree (from the page cache)
// and the codec compressing the same bytes in memory. The first stowpak row
// runs the command a user runs (`stowpak backup ARCHIVE DIR`: as many
// threads as cores, the checksum file, the archive synced before it takes
// its name); the second the same backup through the library without the
// checksum file and without any sync.
//
// Each tool runs as its own process, so that its peak resident memory
// (getrusage through wait4) is its own; each is run --runs times,
// interleaved, and the fastest run counts. A second stowpak backup over a
// tenth of the tree shows whether memory grows with the number of files.
//
//   bench/bench_backup_corpus.sh                      # builds the trees once
//   build/bench/bench_backup [--corpus DIR ...] [--out DIR] [--runs N]
//
// STOWPAK_BENCH_THREADS sets the threads of the second stowpak row.
//
// The trees default to those the script builds; the archives go to --out
// (default /tmp/stowpak-bench-out) and are removed afterwards. MB is 10^6
// bytes.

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

// Every backup of one corpus, interleaved, and the table of them.
bool BackupCorpus(const Options& opt, const std::string& corpus) {
    const std::string& out = opt.out;
    const std::string& self = opt.self;
    const int runs = opt.runs;

    Tree tree = Scan(corpus);
    std::vector<std::string> tenth(tree.patterns.begin(), tree.patterns.begin() + (tree.patterns.size() + 9) / 10);
    WriteLines(out + "/all.txt", tree.patterns);
    WriteLines(out + "/tenth.txt", tenth);
    std::printf("\ncorpus %s: %zu files in %zu directories, %.1f MB; %s at the start\n", corpus.c_str(),
                tree.files.size(), tree.patterns.size(), static_cast<double>(tree.bytes) / 1e6, LoadLine().c_str());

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

    const std::string archive = out + "/tree.bck";
    const std::string lz4 = out + "/tree.tar.lz4", zst = out + "/tree.tar.zst", gz = out + "/tree.tar.gz";
    const unsigned threads = ThreadsToTime();
    const std::string threadsArg = std::to_string(threads);
    const std::string tar = "tar -cf - -C " + Quote(corpus) + " . | ";
    // The tree as one stream, for the codec's command beside lz4's.
    const std::string tarFile = out + "/tree.tar", spk = out + "/tree.tar.spk", tarLz4 = out + "/tree.tar.lz4b";
    Spawn({"/bin/sh", "-c", "tar -cf " + Quote(tarFile) + " -C " + Quote(corpus) + " ."});
    struct Tool {
        std::string name;
        std::vector<std::string> args;
        std::string output;
        Measure best;
    };
    enum { kDefault, kBare, kLz4, kLz4Sync, kZstd, kGzip, kCompress, kLz4Stream };
    std::vector<Tool> tools = {
        {"stowpak backup (default)", {opt.cli, "backup", archive, corpus}, archive, {}},
        {"  no .xxh128, no syncs",
         {self, "--child-backup", archive, out + "/all.txt", threadsArg, "no-sums"},
         archive,
         {}},
        {"tar -cf - | lz4 -1", {"/bin/sh", "-c", tar + "lz4 -1 -q > " + Quote(lz4)}, lz4, {}},
        {"  the same && sync",
         {"/bin/sh", "-c", tar + "lz4 -1 -q > " + Quote(lz4) + " && sync " + Quote(lz4)},
         lz4,
         {}},
        {"tar -cf - | zstd -1 -T0", {"/bin/sh", "-c", tar + "zstd -1 -T0 -q > " + Quote(zst)}, zst, {}},
        {"tar -cf - | gzip -1", {"/bin/sh", "-c", tar + "gzip -1 > " + Quote(gz)}, gz, {}},
        {"stowpak compress < tar",
         {"/bin/sh", "-c",
          Quote(opt.cli) + " compress --threads " + threadsArg + " < " + Quote(tarFile) + " > " + Quote(spk)},
         spk,
         {}},
        {"lz4 -1 < tar", {"/bin/sh", "-c", "lz4 -1 -q < " + Quote(tarFile) + " > " + Quote(tarLz4)}, tarLz4, {}},
    };
    for (int r = 0; r < runs; ++r) {
        for (Tool& t : tools) {
            Measure m = Spawn(t.args);
            m.outputBytes = FileSize(t.output);
            KeepFastest(t.best, m);
        }
    }
    Measure ourTenth;
    KeepFastest(ourTenth,
                Spawn({self, "--child-backup", out + "/tenth.bck", out + "/tenth.txt", threadsArg, "no-sums"}));

    std::printf("fastest of %d runs; MB/s of corpus bytes; output as MB and as a share of the input; %s at the end\n\n",
                runs, LoadLine().c_str());
    std::printf("%-28s %9s %9s %9s %11s %9s %10s\n", "", "MB/s", "seconds", "CPU s", "output MB", "ratio", "peak MiB");
    for (const Tool& t : tools) Row(t.name.c_str(), t.best, tree.bytes);
    Row("codec alone (in memory)", codec, tree.bytes);
    Row("reading the tree (cached)", read, readBytes);
    auto over = [&](int peer, int row) { return tools[peer].best.seconds / tools[row].best.seconds; };
    std::printf(
        "\nstowpak backup (default, %u threads) / tar|lz4 -1 speed: %.2f; / the same && sync: %.2f; "
        "/ tar|zstd -1 -T0: %.2f; / tar|gzip -1: %.2f\n",
        threads, over(kLz4, kDefault), over(kLz4Sync, kDefault), over(kZstd, kDefault), over(kGzip, kDefault));
    std::printf("without .xxh128 and syncs / tar|lz4 -1 speed: %.2f; / the same && sync: %.2f\n", over(kLz4, kBare),
                over(kLz4Sync, kBare));
    std::printf("stowpak compress (%u threads) / lz4 -1 speed, the tree as one tar: %.2f\n", threads,
                over(kLz4Stream, kCompress));
    std::printf("peak memory: whole tree %.1f MiB, a tenth of its directories (%zu) %.1f MiB\n",
                static_cast<double>(tools[kBare].best.peakKiB) / 1024.0, tenth.size(),
                static_cast<double>(ourTenth.peakKiB) / 1024.0);

    for (const auto& f : {archive, archive + ".xxh128", archive + ".files", lz4, zst, gz, tarFile, spk, tarLz4,
                          out + "/tenth.bck", out + "/all.txt", out + "/tenth.txt"})
        fs::remove(f);
    bool ok = ourTenth.ok;
    for (const Tool& t : tools) ok = ok && t.best.ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--child-backup") == 0)
        return ChildBackup(argv[2], argv[3], argv[4], std::strcmp(argv[5], "sums") == 0);

    Options opt;
    if (!SetUp(argc, argv, "bench_backup", "/tmp/stowpak-bench-out", opt)) return 1;
    bool ok = true;
    for (const std::string& corpus : opt.corpora) ok = BackupCorpus(opt, corpus) && ok;
    return ok ? 0 : 1;
}
