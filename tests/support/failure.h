// What a call raises, as text a test compares: the message alone, or the
// message with the causes that ride with it.
#pragma once

#include <functional>
#include <string>

namespace stowpak::testing {

// The message of the stowpak::Exception that f raises; "(no error)" when
// it returns. Any other exception passes through.
std::string ErrorOf(const std::function<void()>& f);
// The exception f raises with its causes ("Cannot read file: /d/a: Stream
// write error"); "(no error)" when it returns.
std::string DescribeFailure(const std::function<void()>& f);

}  // namespace stowpak::testing
