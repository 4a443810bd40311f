// The general exception class of stowpak and the fixed messages of the
// stream layer. Every failure the library reports is an Exception (or a
// subclass) carrying one English message; callers show Message() as is.
#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace stowpak {

// What a failure is, for a caller that acts on it rather than only shows
// it (offers a salvage, says that a backup was cut off). Read directly
// from the exception a caller catches: a failure raised with a cause and
// no kind of its own takes its cause's (RaiseWithCause).
enum class FailureKind {
    Other,
    ReadFailure,  // a read failed or came short
    CutShort,     // an archive ends before the record or segment that should be there
    Damaged,      // an archive or a block holds what no writer makes
};

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message, FailureKind kind = FailureKind::Other)
        : std::runtime_error(message), kind_(kind) {}
    std::string Message() const { return what(); }
    FailureKind Kind() const { return kind_; }
    // Takes the kind of a cause, unless it has one of its own.
    void InheritKind(FailureKind cause) {
        if (kind_ == FailureKind::Other) kind_ = cause;
    }

private:
    FailureKind kind_;
};

// The kind of e when it is one of ours; Other for anything else.
FailureKind KindOf(const std::exception& e);

// Raised by a stream read that comes short or fails.
class EReadError : public Exception {
public:
    EReadError() : Exception("Stream read error", FailureKind::ReadFailure) {}

protected:
    // A read error that says more of why (ECutSegment, ECutRecord).
    explicit EReadError(FailureKind kind) : Exception("Stream read error", kind) {}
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

// The system's reason for a failure, with the file it concerns: "NAME:
// No space left on device". Travels as the cause (nested exception) of the
// fixed-message exceptions above, so that callers who only show Message()
// see exactly what they always saw, and a front end can tell the user why.
class EOSError : public Exception {
public:
    EOSError(const std::string& name, int error);
    // A reason that is no errno, such as "unexpected end of file".
    EOSError(const std::string& name, const std::string& reason);
    int Error() const { return error_; }

private:
    int error_ = 0;
};

// Raises outer with the exception in hand as its cause, and of its kind
// unless outer has one. Call it only from inside a catch block.
template <class E>
[[noreturn]] void RaiseWithCause(E outer) {
    try {
        throw;
    } catch (const std::exception& cause) {
        outer.InheritKind(KindOf(cause));
    } catch (...) {
        // A cause that is no std::exception has no kind to pass on.
    }
    std::throw_with_nested(std::move(outer));
}

// Raises outer with EOSError(name, error) as its cause.
template <class E>
[[noreturn]] void RaiseWithReason(E outer, const std::string& name, int error) {
    try {
        throw EOSError(name, error);
    } catch (...) {
        std::throw_with_nested(std::move(outer));
    }
}

// The same with a reason that is no errno ("unexpected end of file").
template <class E>
[[noreturn]] void RaiseWithReason(E outer, const std::string& name, const std::string& reason) {
    try {
        throw EOSError(name, reason);
    } catch (...) {
        std::throw_with_nested(std::move(outer));
    }
}

// Calls visit with e, then with each of its causes in turn, outermost
// first, for as long as visit returns true.
void ForEachCause(const std::exception& e, const std::function<bool(const std::exception&)>& visit);

// The message at the root of e's causes (e's own when it has none): the
// system's reason ("Permission denied") where there is one.
std::string RootMessage(const std::exception& e);

// The message of e followed by the messages of its causes, each after
// ": ": "Cannot read file: /srv/a.bin: No space left on device".
std::string DescribeWithCauses(const std::exception& e);

// Raised by ForceDirectories for a name it cannot make.
class EInOutError : public Exception {
public:
    explicit EInOutError(const std::string& message) : Exception(message) {}
};

}  // namespace stowpak
