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

// The message at the root of an exception's causes: the system's reason
// ("Permission denied") where there is one.
std::string SystemReason(const std::exception& e);

// The system's reason why name cannot be opened for reading; "" when it can.
std::string WhyNotReadable(Env& env, const std::string& name);

// Said after the error where an archive ends before its end marker (most
// often a backup that was interrupted or cancelled), with what keeps the
// data it still holds.
void ReportCutShort(const std::string& advice);

}  // namespace stowpak::cli
