// Pure helpers on file names and DOS date-times: no system calls, except
// the time zone that local DOS date-times are read in. DOS date-times are
// local time; -1 when the year is outside 1980..2107.
#pragma once

#include <cstdint>
#include <string>

namespace stowpak {

// Up to and including the last "/"; "" when there is none.
std::string ExtractFilePath(const std::string& name);
// What follows the last "/".
std::string ExtractFileName(const std::string& name);
// Replaces the extension (from the last point of the last component on)
// or appends ext when there is none. ext includes its point.
std::string ChangeFileExt(const std::string& name, const std::string& ext);
// Removes characters of code 32 or less from both ends.
std::string Trim(const std::string& s);

// Matches one name against one pattern component: "*", "?", and "*.*"
// matching every name. Case-sensitive.
bool MatchesMask(const std::string& name, const std::string& mask);

// Packs seconds since the epoch as a local DOS date-time; -1 out of range.
std::int32_t UnixToDosDateTime(std::int64_t seconds);
// Unpacks; false when the value is no valid date-time.
bool DosDateTimeToUnix(std::int32_t dos, std::int64_t& seconds);

}  // namespace stowpak
