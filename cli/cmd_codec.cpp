// stowpak compress    (standard input to standard output)
// stowpak decompress  (standard input to standard output)
//
// The compressed stream is a sequence of chunks, one for each 32773 bytes of
// input (the last may be shorter): a 32-bit little-endian block length and
// the block, as in an archive's data segments; then an end mark, a block
// length of 0 (compression/block_stream.h, docs/codec.md).
// It lets the codec be timed as a whole process beside other compressors.
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "cli/command.h"
#include "compression/block_stream.h"
#include "platform/pipes.h"
#include "stowpak/exception.h"

namespace stowpak::cli {
namespace {

// Big stdio buffers: the codec is fast enough for small ones to show.
constexpr std::size_t kStdioBuffer = 1 << 20;

void SetUpStreams() {
    // glibc takes the size only with a buffer: given none it would use the
    // descriptor's block size (4 KiB), and then read and write each chunk
    // in two system calls. Never freed: stdio may flush at exit.
    static char input[kStdioBuffer];
    static char output[kStdioBuffer];
    std::setvbuf(stdin, input, _IOFBF, kStdioBuffer);
    std::setvbuf(stdout, output, _IOFBF, kStdioBuffer);
    // Pipes of 1 MiB rather than 64 KiB take a whole buffer at once, so the
    // process at the other end is woken once a buffer rather than sixteen
    // times (on the decompress side this was a third of the run).
    WidenPipe(STDIN_FILENO, kStdioBuffer);
    WidenPipe(STDOUT_FILENO, kStdioBuffer);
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

// Compressed data on a terminal helps nobody: written there it can leave
// the terminal in a strange state, and read from there the command would
// only wait for what nobody types. Most likely the redirection was
// forgotten. Adds -f, which allows it, and runs run unless a terminal is
// met without it.
void AddCodecCommand(CLI::App& app, const std::string& name, const std::string& description, const std::string& footer,
                     int fd, const std::string& where, int (*run)(unsigned)) {
    auto force = std::make_shared<bool>(false);
    auto threads = std::make_shared<unsigned>(1);
    auto* cmd = AddCommand(app, name, description, footer);
    const bool reads = fd == STDIN_FILENO;
    cmd->add_flag("-f,--force", *force,
                  reads ? "Read standard input even when it is a terminal"
                        : "Write to standard output even when it is a terminal");
    // Workers compress or decode chunks while the output is written in
    // order; the output is the same for every number.
    AddThreadsOption(cmd, *threads, "compress or decode chunks");
    cmd->callback([=] {
        SetExitStatus(Guarded([&] {
            if (!*force && ::isatty(fd) == 1) {
                ReportError(std::string("compressed data is not ") + (reads ? "read from" : "written to") +
                            " a terminal (redirect " + where + ", or use -f)");
                return kExitUsage;
            }
            return run(*threads);
        }));
    });
}

const CommandRegistration kCompress(60, [](CLI::App& app) {
    AddCodecCommand(app, "compress", "Compress standard input to standard output as length-prefixed LZRW1KH blocks",
                    "Compressed data is not written to a terminal unless -f is given. The stream ends with an end\n"
                    "mark, so that decompress tells a whole stream from one cut short.",
                    STDOUT_FILENO, "standard output", Compress);
});

const CommandRegistration kDecompress(61, [](CLI::App& app) {
    AddCodecCommand(app, "decompress", "Decompress the output of 'stowpak compress' from standard input",
                    "Compressed data is not read from a terminal unless -f is given. A stream that ends anywhere but\n"
                    "after its end mark (cut short between two chunks, or written by an older stowpak, whose streams\n"
                    "had none) is written out as far as it goes, then reported (exit status 2). Streams joined one\n"
                    "after the other decompress to their data joined.",
                    STDIN_FILENO, "standard input", Decompress);
});

}  // namespace
}  // namespace stowpak::cli
