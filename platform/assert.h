// STOWPAK_ASSERT(condition): a check of an invariant the code relies on for
// memory safety or for the format, where the proof lives in the code around
// it (a bound checked once a group, a margin reserved up front). Builds
// with STOWPAK_ENABLE_ASSERT defined (the sanitizer, fuzz and debug builds)
// stop at once with the failed condition and its place, so that a fuzzer
// or a test reports the broken promise itself rather than what follows from
// it. Other builds compile the condition but never evaluate it: no code, no
// cost, and an assertion cannot rot into something that no longer compiles.
#pragma once

#if defined(STOWPAK_ENABLE_ASSERT)

#include <cstdio>
#include <cstdlib>

namespace stowpak {

// abort() rather than an exception: nothing may go on past a broken
// invariant, and the sanitizers and fuzzers report an abort with a stack.
[[noreturn]] inline void AssertionFailed(const char* condition, const char* file, int line, const char* function) {
    std::fprintf(stderr, "%s:%d: %s: assertion failed: %s\n", file, line, function, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace stowpak

#define STOWPAK_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::stowpak::AssertionFailed(#condition, __FILE__, __LINE__, __func__))

#else

#define STOWPAK_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))

#endif
