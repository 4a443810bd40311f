// Pipes the command-line tool streams through.
#pragma once

#include <cstddef>

namespace stowpak {

// Asks for a pipe buffer of at least bytes when fd is a pipe, so that a
// program streaming large blocks hands each one over in one piece and the
// process at the other end is woken once per block. Anything else, or a
// kernel that refuses (the size is capped for unprivileged users), keeps
// what it has: this only saves wake-ups.
void WidenPipe(int fd, std::size_t bytes);

}  // namespace stowpak
