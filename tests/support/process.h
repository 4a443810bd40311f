// What this process holds at a moment, counted from /proc: a run of the
// component must give back every descriptor and every thread it took.
#pragma once

namespace stowpak::testing {

int OpenDescriptors();
int RunningThreads();

}  // namespace stowpak::testing
