// Text and checks shared by the commands.
#pragma once

#include <exception>
#include <string>

#include "stowpak/env.h"
#include "archive/reports.h"  // kSalvageLastEntry, the advice of list and test
#include "stowpak/names_and_times.h"  // EscapeName

namespace stowpak::cli {

// True when the archive (its first volume) is a file; otherwise says why
// not on standard error ("Cannot open file NAME: No such file or
// directory"). Checked before anything is printed or written, so that every
// command says the same about a wrong name; restore needs it besides, for
// the component takes a missing archive for an empty one.
bool ArchiveFound(Env& env, const std::string& archive);

// The system's reason why name cannot be opened for reading; "" when it can.
std::string WhyNotReadable(Env& env, const std::string& name);

// Reports error, the failure of an archive that ends before its end
// marker, with a line saying so (most often a backup was interrupted or
// cancelled) and what keeps the data it still holds; returns the exit
// status.
int ReportCutShort(const std::string& error, const std::string& advice);

}  // namespace stowpak::cli
