/*
 * Turns stored names into restore targets and splits target names into directory and leaf, by
 * string work alone. RestoreTargetName leaves any ".." in place. TargetTree looks for it with
 * HasParentComponent in what follows the base returned here.
 */
#include "archive/target_names.h"

#include <cctype>

namespace stowpak {
namespace {

// "C:" at the start of a name an archive written on Windows stores.
bool HasDrive(const std::string& name) {
    // Without the cast, a byte above 127 could reach isalpha as a negative value, which is
    // undefined.
    return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

}  // namespace

std::string StoredFileName(const std::string& stored) {
    std::size_t p = stored.find_last_of("/\\:");
    return p == std::string::npos ? stored : stored.substr(p + 1);
}

std::string StoredRelativeName(const std::string& stored) {
    std::string relative;
    if (!stored.empty() && stored[0] == '/') {
        relative = stored;
    } else {
        relative = HasDrive(stored) ? stored.substr(2) : stored;
        // Makes "D:..\A" into "../A", so that HasParentComponent can see the component.
        for (char& c : relative)
            if (c == '\\') c = '/';
    }
    std::size_t root = relative.find_first_not_of('/');
    return root == std::string::npos ? std::string() : relative.substr(root);
}

bool HasParentComponent(const std::string& relative) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = relative.find('/', start);
        // The whole component must match: "a/.." does, "..." and "a..b" do not.
        if (relative.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

std::string TargetDirectory(const std::string& target) {
    std::size_t p = target.rfind('/');
    if (p == std::string::npos) return {};
    // "/a" gives "/", as an empty result means no directory part.
    return p == 0 ? std::string("/") : target.substr(0, p);
}

std::string LeafOf(const std::string& name) {
    std::size_t p = name.rfind('/');
    return p == std::string::npos ? name : name.substr(p + 1);
}

std::string RestoreTargetName(const std::string& stored, const std::string& targetDir, bool fullPath,
                              std::string& base) {
    if (!targetDir.empty()) {
        base = targetDir;
        return targetDir + (fullPath ? StoredRelativeName(stored) : StoredFileName(stored));
    }
    if (!stored.empty() && stored[0] == '/') {
        base.clear();
        return stored;
    }
    // TargetTree walks below base only if the target begins with it, hence the shared prefix.
    base = "./";
    return base + StoredRelativeName(stored);
}

}  // namespace stowpak
