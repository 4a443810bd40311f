/*
 * Reads the catalogue of each archive, then settles name by name which archive restores it. A
 * missing catalogue stops the planning only after the whole list has been read, so the plan names
 * each archive that lacks one. Earlier catalogues only say where versions are stored.
 */
#include "archive/backup_set.h"

#include <optional>
#include <unordered_map>

namespace stowpak {

BackupSetPlan PlanBackupSet(Env& env, const std::vector<std::string>& archives) {
    BackupSetPlan plan;
    std::vector<Catalogue> catalogues;
    for (const std::string& archive : archives) {
        std::optional<Catalogue> catalogue = ReadArchiveCatalogue(env, archive);
        if (!catalogue) {
            plan.Uncatalogued.push_back(archive);
            continue;
        }
        catalogues.push_back(std::move(*catalogue));
    }
    if (!plan.Planned() || catalogues.empty()) return plan;

    // Past the return above, each archive has its catalogue, so an index means the same in both
    // vectors.
    for (std::size_t i = 1; i < catalogues.size(); ++i) {
        if (!catalogues[i - 1].StartedBefore(catalogues[i])) plan.OutOfOrder.push_back({archives[i], archives[i - 1]});
    }

    // The newest stored version of each name: the last archive that
    // stores it wins.
    std::unordered_map<std::string, std::pair<std::size_t, const CatalogueEntry*>> newest;
    // The map points into catalogues, which must not change until Names is filled.
    for (std::size_t i = 0; i < catalogues.size(); ++i) {
        for (const CatalogueEntry& e : catalogues[i].Entries) {
            if (e.Stored) newest[e.Name] = {i, &e};
        }
    }
    for (const CatalogueEntry& e : catalogues.back().Entries) {
        const auto it = newest.find(e.Name);
        if (it == newest.end()) {
            plan.Missing.push_back(e.Name);
            continue;
        }
        plan.Names.push_back({e.Name, it->second.first, it->second.second->Size, it->second.second->MTime});
    }
    return plan;
}

}  // namespace stowpak
