// The block stream behind stowpak compress and decompress: the same bytes
// whatever the number of threads, and input that no compressor made fails
// at the same chunk, after the same output, with the same message. And the
// ordered pipeline it runs on (the backup's read-ahead runs on it too).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "compression/block_stream.h"
#include "stowpak/exception.h"
#include "stowpak/lzrw1kh.h"
#include "util/ordered_pipeline.h"

using namespace stowpak;

namespace {

struct Result {
    std::string output;
    std::string failure;
};

Result Pass(bool compress, const std::string& input, unsigned threads) {
    std::size_t at = 0;
    Result r;
    auto read = [&](std::uint8_t* buffer, std::size_t count) {
        const std::size_t n = std::min(count, input.size() - at);
        std::memcpy(buffer, input.data() + at, n);
        at += n;
        return n;
    };
    auto write = [&](const std::uint8_t* buffer, std::size_t count) {
        r.output.append(reinterpret_cast<const char*>(buffer), count);
    };
    try {
        if (compress) {
            CompressStream(read, write, threads);
        } else {
            DecompressStream(read, write, threads);
        }
    } catch (const Exception& e) {
        r.failure = e.Message();
    }
    return r;
}

// Text, noise and runs, so that blocks of all three forms occur.
std::string Mixed(std::size_t size) {
    std::mt19937 gen(5);
    std::string s;
    while (s.size() < size) {
        switch (gen() % 3) {
            case 0: s += "a line of text, " + std::to_string(gen() % 1000) + "\n"; break;
            case 1:
                for (int i = 0; i < 200; ++i) s += static_cast<char>(gen());
                break;
            default: s.append(gen() % 3000, static_cast<char>(gen())); break;
        }
    }
    s.resize(size);
    return s;
}

const std::string kEndMark(4, '\0');

std::uint32_t LengthOf(const std::string& stream, std::size_t at) {
    std::uint32_t length;
    std::memcpy(&length, stream.data() + at, 4);
    return length;
}

// Offsets of the block lengths of a compressed stream, up to its end mark.
std::vector<std::size_t> LengthOffsets(const std::string& stream) {
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at + 4 <= stream.size();) {
        const std::uint32_t length = LengthOf(stream, at);
        if (length == 0) break;
        offsets.push_back(at);
        at += 4 + length;
    }
    return offsets;
}

}  // namespace

TEST(BlockStream, TheSameBytesForAnyNumberOfThreads) {
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{32773}, std::size_t{32774}, std::size_t{20 * 32773 + 5}}) {
        SCOPED_TRACE(size);
        const std::string input = Mixed(size);
        const Result one = Pass(true, input, 1);
        ASSERT_EQ(one.failure, "");
        // Each chunk is the block of its 32773 bytes, prefixed by its length.
        const std::vector<std::size_t> offsets = LengthOffsets(one.output);
        ASSERT_EQ(offsets.size(), (size + kMaxChunk - 1) / kMaxChunk);
        // Then the end mark, and nothing after it.
        const std::size_t end = offsets.empty() ? 0 : offsets.back() + 4 + LengthOf(one.output, offsets.back());
        EXPECT_EQ(one.output.substr(end), kEndMark);
        std::vector<std::uint8_t> block(kBufferSize);
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const std::size_t n = std::min<std::size_t>(kMaxChunk, size - i * kMaxChunk);
            const std::uint16_t length =
                CompressBlock(reinterpret_cast<const std::uint8_t*>(input.data()) + i * kMaxChunk, block.data(),
                              static_cast<std::uint16_t>(n));
            ASSERT_EQ(one.output.substr(offsets[i] + 4, length), std::string(block.begin(), block.begin() + length))
                << i;
        }
        for (unsigned threads : {2u, 3u, 8u}) {
            EXPECT_TRUE(Pass(true, input, threads).output == one.output) << threads << " threads";
            const Result back = Pass(false, one.output, threads);
            EXPECT_EQ(back.failure, "");
            EXPECT_TRUE(back.output == input) << threads << " threads";
        }
        EXPECT_TRUE(Pass(false, one.output, 1).output == input);
    }
}

TEST(BlockStream, DamageEndsAtTheSameChunkAfterTheSameOutput) {
    const std::string input = Mixed(6 * 32773);
    const std::string good = Pass(true, input, 1).output;
    const std::size_t third = LengthOffsets(good)[2];
    // A compressed block whose first item copies from before the start.
    const std::string reachesBack("\x05\0\0\0\x00\x80\x00\xFF\xF0", 9);
    struct Case {
        const char* what;
        std::string stream;
        std::string message;
    };
    std::string tooLong = good;
    tooLong.replace(third, 4, std::string("\x40\x9c\0\0", 4));  // 40000
    std::string tooShort = good;
    tooShort.replace(third, 4, std::string("\x01\0\0\0", 4));
    const Case cases[] = {
        {"cut where the third chunk begins", good.substr(0, third), "the input ends before its end mark"},
        {"cut inside a block length", good.substr(0, third + 2), "chunk 3: the input ends inside a block length"},
        {"cut inside a block", good.substr(0, third + 100), "chunk 3: the input ends inside a block"},
        {"a length larger than any block", tooLong, "chunk 3: block length 40000 is larger than any block"},
        {"a length of 1, which no block has", tooShort, "chunk 3: block length 1 is smaller than any block"},
        {"a damaged block", good.substr(0, third) + reachesBack + good.substr(third),
         "chunk 3: LZRW1KH : the compressed block is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (unsigned threads : {1u, 3u}) {
            const Result r = Pass(false, c.stream, threads);
            EXPECT_EQ(r.failure, c.message) << threads << " threads";
            EXPECT_TRUE(r.output == input.substr(0, 2 * 32773)) << threads << " threads: the two chunks before it";
        }
    }
}

// Only an end mark ends a stream: nothing at all is no stream, and streams
// joined one after the other decode to their data joined.
TEST(BlockStream, TheEndMarkEndsAStreamAndJoinedStreamsDecodeJoined) {
    const std::string first = Mixed(2 * 32773 + 10);
    const std::string second = Mixed(100);
    const std::string joined = Pass(true, first, 1).output + Pass(true, "", 1).output + Pass(true, second, 1).output;
    EXPECT_EQ(Pass(true, "", 1).output, kEndMark);
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        const Result back = Pass(false, joined, threads);
        EXPECT_EQ(back.failure, "");
        EXPECT_TRUE(back.output == first + second);
        EXPECT_EQ(Pass(false, "", threads).failure, "the input ends before its end mark");
        // The end mark itself cut short.
        EXPECT_EQ(Pass(false, joined.substr(0, joined.size() - 1), threads).failure,
                  "chunk 5: the input ends inside a block length");
    }
}

// The machinery under both: items come back in the order they were made,
// whatever the number of slots, threads and items made in a row; a failure
// comes in its item's turn after every item before it; stopping with items
// still in flight ends the workers.
TEST(OrderedPipeline, OrderFailuresAndStoppingForAnyShape) {
    struct Item {
        int value = 0;
        int square = 0;
    };
    constexpr int kItems = 300;
    for (std::size_t slots : {1u, 2u, 3u, 5u, 16u}) {
        for (unsigned threads : {1u, 2u, 4u}) {
            for (int failAt : {-1, 0, 137}) {
                for (bool inFill : {true, false}) {
                    SCOPED_TRACE(::testing::Message() << slots << " slots, " << threads << " threads, failure at "
                                                      << failAt << (inFill ? " in fill" : " in work"));
                    int next = 0;
                    OrderedPipeline<Item> pipeline(
                        threads, slots,
                        [&](Item& item) {
                            if (next == kItems) return false;
                            if (inFill && next == failAt) throw Exception("fill failed");
                            item.value = next++;
                            return true;
                        },
                        [&](Item& item, unsigned worker) {
                            EXPECT_LT(worker, std::max(threads, 2u));
                            if (!inFill && item.value == failAt) throw Exception("work failed");
                            for (int spin = 0; spin < (item.value * 7919) % 2000; ++spin) item.square += spin % 2;
                            item.square = item.value * item.value;
                        },
                        [](const Item& item) { return static_cast<std::size_t>(item.value % 3); }, 2);
                    int seen = 0;
                    std::string failure;
                    try {
                        while (Item* item = pipeline.Next()) {
                            ASSERT_EQ(item->value, seen);
                            ASSERT_EQ(item->square, seen * seen);
                            ++seen;
                            pipeline.Release();
                        }
                    } catch (const Exception& e) {
                        failure = e.Message();
                    }
                    EXPECT_EQ(seen, failAt < 0 ? kItems : failAt);
                    EXPECT_EQ(failure, failAt < 0 ? "" : inFill ? "fill failed" : "work failed");
                }
            }
            // Stopped after a few items, the rest still in flight.
            int made = 0;
            OrderedPipeline<Item> stopped(
                threads, slots,
                [&](Item& item) {
                    item.value = made++;
                    return true;
                },
                [](Item&, unsigned) {});
            for (int i = 0; i < 3; ++i) {
                ASSERT_NE(stopped.Next(), nullptr);
                stopped.Release();
            }
            stopped.Stop();
            EXPECT_EQ(stopped.Next(), nullptr) << "nothing after Stop";
        }
    }
}
