#include "cli/common.h"

#include <cstdio>

#include "archive/archive_start.h"
#include "archive/reports.h"
#include "cli/command.h"
#include "stowpak/exception.h"

namespace stowpak::cli {

namespace {

std::string LaterVolumeText(const std::string& archive, const ArchiveStart& start) {
    return archive + (start.Volume ? " is volume " + std::to_string(start.Volume) + " of an archive"
                                   : " is a later volume of an archive");
}

}  // namespace

bool ArchiveFound(Env& env, const std::string& archive, bool titleOnly) {
    if (!env.FileExists(archive)) {
        try {
            env.OpenRead(archive);
            // Opened, yet no regular file: a device, say.
            ReportError("Cannot open file " + archive + ": not an archive file");
        } catch (const std::exception& e) {
            ReportError(DescribeWithCauses(e));
        }
        return false;
    }
    ArchiveStart start;
    try {
        start = ExamineArchiveStart(env, archive);
    } catch (const std::exception& e) {
        ReportError(DescribeWithCauses(e));
        return false;
    }
    switch (start.Kind) {
        case ArchiveStartKind::NoFile:  // gone since: the reader will say so
        case ArchiveStartKind::Archive: return true;
        case ArchiveStartKind::NoEntry:
            if (titleOnly) return true;
            ReportError(archive +
                        ": the archive is cut short before its first entry (an interrupted or cancelled backup); it "
                        "holds no file");
            return false;
        case ArchiveStartKind::DamagedFirstRecord:
            if (titleOnly) return true;
            ReportError(archive + ": " + start.Reason);
            return false;
        case ArchiveStartKind::LaterVolume:
            ReportError(LaterVolumeText(archive, start) + "; give its first volume");
            return false;
        case ArchiveStartKind::Empty:
        case ArchiveStartKind::NotArchive: break;
    }
    ReportError(archive + ": not a stowpak archive (" + start.Reason + ")");
    return false;
}

bool ArchiveReplaceable(Env& env, const std::string& archive) {
    const std::string notReplaced = "; not replaced (--force replaces it)";
    try {
        const ArchiveStart start = ExamineArchiveStart(env, archive);
        if (start.Replaceable()) return true;
        if (start.Kind == ArchiveStartKind::LaterVolume) {
            ReportError(LaterVolumeText(archive, start) + notReplaced);
        } else {
            ReportError(archive + " exists and is not a stowpak archive" + notReplaced);
        }
    } catch (const std::exception& e) {
        ReportError(archive + " exists and cannot be read (" + RootMessage(e) + ")" + notReplaced);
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
