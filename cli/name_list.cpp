/*
 * Reads delimited names until getline fails; bad() then tells a read error from the ordinary end.
 */
#include "cli/name_list.h"

namespace stowpak::cli {

bool ReadNameList(std::istream& in, bool null, std::vector<std::string>& names) {
    std::string name;
    while (std::getline(in, name, null ? '\0' : '\n')) {
        if (!name.empty()) names.push_back(name);
    }
    return !in.bad();
}

}  // namespace stowpak::cli
