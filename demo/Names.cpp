/*
 * Turns names from raw bytes into QString and back without loss. DisplayName walks the bytes and
 * lets ValidSequence decide whether a whole character or one stray byte comes next; LocalName
 * walks the UTF-16 units back, with AppendUtf8 encoding the ordinary characters. Both directions
 * rely on kEscapeBase, so the mapping can only change in both at once. ShownName escapes first and
 * converts afterwards.
 */
#include "Names.h"

#include "stowpak/names_and_times.h"

namespace stowpak::demo {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // byte b shows as U+DC00 + b (b >= 0x80)

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at bytes[i], or 0 when the byte
// there does not start one. Overlong forms, surrogates and code points
// above U+10FFFF are not valid: they would not come back byte for byte.
std::size_t ValidSequence(const std::string& bytes, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    // At least 1, as the caller keeps i below the size. Each branch tests it before reading
    // further bytes, so a sequence cut off at the end gives 0.
    const std::size_t left = bytes.size() - i;
    const unsigned char c = at(0);
    if (c < 0x80) return 1;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && IsContinuation(at(1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !IsContinuation(at(1)) || !IsContinuation(at(2))) return 0;
        if (c == 0xE0 && at(1) < 0xA0) return 0;   // overlong
        if (c == 0xED && at(1) >= 0xA0) return 0;  // a surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !IsContinuation(at(1)) || !IsContinuation(at(2)) || !IsContinuation(at(3))) return 0;
        if (c == 0xF0 && at(1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && at(1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

// Does not check cp, so the caller must keep lone surrogates out. U+00E4 gives C3 A4.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

QString DisplayName(const std::string& bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t n = ValidSequence(bytes, i);
        if (n == 0) {
            text += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[i])));
            // Only one byte is passed over, so a valid character right behind it is still found:
            // in "M\xe4rz" the E4 becomes U+DCE4 and "r" stays "r".
            ++i;
        } else {
            text += QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(n));
            i += n;
        }
    }
    return text;
}

std::string LocalName(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // Pairs must be tested before escapes: U+1F480 is D83D DC80, and its second half alone
        // would be taken for the byte 80.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            AppendUtf8(out, QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
            out += static_cast<char>(u - kEscapeBase);
        } else if (QChar::isSurrogate(u)) {
            AppendUtf8(out, 0xFFFD);  // half a pair that no byte stood for
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

QString ShownName(const std::string& bytes) { return DisplayName(EscapeName(bytes)); }

QString ShownName(const QString& name) { return ShownName(LocalName(name)); }

}  // namespace stowpak::demo
