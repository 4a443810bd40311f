// The stream of stowpak compress and decompress. Decompressing arbitrary
// bytes must end in output or a stowpak::Exception, never outside a
// buffer; with two threads it must write the same bytes and fail, if at
// all, with the same words after the same output as with one.
// Compressing the input must give a stream that decompresses to it, the
// same with two threads as with one. Two threads are tried on one input
// in four (by length); one in eight is also taken repeated past one chunk
// (32773 bytes), so that streams of several chunks are made and read.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "compression/block_stream.h"
#include "stowpak/exception.h"
#include "stowpak/lzrw1kh.h"

namespace {

struct Result {
    std::string output;
    std::string failure;  // "" when it ended well
};

// Runs DecompressStream (or CompressStream) over input.
Result Run(std::string_view input, bool compress, unsigned threads) {
    Result result;
    std::size_t at = 0;
    const stowpak::BlockStreamRead read = [&](std::uint8_t* buffer, std::size_t count) {
        const std::size_t n = std::min(count, input.size() - at);
        if (n != 0) std::memcpy(buffer, input.data() + at, n);
        at += n;
        return n;
    };
    const stowpak::BlockStreamWrite write = [&](const std::uint8_t* buffer, std::size_t count) {
        result.output.append(reinterpret_cast<const char*>(buffer), count);
    };
    try {
        if (compress) {
            stowpak::CompressStream(read, write, threads);
        } else {
            stowpak::DecompressStream(read, write, threads);
        }
    } catch (const stowpak::Exception& e) {
        result.failure = e.what();
        if (result.failure.empty()) std::abort();
    }
    return result;
}

void RoundTrip(std::string_view data, bool twoThreads) {
    const Result packed = Run(data, true, 1);
    if (!packed.failure.empty()) std::abort();
    const Result back = Run(packed.output, false, 1);
    if (!back.failure.empty() || back.output != data) std::abort();
    if (twoThreads && Run(data, true, 2).output != packed.output) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Threads cost more than a small input: one input in four.
    const bool twoThreads = size % 4 == 1;

    const Result one = Run(input, false, 1);
    if (twoThreads) {
        const Result two = Run(input, false, 2);
        if (two.output != one.output || two.failure != one.failure) std::abort();
    }

    RoundTrip(input, twoThreads);
    if (size % 8 == 3) {
        std::string repeated;
        while (repeated.size() <= stowpak::kMaxChunk) repeated += input;
        RoundTrip(repeated, twoThreads);
    }
    return 0;
}
