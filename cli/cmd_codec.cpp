// stowpak compress    (standard input to standard output)
// stowpak decompress  (standard input to standard output)
//
// The compressed stream is a sequence of chunks, one for each 32773 bytes of
// input (the last may be shorter): a 32-bit little-endian block length and
// the block, as in an archive's data segments (compression/block_stream.h).
// It lets the codec be timed as a whole process beside other compressors.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "cli/command.h"
#include "compression/block_stream.h"
#include "stowpak/exception.h"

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

int Compress(unsigned threads) {
    SetUpStreams();
    CompressStream(ReadUpTo, Write, threads);
    Flush();
    return kExitOk;
}

int Decompress(unsigned threads) {
    SetUpStreams();
    DecompressStream(ReadUpTo, Write, threads);
    Flush();
    return kExitOk;
}

// Workers that compress or decode chunks while the output is written in
// order; the output is the same for every number.
void AddThreads(CLI::App* cmd, const std::shared_ptr<unsigned>& threads) {
    cmd->add_option("--threads", *threads, "Threads that compress or decode chunks (1: all on one thread)")
        ->capture_default_str()
        ->check(CLI::Range(1u, 16u));
}

std::shared_ptr<unsigned> DefaultThreads() {
    return std::make_shared<unsigned>(std::max(1u, std::thread::hardware_concurrency()));
}

const CommandRegistration kCompress(60, [](CLI::App& app) {
    auto force = std::make_shared<bool>(false);
    auto threads = DefaultThreads();
    auto* cmd = AddCommand(app, "compress", "Compress standard input to standard output as length-prefixed LZRW1KH blocks",
                           "Compressed data is not written to a terminal unless -f is given.");
    cmd->add_flag("-f,--force", *force, "Write to standard output even when it is a terminal");
    AddThreads(cmd, threads);
    cmd->callback([force, threads] {
        SetExitStatus(Guarded([&] {
            // Binary data on a terminal helps nobody and can leave it in a
            // strange state: most likely the redirection was forgotten.
            if (!*force && ::isatty(STDOUT_FILENO) == 1) {
                ReportError("compressed data is not written to a terminal (redirect standard output, or use -f)");
                return kExitUsage;
            }
            return Compress(*threads);
        }));
    });
});

const CommandRegistration kDecompress(61, [](CLI::App& app) {
    auto threads = DefaultThreads();
    auto* cmd = AddCommand(app, "decompress", "Decompress the output of 'stowpak compress' from standard input");
    AddThreads(cmd, threads);
    cmd->callback([threads] { SetExitStatus(Guarded([&] { return Decompress(*threads); })); });
});

}  // namespace
}  // namespace stowpak::cli
