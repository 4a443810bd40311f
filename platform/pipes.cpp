/*
 * Grows a pipe's kernel buffer on request, dropping every failure silently.
 */
#include "platform/pipes.h"

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>

namespace stowpak {

void WidenPipe(int fd, std::size_t bytes) {
    struct stat st {};
    // The size is passed as an int below.
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || bytes > INT_MAX) return;
    const int now = ::fcntl(fd, F_GETPIPE_SZ);
    // Setting a smaller size would shrink the pipe.
    if (now < 0 || static_cast<std::size_t>(now) >= bytes) return;
    (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
}

}  // namespace stowpak
