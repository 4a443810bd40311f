// Backup operation: placeholder until the operation lands.
#include "archive/backup.h"
#include "platform/exception.h"

namespace stowpak {
bool TStowpak::Backup(const std::vector<std::string>&, std::string) { throw Exception("Backup is not available yet"); }
}  // namespace stowpak
