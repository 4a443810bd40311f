// The LZRW1KH block codec: known inputs give the blocks docs/codec.md
// works out, the coder's rules against a byte-at-a-time reference on
// varied inputs, and a decoder that accepts what the format allows and
// refuses damaged, cut or flipped blocks without leaving its buffers.
#include "stowpak/lzrw1kh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using stowpak::CompressBlock;
using stowpak::DecodedLength;
using stowpak::DecompressBlock;
using stowpak::ELzrw1KHDamagedBlock;
using stowpak::kBufferSize;
using stowpak::kMaxChunk;
using Bytes = std::vector<std::uint8_t>;

// The compressor written the slow, obvious way, one byte at a time, as a
// yardstick for the word-wide one. It works on a zero-padded copy of the
// input, as the callers' buffers would hold it, so its hashes of the last
// two positions may look past n; that must not change a block.
namespace reference {

unsigned Hash(const std::uint8_t* s) {
    const std::uint32_t v = (s[0] * 256u) ^ (s[1] * 16u) ^ s[2];
    return ((v * 40543u) >> 4) & 0xFFF;
}

Bytes Compress(const Bytes& input) {
    const unsigned n = static_cast<unsigned>(input.size());
    Bytes src(kBufferSize, 0);
    std::copy(input.begin(), input.end(), src.begin());
    std::vector<std::int16_t> table(4096, -1);
    Bytes dst(kBufferSize, 0);
    dst[0] = 0x40;
    unsigned control = 1, out = 3, p = 0, items = 0, bits = 0;
    while (p < n && out <= n) {
        if (items == 16) {
            dst[control] = static_cast<std::uint8_t>(bits >> 8);
            dst[control + 1] = static_cast<std::uint8_t>(bits);
            control = out;
            out += 2;
            items = 0;
            bits = 0;
        }
        unsigned r = 1;
        while (p + r < n && src[p + r] == src[p] && r < 4095) ++r;
        if (r >= 16) {
            dst[out++] = 0;
            dst[out++] = static_cast<std::uint8_t>((r - 16) >> 8);
            dst[out++] = static_cast<std::uint8_t>(r - 16);
            dst[out++] = src[p];
            p += r;
            bits = bits << 1 | 1;
        } else {
            const unsigned h = Hash(&src[p]);
            const int e = table[h];
            table[h] = static_cast<std::int16_t>(p);
            unsigned l = 0;
            if (e != -1 && static_cast<int>(p) - e < 4096) {
                while (l < 18 && p + l < n && src[e + l] == src[p + l]) ++l;
            }
            if (l >= 3) {
                const unsigned v = (p - e) * 16 + (l - 3);
                dst[out++] = static_cast<std::uint8_t>(v >> 8);
                dst[out++] = static_cast<std::uint8_t>(v);
                p += l;
                bits = bits << 1 | 1;
            } else {
                dst[out++] = src[p++];
                bits <<= 1;
            }
        }
        ++items;
    }
    if (out > n) {
        Bytes stored{0x80};
        stored.insert(stored.end(), input.begin(), input.end());
        return stored;
    }
    bits <<= 16 - items;
    dst[control] = static_cast<std::uint8_t>(bits >> 8);
    dst[control + 1] = static_cast<std::uint8_t>(bits);
    return Bytes(dst.begin(), dst.begin() + out);
}

}  // namespace reference

// Compresses from an exactly sized source into a destination of exactly
// n + 6 bytes, so that any access outside them shows under the sanitizers.
Bytes Compress(const Bytes& input) {
    const Bytes source = input;
    Bytes destination(input.size() + 6);
    const std::uint16_t length =
        CompressBlock(source.data(), destination.data(), static_cast<std::uint16_t>(input.size()));
    EXPECT_LE(length, input.size() + 1);
    destination.resize(length);
    return destination;
}

// Decodes from an exactly sized block into exactly capacity bytes, and
// checks that DecodedLength agrees, damage included.
Bytes Decompress(const Bytes& block, std::size_t capacity = kBufferSize) {
    const Bytes source = block;
    Bytes destination(capacity);
    const auto size = static_cast<std::uint16_t>(block.size());
    std::uint16_t length = 0;
    try {
        length = DecompressBlock(source.data(), destination.data(), size, capacity);
    } catch (const ELzrw1KHDamagedBlock&) {
        EXPECT_THROW(DecodedLength(source.data(), size, capacity), ELzrw1KHDamagedBlock);
        throw;
    }
    EXPECT_EQ(DecodedLength(source.data(), size, capacity), length);
    destination.resize(length);
    return destination;
}

Bytes Hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    unsigned v;
    while (in >> std::hex >> v) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Bytes Repeat(const Bytes& pattern, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Random(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Items of a compressed block, with the output position each one starts
// at, for tests that care which item the coder chose somewhere.
struct Item {
    enum Kind { kLiteral, kCopy, kRun } kind;
    std::size_t at;
    unsigned offset = 0;
    unsigned length = 1;
};

std::vector<Item> Items(const Bytes& block) {
    std::vector<Item> items;
    std::size_t in = 3, at = 0;
    unsigned bits = block[1] << 8 | block[2], left = 16;
    while (in < block.size()) {
        if (left == 0) {
            bits = block[in] << 8 | block[in + 1];
            in += 2;
            left = 16;
        }
        if ((bits & 0x8000) == 0) {
            items.push_back({Item::kLiteral, at});
            in += 1;
        } else if (block[in] == 0 && block[in + 1] < 16) {
            items.push_back({Item::kRun, at, 0, (block[in + 1] << 8 | block[in + 2]) + 16u});
            in += 4;
        } else {
            items.push_back({Item::kCopy, at, block[in] * 16u + (block[in + 1] >> 4), (block[in + 1] & 15u) + 3});
            in += 2;
        }
        at += items.back().length;
        bits <<= 1;
        --left;
    }
    return items;
}

// ---------------------------------------------------------------------------
// Blocks, byte for byte

struct Vector {
    const char* name;
    Bytes input;
    Bytes block;
};

TEST(Lzrw1khBlocks, KnownInputsGiveKnownBlocks) {
    const Bytes a{0x61};
    Bytes alphabet;
    for (std::uint8_t c = 'a'; c <= 'z'; ++c) alphabet.push_back(c);
    const std::vector<Vector> vectors = {
        {"empty", {}, Hex("80")},
        {"ab", Hex("61 62"), Hex("80 61 62")},
        {"a x4", Repeat(a, 4), Hex("80 61 61 61 61")},
        {"a x6", Repeat(a, 6), Hex("40 40 00 61 00 12")},
        {"a x15", Repeat(a, 15), Hex("40 40 00 61 00 1B")},
        {"a x16", Repeat(a, 16), Hex("40 80 00 00 00 00 61")},
        {"a x40", Repeat(a, 40), Hex("40 80 00 00 00 18 61")},
        {"abc x5", Repeat(Hex("61 62 63"), 5), Hex("40 10 00 61 62 63 00 39")},
        {"a-z twice", Repeat(alphabet, 2),
         Hex("40 00 00 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 00 30"
             " 71 72 73 74 75 76 77 78 79 7A 01 AF 01 A5")},
        {"a x5000", Repeat(a, 5000), Hex("40 C0 00 00 0F EF 61 00 03 79 61")},
        {"xy q x4096 zw", Concat({Hex("78 79"), Repeat(Hex("71"), 4096), Hex("7A 77")}),
         Hex("40 20 00 78 79 00 0F EF 71 71 7A 77")},
        // Worked by hand: a copy stops at 18 bytes where the repeat goes on,
        // and the rest copies from the one earlier position in the table.
        {"abc x10", Repeat(Hex("61 62 63"), 10), Hex("40 18 00 61 62 63 00 3F 01 26")},
        {"a x4095", Repeat(a, 4095), Hex("40 80 00 00 0F EF 61")},
        // Offset 4095 is the farthest a copy reaches; 4096 back is too far.
        {"xyz q x4092 xyz", Concat({Hex("78 79 7A"), Repeat(Hex("71"), 4092), Hex("78 79 7A")}),
         Hex("40 18 00 78 79 7A 00 0F EC 71 FF F0")},
        {"xyz q x4093 xyz", Concat({Hex("78 79 7A"), Repeat(Hex("71"), 4093), Hex("78 79 7A")}),
         Hex("40 10 00 78 79 7A 00 0F ED 71 78 79 7A")},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(Compress(v.input), v.block);
        EXPECT_EQ(reference::Compress(v.input), v.block);
        EXPECT_EQ(Decompress(v.block), v.input);
    }
}

TEST(Lzrw1khBlocks, ShortInputsAreStoredAndSixEqualBytesJustPay) {
    for (std::size_t n = 0; n <= 5; ++n) {
        for (const Bytes& input : {Repeat({0x61}, n), Random(n, 7)}) {
            const Bytes block = Compress(input);
            EXPECT_EQ(block, Concat({{0x80}, input})) << n;
        }
    }
    // Exactly n bytes long, and the compressed form is still chosen.
    EXPECT_EQ(Compress(Repeat({0x00}, 6)), Hex("40 40 00 00 00 12"));
}

TEST(Lzrw1khBlocks, DataThatDoesNotPayIsStored) {
    for (std::size_t n : {6u, 100u, 4096u, 32773u}) {
        const Bytes input = Random(n, static_cast<std::uint32_t>(n));
        EXPECT_EQ(Compress(input), Concat({{0x80}, input})) << n;
    }
}

TEST(Lzrw1khBlocks, NoCopyStartsAtPosition32768OrLater) {
    // Period-10 filler compresses; its last byte is 'a' at position 32767.
    Bytes input;
    for (std::size_t i = 0; input.size() < 32768; ++i) input.push_back(static_cast<std::uint8_t>('0' + i % 10));
    input.back() = 'a';
    input.insert(input.end(), 5, 'a');
    ASSERT_EQ(input.size(), kMaxChunk);

    const Bytes block = Compress(input);
    EXPECT_EQ(block, reference::Compress(input));
    ASSERT_LE(block.size(), input.size());
    for (const Item& item : Items(block)) {
        if (item.kind == Item::kCopy) {
            EXPECT_LT(item.at - item.offset, 32768u) << "copy at " << item.at;
        }
    }
    // 32767 itself is a fine match position: 32768 copies from it ...
    const std::vector<Item> items = Items(block);
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[items.size() - 2].kind, Item::kLiteral);
    EXPECT_EQ(items[items.size() - 2].at, 32767u);
    EXPECT_EQ(items.back().kind, Item::kCopy);
    EXPECT_EQ(items.back().at, 32768u);
    EXPECT_EQ(items.back().offset, 1u);
    EXPECT_EQ(items.back().length, 5u);

    // ... while with 32767 different, "aaaaa" at 32768 copies from nowhere.
    input[32767] = 'b';
    const Bytes tail = Compress(input);
    EXPECT_EQ(tail, reference::Compress(input));
    const std::vector<Item> tailItems = Items(tail);
    ASSERT_GE(tailItems.size(), 5u);
    for (std::size_t i = tailItems.size() - 5; i < tailItems.size(); ++i) {
        EXPECT_EQ(tailItems[i].kind, Item::kLiteral) << tailItems[i].at;
    }
    EXPECT_EQ(Decompress(tail), input);
}

TEST(Lzrw1khBlocks, BytesAfterTheInputChangeNothing) {
    const Bytes input = Concat({Repeat(Hex("61 62 63"), 30), Hex("61 62")});
    const auto n = static_cast<std::uint16_t>(input.size());
    Bytes first(kBufferSize, 0x00), second(kBufferSize, 0x63);
    std::copy(input.begin(), input.end(), first.begin());
    std::copy(input.begin(), input.end(), second.begin());
    Bytes blockA(kBufferSize), blockB(kBufferSize);
    const std::uint16_t lengthA = CompressBlock(first.data(), blockA.data(), n);
    const std::uint16_t lengthB = CompressBlock(second.data(), blockB.data(), n);
    ASSERT_EQ(lengthA, lengthB);
    EXPECT_TRUE(std::equal(blockA.begin(), blockA.begin() + lengthA, blockB.begin()));
}

// ---------------------------------------------------------------------------
// Round trips against the reference

Bytes ReadFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A block of English text that every Debian system has.
Bytes TextBlock() {
    Bytes text = ReadFile("/usr/share/common-licenses/GPL-3");
    text.resize(std::min<std::size_t>(text.size(), kMaxChunk));
    EXPECT_GT(text.size(), 30000u);
    return text;
}

std::vector<Bytes> VariedInputs() {
    std::vector<Bytes> inputs;
    std::mt19937 rng(12345);
    for (std::size_t n = 0; n <= 40; ++n) {
        inputs.push_back(Repeat({0x61}, n));
        inputs.push_back(Random(n, static_cast<std::uint32_t>(n)));
        Bytes cycle(n), small(n);
        for (std::size_t i = 0; i < n; ++i) {
            cycle[i] = static_cast<std::uint8_t>("abcab"[i % 5]);
            small[i] = static_cast<std::uint8_t>(rng() % 3);
        }
        inputs.push_back(cycle);
        inputs.push_back(small);
    }
    // Repeats of every short period, so that copies overlap their output by
    // all amounts, ending at all distances from the end.
    for (std::size_t period = 1; period <= 20; ++period) {
        const Bytes seed = Random(period, static_cast<std::uint32_t>(1000 + period));
        for (std::size_t n : {19u, 33u, 50u, 64u, 101u}) {
            Bytes periodic = Repeat(seed, n / period + 1);
            periodic.resize(n);
            inputs.push_back(Concat({Random(7, 3), periodic}));
        }
    }
    // Runs around the run limits, between other bytes.
    for (std::size_t r : {14u, 15u, 16u, 17u, 4094u, 4095u, 4096u, 4110u, 4111u, 4112u, 8190u, 8191u, 20000u}) {
        inputs.push_back(Concat({Hex("01 02"), Repeat({0x55}, r), Hex("03 55 55")}));
    }
    // Text-like data with words repeating at all distances, and mixtures of
    // runs, copies and noise in 32773-byte blocks.
    const char* words[] = {"the ", "block ", "codec ", "archive ", "of ", "and ", "restore ", "\n", "backup "};
    for (int k = 0; k < 6; ++k) {
        Bytes text;
        while (text.size() < kMaxChunk) {
            const char* w = words[rng() % std::size(words)];
            text.insert(text.end(), w, w + std::char_traits<char>::length(w));
            if (rng() % 50 == 0) text.insert(text.end(), 10 + rng() % 100, static_cast<std::uint8_t>(rng()));
            if (rng() % 20 == 0) text.push_back(static_cast<std::uint8_t>(rng()));
        }
        text.resize(k % 2 == 0 ? kMaxChunk : 1000 + rng() % 30000);
        inputs.push_back(text);
    }
    // Real files of the machine, cut into blocks.
    for (const char* path : {"/usr/share/common-licenses/GPL-3", "/usr/include/stdio.h", "/usr/bin/bash",
                             "/usr/lib/x86_64-linux-gnu/libc.so.6"}) {
        Bytes data = ReadFile(path);
        data.resize(std::min<std::size_t>(data.size(), 12 * kMaxChunk));
        for (std::size_t at = 0; at < data.size(); at += kMaxChunk) {
            inputs.emplace_back(data.begin() + at, data.begin() + std::min(data.size(), at + kMaxChunk));
        }
    }
    return inputs;
}

TEST(Lzrw1khRoundTrip, VariedInputsMatchTheReferenceAndDecodeBack) {
    for (const Bytes& input : VariedInputs()) {
        SCOPED_TRACE("length " + std::to_string(input.size()));
        const Bytes block = Compress(input);
        ASSERT_EQ(block, reference::Compress(input));
        ASSERT_EQ(Decompress(block), input);
        ASSERT_EQ(Decompress(block, input.size()), input);
        // The stored form exactly when nothing shorter than n + 1 came out.
        ASSERT_FALSE(block.empty());
        if (block[0] == 0x80) {
            ASSERT_EQ(block.size(), input.size() + 1);
        } else {
            ASSERT_LE(block.size(), input.size());
        }
    }
}

TEST(Lzrw1khRoundTrip, OwnTableGivesTheSameBlocksAsTheSharedOne) {
    std::vector<std::int16_t> table(stowpak::kHashTableSlots, 1234);  // garbage: each block empties it
    for (const Bytes& input : {Repeat(Hex("61 62 63"), 100), Random(500, 3), Repeat({0x00}, 70000 / 4)}) {
        Bytes block(input.size() + 6);
        const std::uint16_t length =
            CompressBlock(input.data(), block.data(), static_cast<std::uint16_t>(input.size()), table.data());
        block.resize(length);
        EXPECT_EQ(block, Compress(input));
    }
}

TEST(Lzrw1khRoundTrip, LongerBlocksAreRefused) {
    const Bytes input(kMaxChunk + 1, 0x61);
    Bytes block(input.size() + 6);
    EXPECT_THROW(CompressBlock(input.data(), block.data(), static_cast<std::uint16_t>(input.size())),
                 stowpak::Exception);
}

TEST(Lzrw1khRoundTrip, TableLifecycleIsIdempotent) {
    EXPECT_STREQ(stowpak::ELzrw1KHCompressor().what(), "LZRW1KH : no memory for HASH table");
    stowpak::InitLzrw1KH();
    std::int16_t* table = stowpak::HashTable;
    ASSERT_NE(table, nullptr);
    stowpak::InitLzrw1KH();
    EXPECT_EQ(stowpak::HashTable, table);
    stowpak::DoneLzrw1KH();
    stowpak::DoneLzrw1KH();
    EXPECT_EQ(stowpak::HashTable, nullptr);
    // A library user that released it still gets a working compressor.
    EXPECT_EQ(Compress(Repeat({0x61}, 16)), Hex("40 80 00 00 00 00 61"));
    EXPECT_NE(stowpak::HashTable, nullptr);
}

TEST(Lzrw1khRoundTrip, FindMatchEntersEveryProbedPosition) {
    const Bytes s = Hex("61 62 63 61 62 63 61 61 61");
    std::vector<std::int16_t> table(stowpak::kHashTableSlots, -1);
    std::uint16_t length = 0, match = 0;
    EXPECT_FALSE(stowpak::FindMatch(s.data(), 0, 9, table.data(), length, match));
    EXPECT_EQ(table[0xABD], 0);  // slot of "abc"
    EXPECT_TRUE(stowpak::FindMatch(s.data(), 3, 9, table.data(), length, match));
    EXPECT_EQ(length, 4);  // "abca" again, then 'a' against 'b'
    EXPECT_EQ(match, 0);
    EXPECT_EQ(table[0xABD], 3);
    EXPECT_FALSE(stowpak::FindMatch(s.data(), 6, 9, table.data(), length, match));
    EXPECT_EQ(table[0x20E], 6);  // slot of "aaa"
    // Fewer than three bytes left: no hash, no table entry.
    EXPECT_FALSE(stowpak::FindMatch(s.data(), 7, 9, table.data(), length, match));
    EXPECT_EQ(std::count(table.begin(), table.end(), -1), 4096 - 2);
}

// ---------------------------------------------------------------------------
// The decoder on blocks the compressor does not write

TEST(Lzrw1khDecode, AcceptsWhatTheFormatAllows) {
    const Bytes sixA = Repeat({0x61}, 6);
    // Any flag byte but 0x80 means the compressed form.
    EXPECT_EQ(Decompress(Hex("00 40 00 61 00 12")), sixA);
    EXPECT_EQ(Decompress(Hex("FF 40 00 61 00 12")), sixA);
    // Set control bits after the last item change nothing.
    EXPECT_EQ(Decompress(Hex("40 7F FF 61 00 12")), sixA);
    // The largest run count the decoder knows.
    EXPECT_EQ(Decompress(Hex("40 80 00 00 0F FF 62")), Repeat({0x62}, 4111));
    // Flag and control word alone, or less, decode to nothing.
    for (const char* block : {"", "80", "40", "40 80", "40 FF FF"}) EXPECT_EQ(Decompress(Hex(block)), Bytes{}) << block;
    // A control word with no item after it.
    const Bytes sixteen = Repeat({0x61}, 16);
    EXPECT_EQ(Decompress(Concat({Hex("40 00 00"), sixteen, Hex("FF FF")})), sixteen);
    // Output that fills the destination exactly.
    EXPECT_EQ(Decompress(Hex("40 80 00 00 0F FF 62"), 4111).size(), 4111u);
    EXPECT_EQ(Decompress(Hex("80 01 02 03"), 3), Hex("01 02 03"));
}

TEST(Lzrw1khDecode, DamagedBlocksThrow) {
    const std::vector<std::pair<const char*, Bytes>> damaged = {
        {"copy before any output", Hex("40 80 00 00 12")},
        {"copy one byte too far back", Hex("40 40 00 61 00 22")},
        // The same with more of the block after them, where the decoder
        // takes its word-wide steps.
        {"long block, copy before any output", Concat({Hex("40 80 00 00 12"), Repeat({0x00}, 100)})},
        {"long block, copy too far back", Concat({Hex("40 40 00 61 00 22"), Repeat({0x00}, 100)})},
        {"copy cut short", Hex("40 40 00 61 00")},
        {"run cut after two bytes", Hex("40 80 00 00 00")},
        {"run without its value", Hex("40 80 00 00 00 00")},
        {"control word cut short", Concat({Hex("40 00 00"), Repeat({0x61}, 16), Hex("FF")})},
    };
    for (const auto& [name, block] : damaged) {
        EXPECT_THROW(Decompress(block), ELzrw1KHDamagedBlock) << name;
    }
    // Output beyond the capacity, in each kind of item.
    EXPECT_THROW(Decompress(Hex("80 01 02 03"), 2), ELzrw1KHDamagedBlock);
    EXPECT_THROW(Decompress(Hex("40 00 00 61 62 63"), 2), ELzrw1KHDamagedBlock);
    EXPECT_THROW(Decompress(Hex("40 40 00 61 00 12"), 5), ELzrw1KHDamagedBlock);
    EXPECT_THROW(Decompress(Hex("40 80 00 00 0F FF 62"), 4110), ELzrw1KHDamagedBlock);
    EXPECT_THROW(Decompress(Concat({Hex("40 80 00 00 0F FF 62"), Repeat({0x00}, 100)}), 4110), ELzrw1KHDamagedBlock);
    // More than a 16-bit length can say, however large the destination.
    const Bytes manyRuns = Concat({Hex("40 FF FF"), Repeat(Hex("00 0F FF 62"), 16)});
    EXPECT_THROW(Decompress(manyRuns, 70000), ELzrw1KHDamagedBlock);
    EXPECT_EQ(Decompress(Bytes(manyRuns.begin(), manyRuns.end() - 4), 70000).size(), 15u * 4111);

    try {
        Decompress(Hex("40 80 00 00 12"));
        FAIL();
    } catch (const stowpak::Exception& e) {
        EXPECT_EQ(e.Message(), "LZRW1KH : the compressed block is damaged");
    }
}

// Decoding anything must end in output or the damage exception; the
// sanitizer build shows any access outside the exactly sized buffers.
void DecodeOrDamage(const Bytes& block, std::size_t capacity) {
    try {
        Decompress(block, capacity);
    } catch (const ELzrw1KHDamagedBlock&) {
    }
}

TEST(Lzrw1khDecode, TruncatedBlocksGivePrefixesOrThrow) {
    // A cut at an item boundary leaves a valid, shorter block: the format
    // has no length to notice it by. Anything else must throw.
    std::vector<Bytes> inputs = {Repeat(Hex("61 62 63"), 200), Concat({Random(300, 5), Repeat({0x41}, 5000)})};
    inputs.push_back(TextBlock());
    for (const Bytes& input : inputs) {
        const Bytes block = Compress(input);
        ASSERT_NE(block[0], 0x80);
        std::size_t prefixes = 0, throws = 0;
        for (std::size_t cut = 0; cut < block.size(); ++cut) {
            const Bytes truncated(block.begin(), block.begin() + cut);
            try {
                const Bytes out = Decompress(truncated, input.size());
                ASSERT_LT(out.size(), input.size()) << cut;
                ASSERT_TRUE(std::equal(out.begin(), out.end(), input.begin())) << cut;
                ++prefixes;
            } catch (const ELzrw1KHDamagedBlock&) {
                ++throws;
            }
        }
        EXPECT_GT(throws, 0u);
        EXPECT_GT(prefixes, 0u);
    }
}

TEST(Lzrw1khDecode, FlippedBytesNeverEscapeTheBuffers) {
    const Bytes input = TextBlock();
    const Bytes block = Compress(input);
    ASSERT_NE(block[0], 0x80);
    std::mt19937 rng(99);
    for (std::size_t at = 0; at < block.size(); at += 1 + block.size() / 3000) {
        for (unsigned mask : {0x01u, 0x10u, 0x80u, 0xFFu, static_cast<unsigned>(rng() | 1) & 0xFF}) {
            Bytes flipped = block;
            flipped[at] ^= static_cast<std::uint8_t>(mask);
            DecodeOrDamage(flipped, input.size());
            DecodeOrDamage(flipped, kBufferSize);
        }
    }
    // Random blocks of every kind of start.
    for (int i = 0; i < 3000; ++i) {
        Bytes noise = Random(rng() % 200, static_cast<std::uint32_t>(i));
        if (!noise.empty() && i % 3 == 0) noise[0] = 0x40;
        DecodeOrDamage(noise, rng() % 300);
    }
}

}  // namespace
