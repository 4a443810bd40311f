/*
 * Runs a callable and turns what it raises into text: ErrorOf() catches only the library's
 * Exception, DescribeFailure() any std::exception, causes included.
 */
#include "support/failure.h"

#include "stowpak/exception.h"

namespace stowpak::testing {

std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no error)";
}

std::string DescribeFailure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return DescribeWithCauses(e);
    }
    return "(no error)";
}

}  // namespace stowpak::testing
