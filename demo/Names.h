// File names and archive texts are bytes: an archive made on another
// system holds names in its 8-bit code page ("M\xe4rz.txt"), and a Linux
// file system accepts any bytes but "/" and NUL. The window shows them as
// QString and must give back exactly the bytes it was given, so the two
// conversions here are inverse to each other: valid UTF-8 becomes its
// characters, and every byte that is not part of valid UTF-8 becomes one
// of the code units U+DC80..U+DCFF, which no valid UTF-8 text can yield
// and which Qt draws as a replacement mark. QFile::decodeName would turn
// such a byte into U+FFFD and lose it.
#pragma once

#include <QString>
#include <string>

namespace stowpak::demo {

// Bytes to text for the window; never fails, never loses a byte.
QString DisplayName(const std::string& bytes);

// Text back to bytes: LocalName(DisplayName(b)) == b for every b. Text the
// user typed is written as UTF-8.
std::string LocalName(const QString& text);

// A name, or a text that carries names (a message, a title), as the window
// shows it: control characters and backslashes escaped as the command line
// shows them (EscapeName), so that a newline in a name makes no second
// line. For display only: whatever is done with a name is done with its
// bytes.
QString ShownName(const std::string& bytes);
QString ShownName(const QString& name);

}  // namespace stowpak::demo
