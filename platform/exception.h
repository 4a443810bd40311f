// The general exception class of stowpak and the fixed messages of the
// stream layer. Every failure the library reports is an Exception (or a
// subclass) carrying one English message; callers show Message() as is.
#pragma once

#include <stdexcept>
#include <string>

namespace stowpak {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// Raised by a stream read that comes short or fails.
class EReadError : public Exception {
public:
    EReadError() : Exception("Stream read error") {}
};

// Raised by a stream write that fails or is short (disk full, ...).
class EWriteError : public Exception {
public:
    EWriteError() : Exception("Stream write error") {}
};

// Raised when an existing file cannot be opened.
class EFOpenError : public Exception {
public:
    explicit EFOpenError(const std::string& name) : Exception("Cannot open file " + name) {}
};

// Raised when a file cannot be created (or emptied) for writing.
class EFCreateError : public Exception {
public:
    explicit EFCreateError(const std::string& name) : Exception("Cannot create file " + name) {}
};

// Raised by ForceDirectories for a name it cannot make.
class EInOutError : public Exception {
public:
    explicit EInOutError(const std::string& message) : Exception(message) {}
};

}  // namespace stowpak
