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

// A name as ls and tar show it: control characters and backslashes escaped
// as \n, \r, \t, \\ and \ooo (C1 controls in their UTF-8 form too, which
// some terminals obey), everything else as it is. Every front end shows
// names, and the messages that carry them, this way: a name must not be
// able to forge a line of its own.
std::string EscapeName(const std::string& name);
// Whether text holds a sequence that EscapeName writes for a character (a
// backslash before n, r, t, a backslash or an octal digit): such text may
// stand for another name than the one it spells.
bool HoldsEscape(const std::string& text);

// Matches one name against one pattern component: "*", "?", and "*.*"
// matching every name. Case-sensitive.
bool MatchesMask(const std::string& name, const std::string& mask);

// Packs seconds since the epoch as a local DOS date-time; -1 out of range.
std::int32_t UnixToDosDateTime(std::int64_t seconds);
// Unpacks; false when the value is no valid date-time.
bool DosDateTimeToUnix(std::int32_t dos, std::int64_t& seconds);

}  // namespace stowpak
