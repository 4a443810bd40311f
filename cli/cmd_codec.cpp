// stowpak compress    (standard input to standard output)
// stowpak decompress  (standard input to standard output)
//
// The compressed stream is a sequence of chunks, one for each 32773 bytes of
// input (the last may be shorter): a 32-bit little-endian block length and
// the block, as in an archive's data segments. It lets the codec be timed as
// a whole process beside other compressors.
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include "cli/command.h"
#include "compression/lzrw1kh.h"
#include "platform/exception.h"

namespace stowpak::cli {
namespace {

// Big stdio buffers: the codec is fast enough for small ones to show.
constexpr std::size_t kStdioBuffer = 1 << 20;

void SetUpStreams() {
    std::setvbuf(stdin, nullptr, _IOFBF, kStdioBuffer);
    std::setvbuf(stdout, nullptr, _IOFBF, kStdioBuffer);
}

// Reads up to count bytes; fewer only at the end of the input.
std::size_t ReadUpTo(std::uint8_t* buffer, std::size_t count) {
    const std::size_t got = std::fread(buffer, 1, count, stdin);
    if (got < count && std::ferror(stdin)) throw EReadError();
    return got;
}

void Write(const std::uint8_t* buffer, std::size_t count) {
    if (std::fwrite(buffer, 1, count, stdout) != count) throw EWriteError();
}

void Flush() {
    if (std::fflush(stdout) != 0) throw EWriteError();
}

int Compress() {
    SetUpStreams();
    std::vector<std::uint8_t> input(kBufferSize), block(kBufferSize);
    for (;;) {
        const std::size_t n = ReadUpTo(input.data(), kMaxChunk);
        if (n == 0) break;
        const std::uint16_t length = CompressBlock(input.data(), block.data(), static_cast<std::uint16_t>(n));
        const std::uint8_t header[4] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), 0,
                                        0};
        Write(header, sizeof header);
        Write(block.data(), length);
    }
    Flush();
    return kExitOk;
}

int Decompress() {
    SetUpStreams();
    std::vector<std::uint8_t> block(kBufferSize), output(kBufferSize);
    for (std::size_t chunk = 1;; ++chunk) {
        std::uint8_t header[4];
        const std::size_t got = ReadUpTo(header, sizeof header);
        if (got == 0) break;
        const std::string where = "chunk " + std::to_string(chunk) + ": ";
        if (got < sizeof header) throw Exception(where + "the input ends inside a block length");
        const std::uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | std::uint32_t{header[3]} << 24;
        // A block of a full chunk in the stored form is the longest there is.
        if (length > kMaxChunk + 1u) {
            throw Exception(where + "block length " + std::to_string(length) + " is larger than any block");
        }
        if (ReadUpTo(block.data(), length) < length) throw Exception(where + "the input ends inside a block");
        std::uint16_t n = 0;
        try {
            n = DecompressBlock(block.data(), output.data(), static_cast<std::uint16_t>(length), kMaxChunk);
        } catch (const ELzrw1KHDamagedBlock& e) {
            throw Exception(where + e.what());
        }
        Write(output.data(), n);
    }
    Flush();
    return kExitOk;
}

const CommandRegistration kCompress(60, [](CLI::App& app) {
    auto force = std::make_shared<bool>(false);
    auto* cmd = AddCommand(app, "compress", "Compress standard input to standard output as length-prefixed LZRW1KH blocks",
                           "Compressed data is not written to a terminal unless -f is given.");
    cmd->add_flag("-f,--force", *force, "Write to standard output even when it is a terminal");
    cmd->callback([force] {
        SetExitStatus(Guarded([&] {
            // Binary data on a terminal helps nobody and can leave it in a
            // strange state: most likely the redirection was forgotten.
            if (!*force && ::isatty(STDOUT_FILENO) == 1) {
                ReportError("compressed data is not written to a terminal (redirect standard output, or use -f)");
                return kExitUsage;
            }
            return Compress();
        }));
    });
});

const CommandRegistration kDecompress(61, [](CLI::App& app) {
    auto* cmd = AddCommand(app, "decompress", "Decompress the output of 'stowpak compress' from standard input");
    cmd->callback([] { SetExitStatus(Guarded(Decompress)); });
});

}  // namespace
}  // namespace stowpak::cli
