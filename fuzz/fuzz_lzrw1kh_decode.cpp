// Decodes arbitrary bytes as a block. It must end in output or the codec's
// damage exception, never outside the buffers; DecodedLength must agree,
// and one byte less of room must turn any non-empty output into damage.
#include <cstdlib>
#include <memory>

#include "stowpak/lzrw1kh.h"

namespace {

// Decoded length, or -1 for a damaged block.
long Decode(const std::uint8_t* block, std::uint16_t size, std::size_t capacity) {
    auto destination = std::make_unique<std::uint8_t[]>(capacity);
    long decoded = -1;
    try {
        decoded = stowpak::DecompressBlock(block, destination.get(), size, capacity);
    } catch (const stowpak::ELzrw1KHDamagedBlock&) {
    }
    long counted = -1;
    try {
        counted = stowpak::DecodedLength(block, size, capacity);
    } catch (const stowpak::ELzrw1KHDamagedBlock&) {
    }
    if (decoded != counted) std::abort();
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFF) return 0;  // a block length is 16 bits
    const auto n = static_cast<std::uint16_t>(size);
    auto block = std::make_unique<std::uint8_t[]>(n);
    for (std::size_t i = 0; i < n; ++i) block[i] = data[i];

    const long decoded = Decode(block.get(), n, stowpak::kBufferSize);
    if (decoded > 0 && Decode(block.get(), n, static_cast<std::size_t>(decoded) - 1) != -1) std::abort();
    if (decoded >= 0 && Decode(block.get(), n, static_cast<std::size_t>(decoded)) != decoded) std::abort();
    return 0;
}
