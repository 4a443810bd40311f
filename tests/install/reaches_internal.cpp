// Must not compile against the library: archive/ is internal, and only
// include/ is given to the library's users.
#include "archive/format.h"

int main() { return 0; }
