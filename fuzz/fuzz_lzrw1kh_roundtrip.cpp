// Compresses the input (up to one chunk) and decodes it back into a
// destination of exactly its size: the bytes must come back, the block must
// be at most n + 1 bytes, and the stored form must be the input itself.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "stowpak/lzrw1kh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint16_t n = static_cast<std::uint16_t>(size < stowpak::kMaxChunk ? size : stowpak::kMaxChunk);
    // Exactly sized heap buffers, so that any access past them is caught.
    auto source = std::make_unique<std::uint8_t[]>(n);
    auto block = std::make_unique<std::uint8_t[]>(n + 6u);
    auto back = std::make_unique<std::uint8_t[]>(n);
    if (n != 0) std::memcpy(source.get(), data, n);

    const std::uint16_t length = stowpak::CompressBlock(source.get(), block.get(), n);
    if (length > n + 1u || length == 0) std::abort();
    if (length == n + 1u && (block[0] != 0x80 || std::memcmp(block.get() + 1, source.get(), n) != 0)) std::abort();
    if (length <= n && block[0] != 0x40) std::abort();

    if (stowpak::DecodedLength(block.get(), length, n) != n) std::abort();
    if (stowpak::DecompressBlock(block.get(), back.get(), length, n) != n) std::abort();
    if (n != 0 && std::memcmp(back.get(), source.get(), n) != 0) std::abort();
    return 0;
}
