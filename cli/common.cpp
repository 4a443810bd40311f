#include "cli/common.h"

#include <cstdio>

#include "archive/reports.h"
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

std::string WhyNotReadable(Env& env, const std::string& name) {
    try {
        env.OpenRead(name);
    } catch (const std::exception& e) {
        return RootMessage(e);
    }
    return {};
}

int ReportCutShort(const std::string& error, const std::string& advice) {
    ReportError(error);
    ReportError(CutShortHint(advice));
    return kExitFailure;
}

}  // namespace stowpak::cli
