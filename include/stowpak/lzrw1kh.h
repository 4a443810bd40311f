// LZRW1KH block codec: one chunk of at most 32773 bytes becomes one
// self-contained block, and back. Block layout (all codec fields high byte
// first):
//
//   byte 0      0x80: stored form, the input follows unchanged
//               anything else: compressed form, groups follow
//   group       a 16-bit control word, then 1 to 16 items; bit 15 describes
//               the first item, a 0 bit is a literal, a 1 bit a copy or run
//   literal     1 byte
//   copy        2 bytes: offset (1..4095) << 4 | (length - 3), length 3..18
//   run         4 bytes: 0x00, count - 16 (16 bits), the byte value
//
// docs/codec.md has the byte-level description with a worked example.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stowpak/exception.h"

namespace stowpak {

// Input bytes per block, at most.
constexpr std::uint16_t kMaxChunk = 32773;
// Size of the buffers callers hold sources and destinations in: the
// compressor may write up to n + 6 bytes before it settles on the stored form.
constexpr std::uint16_t kBufferSize = 32783;
// The length of a block as the compressor makes it: from 2 (one byte,
// stored) to a full chunk stored, kMaxChunk + 1. Whatever stores blocks
// with their lengths (an archive's data segments, the block stream) holds
// nothing else, so every reader refuses any other length before it reads
// the block.
constexpr std::int32_t kMinBlockLength = 2;
constexpr std::int32_t kMaxBlockLength = kMaxChunk + 1;
constexpr bool IsBlockLength(std::int64_t length) { return length >= kMinBlockLength && length <= kMaxBlockLength; }
// Slots in a hash table (each a signed 16-bit position, -1 when empty).
constexpr std::size_t kHashTableSlots = 4096;

// Raised at initialisation when the hash table cannot be allocated.
class ELzrw1KHCompressor : public Exception {
public:
    ELzrw1KHCompressor() : Exception("LZRW1KH : no memory for HASH table") {}
};

// Raised by the decoder for a block that cannot have come from the
// compressor: an item running past the end of the block, a copy reaching
// before the start of the output, or output beyond the destination.
class ELzrw1KHDamagedBlock : public Exception {
public:
    ELzrw1KHDamagedBlock() : Exception("LZRW1KH : the compressed block is damaged", FailureKind::Damaged) {}
};

// The process-wide table CompressBlock works with. Allocated when the
// library is loaded (and by InitLzrw1KH), released at exit (and by
// DoneLzrw1KH). Two CompressBlock calls on it must never overlap.
extern std::int16_t* HashTable;

// Allocates HashTable if it is not allocated yet; throws ELzrw1KHCompressor
// when that fails. Runs automatically at start-up; calling it again is
// harmless.
void InitLzrw1KH();
// Releases HashTable if it is allocated. Calling it again is harmless.
void DoneLzrw1KH();

// Compresses n (at most kMaxChunk) bytes of source into destination, which
// must have room for n + 6 bytes, and returns the block length: at most n
// for the compressed form, n + 1 for the stored form. Reads no source byte
// at or after n. Uses HashTable (allocating it if start-up has not).
// Throws Exception for n above kMaxChunk. Takes about 80 KB of stack.
std::uint16_t CompressBlock(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t n);
// The same with a caller-owned table of kHashTableSlots slots: the blocks
// are byte for byte those of the overload above, and calls on different
// tables may run at the same time.
std::uint16_t CompressBlock(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t n,
                            std::int16_t* table);

// Looks up the table slot of the three bytes at position; returns true when
// that slot's earlier position starts a copy of 3 to 18 bytes within 4095
// bytes back, setting length and matchPosition. Enters position into the
// slot in every case. With fewer than three bytes left before n there is no
// hash to take: it returns false and leaves the table alone (such a
// position can never start a copy, and no later one can either).
bool FindMatch(const std::uint8_t* source, std::uint16_t position, std::uint16_t n, std::int16_t* table,
               std::uint16_t& length, std::uint16_t& matchPosition);

// Decodes a block of size bytes into destination and returns the decoded
// length. Never reads past source + size nor writes past
// destination + capacity; bytes of destination between the decoded length
// and capacity may be overwritten. Throws ELzrw1KHDamagedBlock when an item
// runs past the end of the block, a copy reaches before the start of the
// output, or the output would exceed capacity (or 65535, the most the
// result can say). A block of fewer than four bytes in compressed form, a
// control word with nothing after it, and set control bits after the last
// item are not damage.
std::uint16_t DecompressBlock(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t size,
                              std::size_t capacity);

// The length DecompressBlock would return, found without writing the bytes;
// throws ELzrw1KHDamagedBlock exactly where DecompressBlock would.
std::uint16_t DecodedLength(const std::uint8_t* source, std::uint16_t size, std::size_t capacity);

}  // namespace stowpak
