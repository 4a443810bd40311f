// Reads arbitrary bytes as one line of a checksum file and as a whole
// checksum file. A line read must be well formed (32 lowercase hex digits)
// and must come back the same when written and read again, and the line
// written must stay on one line; the file's reader must end in lines or in
// a stowpak::Exception that names the file and the line, never elsewhere.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "archive/checksums.h"
#include "input_env.h"
#include "stowpak/exception.h"

namespace {

constexpr const char* kName = "fuzz.bck.xxh128";

using stowpak::fuzzing::InputEnv;

void CheckLine(const stowpak::ChecksumLine& line) {
    if (line.Hex.size() != 32 || line.Hex.find_first_not_of("0123456789abcdef") != std::string::npos) std::abort();
    const std::string written = stowpak::FormatChecksumLine(line);
    if (written.find('\n') != std::string::npos) std::abort();
    const auto again = stowpak::ParseChecksumLine(written);
    if (!again || again->Hex != line.Hex || again->Name != line.Name) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto line = stowpak::ParseChecksumLine(text)) CheckLine(*line);

    InputEnv env(kName, text);
    std::size_t lines = 0;
    try {
        stowpak::ChecksumFileReader reader(env, kName);
        while (const auto line = reader.Next()) {
            CheckLine(*line);
            ++lines;
        }
        // Every line read: one for each line end, and one for a last line
        // without its end.
        std::size_t ends = 0;
        for (char c : text) ends += c == '\n';
        if (lines != ends + (!text.empty() && text.back() != '\n')) std::abort();
    } catch (const stowpak::Exception& e) {
        // Names the file and the line it stopped at, the one after those read.
        const std::string expected = std::string(kName) + ", line " + std::to_string(lines + 1) + ":";
        if (std::string_view(e.what()).substr(0, expected.size()) != expected) std::abort();
    }
    return 0;
}
