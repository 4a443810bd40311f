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

std::string DescribeWithCauses(const std::exception& e) {
    std::string text = e.what();
    const std::exception* current = &e;
    // Nested causes are reached by rethrowing; each level is caught by
    // reference and kept alive only while its own handler runs, so the
    // walk is written as a recursion over the handlers.
    struct Walker {
        static void Next(const std::exception& outer, std::string& text) {
            try {
                std::rethrow_if_nested(outer);
            } catch (const std::exception& inner) {
                std::string message = inner.what();
                if (!message.empty()) text += ": " + message;
                Next(inner, text);
            } catch (...) {
            }
        }
    };
    Walker::Next(*current, text);
    return text;
}

}  // namespace stowpak
