#include "cli/progress_text.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <initializer_list>
#include <vector>

#include "stowpak/names_and_times.h"

namespace stowpak::cli {
namespace {

// The characters of text with the bytes and columns each takes.
struct Glyph {
    std::size_t bytes;
    std::size_t columns;
};

std::vector<Glyph> Glyphs(const std::string& text) {
    std::vector<Glyph> glyphs;
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < text.size()) {
        wchar_t wc = 0;
        const std::size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
        if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            state = std::mbstate_t{};
            glyphs.push_back({1, 1});
            ++i;
            continue;
        }
        const int w = ::wcwidth(wc);
        glyphs.push_back({n, w < 0 ? 1u : static_cast<std::size_t>(w)});
        i += n;
    }
    return glyphs;
}

// The end of text in at most width columns, "..." in front of what was
// cut: the end of a path is the file's own name.
std::string FitLeft(const std::string& text, std::size_t width) {
    if (DisplayWidth(text) <= width) return text;
    if (width <= 3) return std::string(width, '.');
    const std::vector<Glyph> glyphs = Glyphs(text);
    std::size_t columns = 0, bytes = 0;
    for (auto g = glyphs.rbegin(); g != glyphs.rend() && columns + g->columns <= width - 3; ++g) {
        columns += g->columns;
        bytes += g->bytes;
    }
    return "..." + text.substr(text.size() - bytes);
}

std::string Join(const std::vector<std::string>& parts) {
    std::string line;
    for (const std::string& p : parts) {
        if (p.empty()) continue;
        if (!line.empty()) line += "  ";
        line += p;
    }
    return line;
}

// value, at least base, in the largest of units (each base times the one
// before, the first base times the unit value counts in) that keeps it at
// least 1: "1.50 KiB", "12.3 MB/s".
std::string Scaled(double value, double base, std::initializer_list<const char*> units) {
    const char* unit = nullptr;
    for (const char* u : units) {
        if (unit && value < base) break;
        value /= base;
        unit = u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, value < 10.0 ? "%.2f %s" : "%.1f %s", value, unit);
    return buf;
}

}  // namespace

std::string FormatSize(std::int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    return Scaled(static_cast<double>(bytes), 1024.0, {"KiB", "MiB", "GiB", "TiB"});
}

std::string FormatRate(std::int64_t bytes, double seconds) {
    if (bytes <= 0 || seconds < 0.1) return {};
    const double rate = static_cast<double>(bytes) / seconds;
    if (rate < 1000.0) return std::to_string(static_cast<long long>(rate)) + " B/s";
    return Scaled(rate, 1000.0, {"kB/s", "MB/s", "GB/s", "TB/s"});
}

std::string FormatDuration(double seconds) {
    const long long total = seconds > 0 && seconds < static_cast<double>(LLONG_MAX / 2) ? std::llround(seconds) : 0;
    char buf[48];
    if (total >= 3600) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld", total / 60, total % 60);
    }
    return buf;
}

std::size_t DisplayWidth(const std::string& text) {
    std::size_t columns = 0;
    for (const Glyph& g : Glyphs(text)) columns += g.columns;
    return columns;
}

std::string ProgressLine(const ProgressState& s, int width) {
    const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
    const int percent = s.Percent < 0 ? 0 : (s.Percent > 100 ? 100 : s.Percent);

    constexpr int kBarWidth = 20;
    const int filled = percent * kBarWidth / 100;
    const std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "]";
    char pct[8];
    std::snprintf(pct, sizeof pct, "%3d%%", percent);
    std::string time = FormatDuration(s.Seconds) + " elapsed";
    std::string left;
    if (s.Seconds >= 1.0 && s.DoneBytes > 0 && s.TotalBytes >= s.DoneBytes) {
        const double remaining =
            s.Seconds * static_cast<double>(s.TotalBytes - s.DoneBytes) / static_cast<double>(s.DoneBytes);
        left = FormatDuration(remaining) + " left";
    }
    const std::string rate = FormatRate(s.DoneBytes, s.Seconds);
    const std::string name = EscapeName(s.Name);

    // From the fullest line to the barest; the first whose fixed part
    // leaves the name a dozen columns (or all it needs) wins, then the
    // first that fits without the name.
    const std::string timeLeft = left.empty() ? time : time + ", " + left;
    const std::vector<std::string> lines = {Join({bar, pct, timeLeft, rate}), Join({pct, timeLeft, rate}),
                                            Join({pct, timeLeft}), Join({pct, left.empty() ? time : left}),
                                            std::string(pct)};
    const std::size_t nameWidth = DisplayWidth(name);
    // The name only beside a time: on a narrow terminal the time left is
    // worth more.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& fixed = lines[i];
        const std::size_t w = DisplayWidth(fixed);
        if (w + 2 > room || nameWidth == 0) continue;
        const std::size_t forName = room - w - 2;
        if (forName >= std::min<std::size_t>(nameWidth, 12)) return fixed + "  " + FitLeft(name, forName);
    }
    for (const std::string& fixed : lines) {
        if (DisplayWidth(fixed) <= room) return fixed;
    }
    return std::string(pct).substr(0, room);
}

}  // namespace stowpak::cli
