/*
 * Groups entry indices by file identity, then lets each group of two or more settle on at most one
 * owner.
 */
#include "names/shared_files.hpp"

#include <map>
#include <utility>

namespace mirevolt {

std::vector<bool> file_owners(std::span<const std::optional<FileId>> ids,
                              const std::function<bool(std::size_t index)>& extractable) {
    std::vector<bool> owns(ids.size(), true);
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::size_t>> sharers;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i]) sharers[{ids[i]->volume, ids[i]->index}].push_back(i);
    for (const auto& [id, users] : sharers) {
        if (users.size() < 2) continue;
        bool owned = false;
        for (auto user = users.rbegin(); user != users.rend(); ++user) {
            // Once owned is set, extractable isn't asked again: of sharers 2, 5 and 7 with 7 not
            // extractable, 5 owns.
            owns[*user] = !owned && extractable(*user);
            owned = owned || owns[*user];
        }
    }
    return owns;
}

}  // namespace mirevolt
