#include "cli/common.h"

#include <cstdio>

#include "cli/command.h"
#include "stowpak/exception.h"

namespace stowpak::cli {

bool ArchiveFound(Env& env, const std::string& archive) {
    if (env.FileExists(archive)) return true;
    try {
        env.OpenRead(archive);
        // Opened, yet no regular file: a device, say.
        ReportError("Cannot open file " + archive + ": not an archive file");
    } catch (const std::exception& e) {
        ReportError(DescribeWithCauses(e));
    }
    return false;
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

std::string WhyNotReadable(Env& env, const std::string& name) {
    try {
        env.OpenRead(name);
    } catch (const std::exception& e) {
        return RootMessage(e);
    }
    return {};
}

const char* const kSalvageLastEntry = "'stowpak restore --salvage' keeps what it holds of its last entry";

int ReportCutShort(const std::string& error, const std::string& advice) {
    ReportError(error);
    ReportError("the archive is cut short (an interrupted or cancelled backup); " + advice);
    return kExitFailure;
}

}  // namespace stowpak::cli
