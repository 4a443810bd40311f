// Restores arbitrary bytes as an archive below a scratch directory. The
// input is cut into volumes at each "STOWVOL" and the byte after it (the
// seeds write "STOWVOL2"): the first part is the first volume, a.bck, the
// next ones a.002, a.003 and so on, up to kMaxVolumes.
//
// The target directory lies four levels down in the scratch directory, so
// that names climbing out through ".." are seen, and holds links to files
// outside it as an attacker would plant them: a link to a directory, a
// link to a file, a dangling link and a hard link. Every restore must end
// in a count or a stowpak::Exception (anything else escapes and the fuzzer
// reports it), never touch memory outside a buffer, and leave everything
// outside the target directory exactly as it was: no file made, changed,
// removed or given another time or mode there.
// fuzz/seeds/fuzz_restore holds small archives to start from.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "stowpak/backup.h"
#include "stowpak/exception.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxVolumes = 16;

void Write(const fs::path& name, std::string_view bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Read(const fs::path& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

std::string VolumeName(std::size_t n) {
    if (n == 1) return "a.bck";
    std::string digits = "00" + std::to_string(n);
    return "a." + digits.substr(digits.size() - 3);
}

// Everything under root except the target directory and the volumes, with
// its kind, mode, time and contents or link text.
std::map<std::string, std::string> Outside(const fs::path& root, const fs::path& target) {
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        if (p == target) {
            it.disable_recursion_pending();
            continue;
        }
        if (p.parent_path() == target.parent_path() && p.filename().string().rfind("a.", 0) == 0) continue;
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0) std::abort();
        // A directory's time moves with its entries, which are compared
        // themselves; the scratch directory's moves with the volumes.
        std::string what = std::to_string(st.st_mode);
        if (!S_ISDIR(st.st_mode))
            what += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " ";
        if (S_ISLNK(st.st_mode)) {
            what += fs::read_symlink(p).string();
        } else if (S_ISREG(st.st_mode)) {
            what += Read(p);
        }
        seen[fs::relative(p, root).string()] = what;
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& root = Scratch();
    const fs::path scratch = root / "1/2/3";
    const fs::path out = scratch / "out";
    const fs::path outside = scratch / "outside";

    // The files the planted links lead to, made once; the check after each
    // run keeps them as they are.
    static const std::map<std::string, std::string> before = [&] {
        fs::create_directories(outside / "dir");
        Write(outside / "victim.txt", "victim");
        Write(outside / "hard.txt", "hard");
        return Outside(root, out);
    }();

    // A fresh target with its planted links, and no volume of a longer
    // earlier input.
    fs::remove_all(out);
    fs::create_directories(out);
    fs::create_directory_symlink("../outside", out / "link");
    fs::create_symlink("../outside/victim.txt", out / "victim.txt");
    fs::create_symlink("../outside/created.txt", out / "dangling.txt");
    fs::create_hard_link(outside / "hard.txt", out / "hard.txt");
    for (std::size_t n = 1; n <= kMaxVolumes; ++n) fs::remove(scratch / VolumeName(n));

    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t volumes = 0;
    while (true) {
        std::size_t split = volumes + 1 < kMaxVolumes ? input.find("STOWVOL") : std::string_view::npos;
        Write(scratch / VolumeName(++volumes), input.substr(0, split));
        if (split == std::string_view::npos || split + 8 > input.size()) break;
        input.remove_prefix(split + 8);
    }

    stowpak::TStowpak s;
    // The options follow from the input, so that each input replays alike.
    s.SetRestoreMode(static_cast<stowpak::TRestoreMode>(size % 5));
    s.SetRestoreFullPath((size / 5) % 2 == 1);
    // Every volume present is asked for once; one that is not there would
    // be asked for again and again.
    std::size_t asked = 0;
    s.OnNeedDisk = [&](stowpak::TObject*, std::uint16_t, bool& cont) { cont = ++asked <= volumes + 2; };
    try {
        s.Restore((scratch / "a.bck").string(), out.string());
    } catch (const stowpak::Exception&) {
    }
    if (s.IsBusy()) std::abort();
    if (Outside(root, out) != before) std::abort();  // something outside the target changed
    return 0;
}
