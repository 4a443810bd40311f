// Block codec throughput: one corpus cut into 32773-byte blocks, coded by our
// codec, LZ4 (default compressor, safe decoder), zlib at level 1, and copied
// by memcpy as the ceiling, all in the same run. Prints Google Benchmark's
// table and then a summary in MB/s (10^6 bytes of input per second) with
// each codec as a multiple of LZ4 and its compressed size.
//
// Corpus: bench/make_corpus.sh writes it; the path is taken from the
// environment variable STOWPAK_CORPUS, else /tmp/stowpak-corpus/corpus.bin.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "stowpak/lzrw1kh.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Room for the largest output of any codec on one block.
constexpr std::size_t kScratch = 2 * stowpak::kMaxChunk + 1024;

// One call shape for every codec, so that CompressAll, RunCompress and RunDecompress need a single
// loop and each codec pays the same indirect call per block.
struct Codec {
    const char* name;
    // Each returns the output length.
    std::size_t (*compress)(const std::uint8_t* src, std::size_t n, std::uint8_t* dst);
    // cap is the room the decoder may fill in dst. The LZ4 and zlib wrappers return 0 on failure,
    // which CompressAll sees as a wrong length because no block is empty.
    std::size_t (*decompress)(const std::uint8_t* src, std::size_t size, std::uint8_t* dst, std::size_t cap);
};

// The codec takes 16-bit lengths; n fits because Corpus::Length never gives more than kMaxChunk.
std::size_t OursCompress(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
    return stowpak::CompressBlock(src, dst, static_cast<std::uint16_t>(n));
}
std::size_t OursDecompress(const std::uint8_t* src, std::size_t size, std::uint8_t* dst, std::size_t cap) {
    return stowpak::DecompressBlock(src, dst, static_cast<std::uint16_t>(size), cap);
}

// The capacity passed on is kScratch whatever n is, so dst must have that much room, as the
// scratch buffers of the callers do.
std::size_t Lz4Compress(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
    return static_cast<std::size_t>(LZ4_compress_default(reinterpret_cast<const char*>(src),
                                                         reinterpret_cast<char*>(dst), static_cast<int>(n),
                                                         static_cast<int>(kScratch)));
}
std::size_t Lz4Decompress(const std::uint8_t* src, std::size_t size, std::uint8_t* dst, std::size_t cap) {
    const int r = LZ4_decompress_safe(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst),
                                      static_cast<int>(size), static_cast<int>(cap));
    // LZ4 reports bad input or too little room as a negative number, which would turn into a huge
    // length if it were cast straight to size_t.
    return r < 0 ? 0 : static_cast<std::size_t>(r);
}

// One deflate and one inflate state for the whole run, reset per block,
// so that zlib pays no allocation per block either.
struct ZStreams {
    // Zeroed because the init calls read the allocator fields of the struct: null there selects
    // zlib's own allocator.
    z_stream deflater{};
    z_stream inflater{};
    ZStreams() {
        if (deflateInit(&deflater, 1) != Z_OK || inflateInit(&inflater) != Z_OK) std::abort();
    }
    ~ZStreams() {
        deflateEnd(&deflater);
        inflateEnd(&inflater);
    }
};
// The streams are built on the first call, which comes from CompressAll, so their allocation falls
// outside the timed runs. All callers share them, so only one block may be in work at a time.
ZStreams& Z() {
    static ZStreams streams;
    return streams;
}

std::size_t ZlibCompress(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
    z_stream& z = Z().deflater;
    // The reset keeps the level and the allocated memory but clears total_out, which is why
    // total_out below is the size of this block alone.
    deflateReset(&z);
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = dst;
    z.avail_out = static_cast<uInt>(kScratch);
    // Z_FINISH asks for the whole stream in one call. Z_STREAM_END is the only answer that means
    // all of it was written; Z_OK would mean that the output room ran out.
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    return z.total_out;
}
std::size_t ZlibDecompress(const std::uint8_t* src, std::size_t size, std::uint8_t* dst, std::size_t cap) {
    z_stream& z = Z().inflater;
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = dst;
    z.avail_out = static_cast<uInt>(cap);
    // A damaged stream, or one that decodes to more than cap bytes, does not reach its end here
    // and counts as length 0.
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) return 0;
    return z.total_out;
}

// Stands in as a codec that saves nothing: its output is as long as its input, so its size/input
// column reads 1.000.
std::size_t MemcpyCopy(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
    std::memcpy(dst, src, n);
    return n;
}
// The capacity goes unnamed because size is what MemcpyCopy returned, and that is never more than
// one block.
std::size_t MemcpyBack(const std::uint8_t* src, std::size_t size, std::uint8_t* dst, std::size_t) {
    std::memcpy(dst, src, size);
    return size;
}

// The order here is the order of the summary rows, and main pairs entry k with compressed[k]. The
// names become benchmark names and map keys; PrintSummary looks up "lz4" literally as its
// baseline, so renaming that entry would turn both "x LZ4" columns into 0.00.
const Codec kCodecs[] = {
    {"lzrw1kh", OursCompress, OursDecompress},
    {"lz4", Lz4Compress, Lz4Decompress},
    {"zlib-1", ZlibCompress, ZlibDecompress},
    {"memcpy", MemcpyCopy, MemcpyBack},
};

struct Corpus {
    Bytes data;
    std::vector<std::size_t> starts;  // block i is data[starts[i], starts[i] + Length(i))

    // Every block is full except perhaps the last. If kMaxChunk were 100, a corpus of 250 bytes
    // would have starts 0, 100 and 200, and Length(2) would be min(100, 50) = 50. i must be below
    // starts.size(); the result is then at least 1.
    std::size_t Length(std::size_t i) const {
        return std::min<std::size_t>(stowpak::kMaxChunk, data.size() - starts[i]);
    }
};

Corpus LoadCorpus() {
    const char* env = std::getenv("STOWPAK_CORPUS");
    const std::string path = env != nullptr ? env : "/tmp/stowpak-corpus/corpus.bin";
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "bench_codec: cannot read the corpus %s (make it with bench/make_corpus.sh)\n",
                     path.c_str());
        std::exit(2);
    }
    Corpus corpus;
    // Stream buffer iterators copy the raw bytes; formatted reading with >> would skip whitespace.
    corpus.data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < corpus.data.size(); at += stowpak::kMaxChunk) corpus.starts.push_back(at);
    std::printf("corpus %s: %zu bytes, %zu blocks of up to %u bytes\n", path.c_str(), corpus.data.size(),
                corpus.starts.size(), unsigned{stowpak::kMaxChunk});
    return corpus;
}

// Every block of one codec, as compressed, for the decompression runs.
struct Compressed {
    Bytes data;
    // The blocks lie back to back in data with no header between them, so a decoder can only be
    // given its input through these two parallel lists. Sizes 40, 25 and 60 go with starts 0, 40
    // and 65.
    std::vector<std::size_t> starts, sizes;
};

// Runs untimed, before any benchmark, and doubles as the correctness check: the first block that
// does not come back ends the process, so no figures are printed for a codec that loses data.
Compressed CompressAll(const Corpus& corpus, const Codec& codec) {
    Compressed out;
    Bytes scratch(kScratch), check(kScratch);
    for (std::size_t i = 0; i < corpus.starts.size(); ++i) {
        const std::uint8_t* block = corpus.data.data() + corpus.starts[i];
        const std::size_t n = corpus.Length(i);
        const std::size_t size = codec.compress(block, n, scratch.data());
        // The figures mean nothing unless every block comes back.
        if (codec.decompress(scratch.data(), size, check.data(), stowpak::kBufferSize) != n ||
            std::memcmp(check.data(), block, n) != 0) {
            std::fprintf(stderr, "bench_codec: %s does not round-trip block %zu\n", codec.name, i);
            std::exit(1);
        }
        // Taken before the append, while the size of data is still the offset at which this block
        // will begin.
        out.starts.push_back(out.data.size());
        out.sizes.push_back(size);
        out.data.insert(out.data.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(size));
    }
    return out;
}

// One iteration is a pass over the whole corpus, so the time shown per iteration is for all
// blocks, not for one.
void RunCompress(benchmark::State& state, const Corpus* corpus, const Codec* codec) {
    Bytes scratch(kScratch);
    for (auto _ : state) {
        for (std::size_t i = 0; i < corpus->starts.size(); ++i) {
            const std::size_t size =
                codec->compress(corpus->data.data() + corpus->starts[i], corpus->Length(i), scratch.data());
            // Without this and ClobberMemory below, the compiler would be free to drop work whose
            // result nobody reads.
            benchmark::DoNotOptimize(size);
        }
        benchmark::ClobberMemory();
    }
    // The library turns this count into the bytes_per_second counter that SummaryReporter picks
    // up.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus->data.size()));
}

void RunDecompress(benchmark::State& state, const Corpus* corpus, const Codec* codec, const Compressed* compressed) {
    Bytes scratch(kScratch);
    for (auto _ : state) {
        for (std::size_t i = 0; i < compressed->starts.size(); ++i) {
            const std::size_t n = codec->decompress(compressed->data.data() + compressed->starts[i],
                                                    compressed->sizes[i], scratch.data(), stowpak::kBufferSize);
            benchmark::DoNotOptimize(n);
        }
        benchmark::ClobberMemory();
    }
    // Counts the decoded bytes, not the compressed ones read, so that both directions are measured
    // in the same unit and a codec gains nothing from a poor ratio.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus->data.size()));
}

// Shows the usual table and keeps each benchmark's throughput (the median
// where there are repetitions) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end()) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Means, deviations and other aggregates would overwrite the speed with a figure of
            // another kind.
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            // The function name carries no aggregate suffix, so single runs and their median meet
            // in the same slot.
            std::string name = run.run_name.function_name;
            auto& slot = speeds_[name];
            // A median always replaces what is there; a single run does so only while no median
            // has been stored. Runs of 410 and 395 followed by a median of 402 leave 402.
            if (median || !slot.fromMedian) slot = {rate->second.value / 1e6, median};
        }
    }

    void PrintSummary(const std::map<std::string, double>& ratios) const {
        auto speed = [&](const std::string& name) {
            const auto it = speeds_.find(name);
            // A benchmark left out by a filter flag has no entry; its 0 is printed, and the checks
            // on lz4c and lz4d below avoid dividing by a missing baseline.
            return it == speeds_.end() ? 0.0 : it->second.mbps;
        };
        const double lz4c = speed("compress/lz4"), lz4d = speed("decompress/lz4");
        std::printf("\n%-10s %14s %8s %16s %8s %12s\n", "codec", "compress MB/s", "x LZ4", "decompress MB/s", "x LZ4",
                    "size/input");
        for (const Codec& codec : kCodecs) {
            const double c = speed(std::string("compress/") + codec.name);
            const double d = speed(std::string("decompress/") + codec.name);
            std::printf("%-10s %14.0f %8.2f %16.0f %8.2f %12.3f\n", codec.name, c, lz4c > 0 ? c / lz4c : 0.0, d,
                        lz4d > 0 ? d / lz4d : 0.0, ratios.at(codec.name));
        }
    }

private:
    struct Speed {
        double mbps = 0;
        bool fromMedian = false;
    };
    // Keyed by the registered name, such as "compress/lz4".
    std::map<std::string, Speed> speeds_;
};

}  // namespace

int main(int argc, char** argv) {
    // Shared machines are noisy: by default every codec runs five times,
    // the runs of all codecs shuffled together, and the summary takes the
    // medians. Flags given on the command line come later and win.
    char repetitions[] = "--benchmark_repetitions=5";
    // These are arrays, not pointers to literals, because Initialize takes a char** and a literal
    // does not convert to char*.
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    std::vector<char*> args{argv[0], repetitions, interleave, aggregates};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    // Initialize removes the flags it knows from args and lowers count, so whatever is left
    // besides the program name is a mistake and stops the run before the corpus is loaded.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    static const Corpus corpus = LoadCorpus();
    static std::vector<Compressed> compressed;
    std::map<std::string, double> ratios;
    for (const Codec& codec : kCodecs) {
        compressed.push_back(CompressAll(corpus, codec));
        // Compressed bytes over corpus bytes: 400,000 out of 1,000,000 gives 0.400. The block
        // starts and sizes are not counted.
        ratios[codec.name] = static_cast<double>(compressed.back().data.size()) / corpus.data.size();
    }
    // A loop of its own, because the benchmarks keep the address of compressed[k]: a later
    // push_back could move the elements and leave those pointers dangling.
    for (std::size_t k = 0; k < std::size(kCodecs); ++k) {
        const Codec* codec = &kCodecs[k];
        benchmark::RegisterBenchmark((std::string("compress/") + codec->name).c_str(), RunCompress, &corpus, codec)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("decompress/") + codec->name).c_str(), RunDecompress, &corpus, codec,
                                     &compressed[k])
            ->Unit(benchmark::kMillisecond);
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the runs, since the reporter collects its speeds only while they are reported.
    reporter.PrintSummary(ratios);
    benchmark::Shutdown();
    return 0;
}
