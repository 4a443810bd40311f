// Text and checks shared by the commands.
#pragma once

#include <exception>
#include <string>

#include "stowpak/env.h"

namespace stowpak::cli {

// True when the archive (its first volume) is a file; otherwise says why
// not on standard error ("Cannot open file NAME: No such file or
// directory"). Checked before anything is printed or written, so that every
// command says the same about a wrong name; restore needs it besides, for
// the component takes a missing archive for an empty one.
bool ArchiveFound(Env& env, const std::string& archive);

// A name as ls and tar show it: control characters and backslashes escaped
// as \n, \r, \t, \\ and \ooo (C1 controls in their UTF-8 form too, which
// some terminals obey), everything else as it is.
std::string EscapeName(const std::string& name);

// The system's reason why name cannot be opened for reading; "" when it can.
std::string WhyNotReadable(Env& env, const std::string& name);

// Reports error, the failure of an archive that ends before its end
// marker, with a line saying so (most often a backup was interrupted or
// cancelled) and what keeps the data it still holds; returns the exit
// status.
int ReportCutShort(const std::string& error, const std::string& advice);
// The advice of the commands that only read: list and test.
extern const char* const kSalvageLastEntry;

}  // namespace stowpak::cli
