// Text and checks shared by the commands.
#pragma once

#include <exception>
#include <string>

#include "archive/reports.h"  // kSalvageLastEntry, the advice of list and test
#include "stowpak/env.h"
#include "stowpak/names_and_times.h"  // EscapeName

namespace stowpak::cli {

// Carries out the renames a backup of archive was stopped in the middle of
// (FinishPlacing), saying so; reports a failure and returns false.
bool PlacingFinished(Env& env, const std::string& archive);

// True when the archive (its first volume) is a file that begins like
// one; otherwise says why not on standard error: "Cannot open file NAME: No
// such file or directory", "NAME: not a stowpak archive (title length
// 5456709 is longer than the file)", "NAME is volume 2 of an archive; give
// its first volume", or that its first record is damaged or that it ends
// before its first entry (no --salvage can keep anything of either).
// Checked before anything is printed or written, so that every command
// says the same about a wrong name; restore needs it besides, for the
// component takes a missing archive for an empty one. titleOnly asks of
// the header alone.
bool ArchiveFound(Env& env, const std::string& archive, bool titleOnly = false);

// True when a backup may write its archive under the name archive: there
// is nothing there, or an empty file, or the first volume of an archive;
// otherwise says on standard error that the file is not replaced and that
// --force replaces it ("NAME exists and is not a stowpak archive; not
// replaced (--force replaces it)"). With incremental, an archive whose
// catalogue says it holds a full backup is not replaced either ("NAME
// holds a full backup; an incremental does not replace it (--force
// replaces it)").
bool ArchiveReplaceable(Env& env, const std::string& archive, bool incremental = false);

// What restore --set and list --set say of a set that does not hold
// together: an archive given after one made later ("tue.bck was made
// before ..."), and a name of the last state stored in no archive.
std::string SetOutOfOrderText(const std::string& archive, const std::string& before);
std::string MissingFromSetText(const std::string& name);

// The system's reason why name cannot be opened for reading; "" when it can.
std::string WhyNotReadable(Env& env, const std::string& name);

// Reports error, the failure of an archive that ends before its end
// marker, with a line saying so (most often a backup was interrupted or
// cancelled) and what keeps the data it still holds; returns the exit
// status.
int ReportCutShort(const std::string& error, const std::string& advice);

}  // namespace stowpak::cli
