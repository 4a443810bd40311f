// Reads arbitrary bytes as the name list of backup -T, one name a line and
// with --null. The names must be exactly the runs between separators that
// are not empty, in order and byte for byte: none lost, none made up, none
// cut at a byte that only looks special (a carriage return, a NUL byte in
// a line list, bytes that are no UTF-8).
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/name_list.h"

namespace {

std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> names;
    while (!text.empty()) {
        const std::size_t end = text.find(separator);
        const std::string_view name = text.substr(0, end);
        if (!name.empty()) names.emplace_back(name);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const bool null : {false, true}) {
        std::istringstream in(text);
        std::vector<std::string> names{"kept"};
        if (!stowpak::cli::ReadNameList(in, null, names)) std::abort();
        if (names.empty() || names.front() != "kept") std::abort();  // appended, not replaced
        names.erase(names.begin());
        if (names != Split(text, null ? '\0' : '\n')) std::abort();
    }
    return 0;
}
