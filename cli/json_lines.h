// --json: what a command reports, one JSON object a line on standard
// output, for scripts. docs/json.md describes the objects.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace stowpak::cli {

using Json = nlohmann::ordered_json;

// Sets object[key] to name. Stored names are bytes, and JSON strings are
// Unicode: a name that is valid UTF-8 is the string itself; any other gets
// object[key] with each stray byte shown as U+FFFD, for reading only, and
// object[key + "_bytes"] with the exact bytes in base64 (RFC 4648, with
// padding), which is what a script must use whenever it is present.
void SetName(Json& object, const std::string& key, const std::string& name);

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool ValidUtf8(const std::string& text);

// Writes object on standard output as one line.
void PrintJsonLine(const Json& object);

}  // namespace stowpak::cli
