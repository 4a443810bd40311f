// Reads arbitrary bytes as one line of a catalogue and as a whole
// catalogue. A line read must come back the same when written and read
// again, and stay on one line; a whole catalogue read must give, written
// again, a file that reads back to the same catalogue; a refused one must
// be refused by a stowpak::Exception that names the file and a line.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "archive/catalogue.h"
#include "input_env.h"
#include "stowpak/exception.h"

namespace {

constexpr const char* kName = "fuzz.bck.files";

using stowpak::fuzzing::InputEnv;

bool Same(const stowpak::CatalogueEntry& a, const stowpak::CatalogueEntry& b) {
    return a.Name == b.Name && a.Size == b.Size && a.MTime == b.MTime && a.Stored == b.Stored;
}

void CheckLine(const stowpak::CatalogueEntry& entry) {
    const std::string written = stowpak::FormatCatalogueLine(entry);
    if (written.find('\n') != std::string::npos) std::abort();
    const auto again = stowpak::ParseCatalogueLine(written);
    if (!again || !Same(*again, entry)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto line = stowpak::ParseCatalogueLine(text)) CheckLine(*line);

    InputEnv env(kName, text);
    stowpak::Catalogue read;
    try {
        read = stowpak::ReadCatalogue(env, kName);
    } catch (const stowpak::Exception& e) {
        const std::string expected = std::string(kName) + ", line ";
        if (std::string_view(e.what()).substr(0, expected.size()) != expected) std::abort();
        return 0;
    }
    for (const auto& entry : read.Entries) CheckLine(entry);
    // Written again, it reads back the same.
    std::string again = stowpak::FormatCatalogueHeader(read);
    for (const auto& entry : read.Entries) again += stowpak::FormatCatalogueLine(entry) + "\n";
    env.Set(again);
    const stowpak::Catalogue back = stowpak::ReadCatalogue(env, kName);
    if (back.Incremental != read.Incremental || back.Title != read.Title || back.StartedSec != read.StartedSec ||
        back.StartedNsec != read.StartedNsec || back.Entries.size() != read.Entries.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < read.Entries.size(); ++i) {
        if (!Same(back.Entries[i], read.Entries[i])) std::abort();
    }
    return 0;
}
