#include "stowpak/exception.h"

#include <cstring>

namespace stowpak {

namespace {
std::string Join(const std::string& name, const std::string& reason) {
    return name.empty() ? reason : name + ": " + reason;
}
}  // namespace

EOSError::EOSError(const std::string& name, int error) : Exception(Join(name, std::strerror(error))), error_(error) {}

EOSError::EOSError(const std::string& name, const std::string& reason) : Exception(Join(name, reason)) {}

FailureKind KindOf(const std::exception& e) {
    const auto* ours = dynamic_cast<const Exception*>(&e);
    return ours ? ours->Kind() : FailureKind::Other;
}

void ForEachCause(const std::exception& e, const std::function<bool(const std::exception&)>& visit) {
    if (!visit(e)) return;
    // Nested causes are reached by rethrowing; each level is caught by
    // reference and kept alive only while its own handler runs, so the
    // walk is a recursion over the handlers.
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        ForEachCause(cause, visit);
    } catch (...) {
        // A cause that is no std::exception has no message: the walk ends
        // with the level before it.
    }
}

std::string DescribeWithCauses(const std::exception& e) {
    std::string text;
    ForEachCause(e, [&](const std::exception& level) {
        const std::string message = level.what();
        if (&level == &e) {
            text = message;
        } else if (!message.empty()) {
            text += ": " + message;
        }
        return true;
    });
    return text;
}

std::string RootMessage(const std::exception& e) {
    std::string root;
    ForEachCause(e, [&](const std::exception& level) {
        root = level.what();
        return true;
    });
    return root;
}

}  // namespace stowpak
