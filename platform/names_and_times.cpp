#include "stowpak/names_and_times.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace stowpak {

std::string ExtractFilePath(const std::string& name) {
    auto slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& name) {
    auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string ChangeFileExt(const std::string& name, const std::string& ext) {
    auto slash = name.rfind('/');
    auto dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
    return name.substr(0, dot) + ext;
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

std::string EscapeName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    auto octal = [&out](unsigned char c) {
        char buf[5];
        std::snprintf(buf, sizeof buf, "\\%03o", c);
        out += buf;
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        switch (c) {
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\\': out += "\\\\"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            octal(c);
        } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            octal(c);
            octal(static_cast<unsigned char>(name[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool HoldsEscape(const std::string& text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '\\') continue;
        const char next = text[i + 1];
        if (next == 'n' || next == 'r' || next == 't' || next == '\\' || (next >= '0' && next <= '7')) return true;
    }
    return false;
}

bool MatchesMask(const std::string& name, const std::string& mask) {
    // "*.*" asks for every name, with or without a point.
    if (mask == "*.*") return true;
    // Iterative wildcard match with one backtrack point for the last "*".
    std::size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
    while (n < name.size()) {
        // A "*" is always a wildcard, also where the name holds a "*" of
        // its own: taken as that character, it would match nothing more.
        if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (starM != std::string::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

std::int32_t UnixToDosDateTime(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return -1;
    int year = tm.tm_year + 1900;
    if (year < 1980 || year > 2107) return -1;
    std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                         (static_cast<std::uint32_t>(tm.tm_mon + 1) << 5) | static_cast<std::uint32_t>(tm.tm_mday);
    int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second folds into :58
    std::uint32_t time = (static_cast<std::uint32_t>(tm.tm_hour) << 11) | (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                         static_cast<std::uint32_t>(sec / 2);
    return static_cast<std::int32_t>((date << 16) | time);
}

namespace {

bool SameHour(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour;
}

// mktime looks at the zone file again on every call (a status query each),
// and a restore sets a time on every file. So the start of a local hour is
// converted once and kept (per thread, for the TZ in force), and a time in
// that hour is its start plus its minutes and seconds. Only an hour through
// which local time runs evenly is kept: it begins at :00:00 and ends at
// :59:59 with no change of offset, and neither the second before nor the
// one after it falls into it again. Any other hour (a change of offset, a
// leap second) goes to mktime each time, as every time did before.
struct HourCache {
    std::uint32_t key = 0;  // date and hour of the DOS value, 0 for none
    std::string tz;
    std::time_t start = 0;
};

bool HourStart(std::uint32_t key, const std::tm& hour, std::time_t& start) {
    thread_local HourCache cache;
    const char* tzEnv = std::getenv("TZ");
    const std::string tz = tzEnv ? std::string("=") + tzEnv : std::string();
    if (cache.key == key && cache.tz == tz) {
        start = cache.start;
        return true;
    }
    std::tm tm = hour;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return false;
    std::tm first{}, last{}, before{}, after{};
    const std::time_t lastSecond = t + 3599, secondBefore = t - 1, secondAfter = t + 3600;
    if (!localtime_r(&t, &first) || !localtime_r(&lastSecond, &last) || !localtime_r(&secondBefore, &before) ||
        !localtime_r(&secondAfter, &after))
        return false;
    const bool even = SameHour(first, hour) && first.tm_min == 0 && first.tm_sec == 0 && SameHour(last, hour) &&
                      last.tm_min == 59 && last.tm_sec == 59 && first.tm_gmtoff == last.tm_gmtoff &&
                      !SameHour(before, hour) && !SameHour(after, hour);
    if (!even) return false;
    cache = {key, tz, t};
    start = t;
    return true;
}

}  // namespace

bool DosDateTimeToUnix(std::int32_t dos, std::int64_t& seconds) {
    auto v = static_cast<std::uint32_t>(dos);
    unsigned date = v >> 16, time = v & 0xFFFF;
    int year = static_cast<int>(date >> 9) + 1980;
    int month = static_cast<int>((date >> 5) & 0x0F);
    int day = static_cast<int>(date & 0x1F);
    int hour = static_cast<int>(time >> 11);
    int minute = static_cast<int>((time >> 5) & 0x3F);
    int second = static_cast<int>(time & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int maxDay = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > maxDay) return false;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    std::tm hourOnly = tm;
    hourOnly.tm_min = 0;
    hourOnly.tm_sec = 0;
    if (std::time_t start; HourStart(v >> 11, hourOnly, start)) {
        seconds = static_cast<std::int64_t>(start) + minute * 60 + second;
        return true;
    }
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return false;
    seconds = static_cast<std::int64_t>(t);
    return true;
}

}  // namespace stowpak
