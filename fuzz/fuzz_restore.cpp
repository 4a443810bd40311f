// Restores arbitrary bytes as an archive below a scratch directory. The
// input is the first volume, or, when it holds the 8 bytes "STOWVOL2", the
// first volume up to them and the second volume after them. Every restore
// must end in a count or a stowpak::Exception (anything else escapes and
// the fuzzer reports it), never touch memory outside a buffer, and write
// nothing but below the target directory, which lies four levels down in
// the scratch directory so that names climbing out through ".." are seen.
// fuzz/seeds/fuzz_restore holds small archives to start from.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "archive/backup.h"
#include "platform/exception.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& name, std::string_view bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A directory of its own for the whole fuzzing process, removed at exit.
const fs::path& Scratch() {
    static const struct Dir {
        fs::path path;
        Dir() {
            std::string tmpl = (fs::temp_directory_path() / "stowpak-fuzz-XXXXXX").string();
            if (!::mkdtemp(tmpl.data())) std::abort();
            path = tmpl;
        }
        ~Dir() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } dir;
    return dir.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& root = Scratch();
    const fs::path scratch = root / "1/2/3";
    const fs::path out = scratch / "out";
    // Anything outside out/ ended the previous run, so only out/ and the
    // second volume need clearing.
    fs::create_directories(scratch);
    fs::remove_all(out);
    fs::remove(scratch / "a.002");

    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find("STOWVOL2");
    Write(scratch / "a.bck", input.substr(0, split));
    if (split != std::string_view::npos) Write(scratch / "a.002", input.substr(split + 8));

    stowpak::TStowpak s;
    // The options follow from the input, so that each input replays alike.
    s.SetRestoreMode(static_cast<stowpak::TRestoreMode>(size % 5));
    s.SetRestoreFullPath((size / 5) % 2 == 1);
    // A volume that is not there would be asked for again and again.
    int asked = 0;
    s.OnNeedDisk = [&](stowpak::TObject*, std::uint16_t, bool& cont) { cont = ++asked < 3; };
    try {
        s.Restore((scratch / "a.bck").string(), out.string());
    } catch (const stowpak::Exception&) {
    }
    if (s.IsBusy()) std::abort();

    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_directory()) continue;
        const std::string name = fs::relative(e.path(), root).string();
        if (name != "1/2/3/a.bck" && name != "1/2/3/a.002" && name.rfind("1/2/3/out/", 0) != 0) {
            std::abort();  // written outside the target directory
        }
    }
    return 0;
}
