// Restore operation: placeholder until the operation lands.
#include "archive/backup.h"
#include "platform/exception.h"

namespace stowpak {
std::int32_t TStowpak::Restore(std::string, std::string) { throw Exception("Restore is not available yet"); }
void TStowpak::ReadSegment(TStream&, TStream*, bool) { throw Exception("Restore is not available yet"); }
}  // namespace stowpak
