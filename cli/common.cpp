#include "cli/common.h"

#include "cli/command.h"

namespace stowpak::cli {

bool ArchiveFound(Env& env, const std::string& archive) {
    if (env.FileExists(archive)) return true;
    ReportError("Cannot open file " + archive);
    return false;
}

}  // namespace stowpak::cli
