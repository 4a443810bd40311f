/*
 * Checks an archive's name before a command works on it, and builds error texts that commands
 * share. The checks answer with a bool and have already reported the reason when it is false, so a
 * caller need only stop. ArchiveFound() first lets PlacingFinished() complete interrupted renames,
 * then looks for the file, then judges how it begins. Exceptions from these steps are turned into
 * messages here and do not reach the caller.
 */
#include "cli/common.h"

#include <cstdio>

#include "archive/archive_start.h"
#include "archive/reports.h"
#include "archive/staged_volumes.h"
#include "cli/command.h"
#include "stowpak/exception.h"

namespace stowpak::cli {

bool PlacingFinished(Env& env, const std::string& archive) {
    try {
        // A count of 0 means there was nothing to rename and passes silently; a positive one is
        // announced but is no failure.
        if (const int named = FinishPlacing(env, archive); named > 0) {
            std::fprintf(stderr,
                         "stowpak: %s: a backup stopped while its volumes took their names; the %d left under "
                         "temporary names took theirs now\n",
                         EscapeName(archive).c_str(), named);
        }
        return true;
    } catch (const std::exception& e) {
        ReportError(DescribeWithCauses(e));
        return false;
    }
}

bool ArchiveFound(Env& env, const std::string& archive, bool titleOnly) {
    // Has to come before the look for the file: the volumes may still lie under temporary names,
    // and the archive would seem to be missing.
    if (!PlacingFinished(env, archive)) return false;
    if (!env.FileExists(archive)) {
        try {
            // Opened only for the exception, whose text carries the system's reason; the result is
            // not kept.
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
        // Both leave the switch for the shared message below, where start.Reason tells them apart.
        case ArchiveStartKind::Empty:
        case ArchiveStartKind::NotArchive: break;
    }
    ReportError(archive + ": not a stowpak archive (" + start.Reason + ")");
    return false;
}

bool ArchiveReplaceable(Env& env, const std::string& archive, bool incremental) {
    const std::string why = WhyNotReplaceable(env, archive);
    if (why.empty()) {
        // Looked at only when the file passed the first check, so at most one reason is reported.
        // Without incremental the text stays empty and the archive may be replaced.
        const std::string full = incremental ? WhyIncrementalMayNotReplace(env, archive) : std::string();
        if (full.empty()) return true;
        ReportError(full + " (--force replaces it)");
        return false;
    }
    ReportError(why + "; not replaced (--force replaces it)");
    return false;
}

std::string SetOutOfOrderText(const std::string& archive, const std::string& before) {
    return archive + " was made before " + before + ", which is given before it";
}

std::string MissingFromSetText(const std::string& name) {
    return EscapeName(name) + ": listed by the last catalogue but stored in no archive of the set";
}

std::string WhyNotReadable(Env& env, const std::string& name) {
    try {
        // The opened file is dropped at once; what counts is whether opening throws.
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
