#include "compression/block_stream.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "stowpak/exception.h"
#include "stowpak/lzrw1kh.h"
#include "util/ordered_pipeline.h"

namespace stowpak {

namespace {

// Items in flight per worker: enough that a worker never waits for the
// writer, few enough to stay small (two 32783-byte buffers an item).
constexpr std::size_t kSlotsPerThread = 3;

struct Block {
    std::unique_ptr<std::uint8_t[]> input = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
    std::unique_ptr<std::uint8_t[]> output = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
    std::size_t inputLength = 0;
    std::size_t outputLength = 0;
    std::size_t chunk = 0;  // 1 for the first
};

std::vector<std::unique_ptr<std::int16_t[]>> Tables(unsigned threads) {
    std::vector<std::unique_ptr<std::int16_t[]>> tables;
    for (unsigned i = 0; i < threads; ++i) tables.push_back(std::make_unique<std::int16_t[]>(kHashTableSlots));
    return tables;
}

// The one place both forms of each stream are made, so they cannot drift:
// one thread runs make, work and put in turn on one block; more threads run
// them through a pipeline. Where no thread can be started, one thread it is.
template <typename Make, typename Work, typename Put>
void Run(unsigned threads, Make make, Work work, Put put) {
    auto tables = Tables(std::max(1u, threads));
    auto pipeline = StartPipeline<Block>(
        threads, kSlotsPerThread * threads, [&](Block& block) { return make(block); },
        [&](Block& block, unsigned worker) { work(block, tables[worker].get()); });
    if (!pipeline) {
        Block block;
        while (make(block)) {
            work(block, tables[0].get());
            put(block);
        }
        return;
    }
    while (Block* block = pipeline->Next()) {
        put(*block);
        pipeline->Release();
    }
}

void PutLength(std::uint8_t* b, std::uint32_t v) {
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
    b[2] = static_cast<std::uint8_t>(v >> 16);
    b[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

void CompressStream(const BlockStreamRead& read, const BlockStreamWrite& write, unsigned threads) {
    Run(
        threads,
        [&](Block& b) {
            b.inputLength = read(b.input.get(), kMaxChunk);
            return b.inputLength > 0;
        },
        [](Block& b, std::int16_t* table) {
            b.outputLength =
                CompressBlock(b.input.get(), b.output.get() + 4, static_cast<std::uint16_t>(b.inputLength), table);
            PutLength(b.output.get(), static_cast<std::uint32_t>(b.outputLength));
        },
        [&](const Block& b) { write(b.output.get(), 4 + b.outputLength); });
    const std::uint8_t endMark[4] = {};
    write(endMark, sizeof endMark);
}

void DecompressStream(const BlockStreamRead& read, const BlockStreamWrite& write, unsigned threads) {
    std::size_t chunks = 0;
    // Whether the last thing read was an end mark: only there may the
    // input end. A stream cut where one chunk ends and the next would
    // begin is otherwise indistinguishable from a whole one.
    bool marked = false;
    auto where = [](std::size_t chunk) { return "chunk " + std::to_string(chunk) + ": "; };
    Run(
        threads,
        [&](Block& b) {
            std::uint8_t header[4];
            std::uint32_t length = 0;
            // An end mark may be followed by another stream (streams joined
            // with cat), which decodes on.
            do {
                const std::size_t got = read(header, sizeof header);
                if (got == 0) {
                    if (!marked) throw Exception("the input ends before its end mark");
                    return false;
                }
                if (got < sizeof header) throw Exception(where(chunks + 1) + "the input ends inside a block length");
                length = header[0] | header[1] << 8 | header[2] << 16 | std::uint32_t{header[3]} << 24;
                marked = length == 0;
            } while (marked);
            b.chunk = ++chunks;
            // 0 is the end mark, read above.
            if (!IsBlockLength(length)) {
                const bool small = std::int64_t{length} < kMinBlockLength;
                throw Exception(where(b.chunk) + "block length " + std::to_string(length) +
                                (small ? " is smaller" : " is larger") + " than any block");
            }
            if (read(b.input.get(), length) < length) throw Exception(where(b.chunk) + "the input ends inside a block");
            b.inputLength = length;
            return true;
        },
        [&](Block& b, std::int16_t*) {
            try {
                b.outputLength = DecompressBlock(b.input.get(), b.output.get(),
                                                 static_cast<std::uint16_t>(b.inputLength), kMaxChunk);
            } catch (const ELzrw1KHDamagedBlock& e) {
                throw Exception(where(b.chunk) + e.what());
            }
        },
        [&](const Block& b) { write(b.output.get(), b.outputLength); });
}

}  // namespace stowpak
