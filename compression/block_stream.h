// A stream of LZRW1KH blocks: the input cut into chunks of 32773 bytes (the
// last may be shorter), each stored as a 32-bit little-endian block length
// and the block, as in an archive's data segments, and then an end mark, a
// block length of 0 (docs/codec.md). It lets the codec run as a whole
// process beside other compressors (stowpak compress and decompress).
//
// With more than one thread, the chunks are compressed or decoded on
// workers while the calling thread writes them in order: the output is
// byte for byte what one thread makes, and a failure surfaces after exactly
// the output one thread would have written before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace stowpak {

// Reads up to count bytes; fewer only at the end of the input. Raises on
// a failing read.
using BlockStreamRead = std::function<std::size_t(std::uint8_t* buffer, std::size_t count)>;
// Writes all count bytes or raises.
using BlockStreamWrite = std::function<void(const std::uint8_t* buffer, std::size_t count)>;

void CompressStream(const BlockStreamRead& read, const BlockStreamWrite& write, unsigned threads);

// Raises Exception("chunk N: ...") for input that no compressor made: a
// block length cut short or that is no block's (1, or larger than any
// block; 0 is the end mark), a block cut short, a
// damaged block; and "the input ends before its end mark" for input that
// ends anywhere else than after an end mark (a stream cut between two
// chunks, or one written before streams had end marks). Streams joined one
// after the other decode to their data joined.
void DecompressStream(const BlockStreamRead& read, const BlockStreamWrite& write, unsigned threads);

}  // namespace stowpak
