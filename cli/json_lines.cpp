/*
 * Prints JSON objects one to a line and puts names of arbitrary bytes into them without loss.
 * SequenceAt alone judges UTF-8: ValidUtf8 walks a name with it, and SetName walks a rejected name
 * again to mark its stray bytes. The exact bytes then go beside that text in base64.
 */
#include "cli/json_lines.h"

#include <cstdio>

namespace stowpak::cli {
namespace {

// The length of the well-formed UTF-8 sequence at text[i], 0 when the
// byte there begins none.
std::size_t SequenceAt(const std::string& text, std::size_t i) {
    // Needs i < text.size(). Where char is signed, bytes from 0x80 up would compare as negative
    // without the cast.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0) low = 0xA0;   // overlong
        if (b == 0xED) high = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) low = 0x90;   // overlong
        if (b == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // Tested before any later byte is read: E2 82 at the end of text wants three bytes, has two,
    // and yields 0.
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

std::string Base64(const std::string& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
    }
    // The one or two bytes left over take the high bits of v, zeros below: a single FF gives /w==.
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
    }
    return out;
}

}  // namespace

bool ValidUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = SequenceAt(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void SetName(Json& object, const std::string& key, const std::string& name) {
    if (ValidUtf8(name)) {
        object[key] = name;
        return;
    }
    std::string shown;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = SequenceAt(name, i);
        if (n == 0) {
            shown += "\xEF\xBF\xBD";  // U+FFFD
            // Skips one byte only, so valid text right after it survives: 61 FF 62 shows as a,
            // U+FFFD, b, with Yf9i as its base64.
            ++i;
        } else {
            shown.append(name, i, n);
            i += n;
        }
    }
    object[key] = shown;
    object[key + "_bytes"] = Base64(name);
}

void PrintJsonLine(const Json& object) {
    // dump() throws on a string that is not UTF-8, so names go in through SetName; it escapes
    // newlines inside strings.
    const std::string line = object.dump();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace stowpak::cli
