#include "support/process.h"

#include <dirent.h>

namespace stowpak::testing {
namespace {

// The entries of a /proc directory; the descriptor that reads it counts
// too, the same before and after a run.
int CountEntries(const char* dir) {
    int n = 0;
    DIR* d = ::opendir(dir);
    if (!d) return -1;
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
    return n;
}

}  // namespace

int OpenDescriptors() { return CountEntries("/proc/self/fd"); }
int RunningThreads() { return CountEntries("/proc/self/task"); }

}  // namespace stowpak::testing
