// Checks shared by the commands that read an archive.
#pragma once

#include <string>

#include "platform/env.h"

namespace stowpak::cli {

// True when the archive (its first volume) is there; otherwise says
// "Cannot open file NAME" on standard error. Checked before anything is
// printed, so that every command says the same about a wrong name; restore
// needs it besides, for the component takes a missing archive for an empty
// one, where for a command it is a mistake in its argument.
bool ArchiveFound(Env& env, const std::string& archive);

}  // namespace stowpak::cli
