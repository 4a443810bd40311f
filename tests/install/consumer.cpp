// Backs a file up, reads the archive's title back, restores the file
// elsewhere and round-trips a block through the codec: enough to show that
// the headers, the library and C++20 reach a program that only asked for
// stowpak::stowpak.
#include <stowpak/backup.h>
#include <stowpak/lzrw1kh.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Fail(const char* what) {
    std::fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: consumer SCRATCH_DIR");
    const fs::path dir = fs::absolute(argv[1]);
    // Whatever the directory given on the command line holds is deleted here, so it must be a
    // scratch directory.
    fs::remove_all(dir);
    fs::create_directories(dir / "out");

    std::string text;
    // The counter repeats every 17 lines, which gives the codec long matches. The text comes to
    // 50820 bytes: 2000 lines of 25 bytes, and one more byte for each of the 820 two-digit
    // numbers.
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 17) + " of a file to keep\n";
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before Backup opens it.
    std::ofstream(dir / "notes.txt", std::ios::binary) << text;

    try {
        stowpak::TStowpak archiver;
        archiver.SetBackupTitle("from a consumer");
        const std::string archive = (dir / "notes.bck").string();
        if (!archiver.Backup({(dir / "notes.txt").string()}, archive)) return Fail("backup did not complete");
        if (archiver.ReadArchiveTitle(archive) != "from a consumer") return Fail("wrong archive title");
        if (archiver.Restore(archive, (dir / "out").string()) != 1) return Fail("restore did not write one file");
        if (ReadAll(dir / "out" / "notes.txt") != text) return Fail("restored file differs");
    } catch (const stowpak::Exception& e) {
        std::fprintf(stderr, "consumer: %s\n", e.what());
        return 1;
    }

    std::vector<std::uint8_t> block(stowpak::kBufferSize), back(stowpak::kBufferSize);
    // The length parameters are 16 bits wide, so the text is capped at one chunk before the cast;
    // only its first n bytes take part in the round trip.
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), stowpak::kMaxChunk));
    const std::uint16_t size =
        stowpak::CompressBlock(reinterpret_cast<const std::uint8_t*>(text.data()), block.data(), n);
    // A round trip alone would also pass for a block that was merely stored, so the size has to
    // shrink as well.
    if (size >= n) return Fail("text did not compress");
    // The length is compared first, so memcmp runs only when all n bytes were produced.
    if (stowpak::DecompressBlock(block.data(), back.data(), size, back.size()) != n ||
        std::memcmp(back.data(), text.data(), n) != 0) {
        return Fail("codec round trip differs");
    }
    std::puts("consumer: ok");
    return 0;
}
