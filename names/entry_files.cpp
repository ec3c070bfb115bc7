#include "names/entry_files.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "names/ascii_case.hpp"

namespace mirevolt {
namespace {

using IdKey = std::pair<std::uint64_t, std::uint64_t>;

IdKey id_key(const FileId& id) {
    return {id.volume, id.index};
}

// Entries joined into groups, each found by its first entry.
struct Groups {
    std::vector<std::size_t> parent;

    explicit Groups(std::size_t count) : parent(count) {
        std::iota(parent.begin(), parent.end(), std::size_t{0});
    }
    std::size_t find(std::size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    }
    void join(std::size_t a, std::size_t b) {
        a = find(a);
        b = find(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
};

// Joins the entries that have the same key; gives each key's first entry.
template <typename Key>
void join_alike(std::map<Key, std::size_t>& first, const Key& key, std::size_t i, Groups& groups) {
    const auto [slot, fresh] = first.emplace(key, i);
    if (!fresh) groups.join(slot->second, i);
}

// Drops the PNG paths that no entry may have: another entry's file, by spelling or identity,
// or one path for pictures of entries that share no file.
void drop_taken_png_paths(DirectoryFiles& files, PathRules rules,
                          std::vector<std::optional<FileId>>& pngIds,
                          const std::vector<std::optional<FileId>>& diskIds) {
    std::map<std::string, std::size_t> diskKeys;
    std::map<IdKey, std::size_t> diskFiles;
    for (std::size_t i = 0; i < files.entries.size(); ++i) {
        if (!files.entries[i].disk.refused)
            diskKeys.emplace(path_key(files.entries[i].disk.path, rules), i);
        if (diskIds[i]) diskFiles.emplace(id_key(*diskIds[i]), i);
    }
    // The groups each PNG path (by spelling, and by identity where it is there) belongs to.
    std::map<std::string, std::vector<std::size_t>> pngKeys;
    std::map<IdKey, std::vector<std::size_t>> pngFiles;
    for (std::size_t i = 0; i < files.entries.size(); ++i) {
        EntryFiles& entry = files.entries[i];
        if (!entry.png) continue;
        const std::string key = path_key(entry.png->path, rules);
        if (diskKeys.contains(key) || (pngIds[i] && diskFiles.contains(id_key(*pngIds[i])))) {
            entry.png.reset();
            pngIds[i].reset();
            continue;
        }
        pngKeys[key].push_back(i);
        if (pngIds[i]) pngFiles[id_key(*pngIds[i])].push_back(i);
    }
    const auto drop_shared_across_groups = [&](const std::vector<std::size_t>& users) {
        for (const std::size_t user : users)
            if (files.entries[user].group != files.entries[users.front()].group) {
                for (const std::size_t i : users) {
                    files.entries[i].png.reset();
                    pngIds[i].reset();
                }
                return;
            }
    };
    for (const auto& [key, users] : pngKeys)
        drop_shared_across_groups(users);
    for (const auto& [id, users] : pngFiles)
        drop_shared_across_groups(users);
}

// Looks up the wanted entries' disk and PNG paths in the order of their paths, not of the
// directory: the files of one folder one after another, so that the folders kept open on the
// way serve them all (an archive's directory may visit its folders in any order).
void look_up_by_path(const DirectoryFiles& files, const std::vector<bool>& wanted,
                     const FileLookup& lookup, std::vector<std::optional<FileId>>& diskIds,
                     std::vector<std::optional<FileId>>& pngIds) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < files.entries.size(); ++i)
        if (!files.entries[i].disk.refused && (wanted.empty() || wanted[i])) order.push_back(i);
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
        return files.entries[a].disk.path < files.entries[b].disk.path;
    });
    for (const std::size_t i : order) {
        diskIds[i] = lookup(files.entries[i].disk);
        if (files.entries[i].png) pngIds[i] = lookup(*files.entries[i].png);
    }
}

bool asks(const std::function<bool(std::size_t)>& question, std::size_t i) {
    return !question || question(i);
}

// Which of the group's wanted entries takes its disk file and its PNG picture: the last one x
// could write into the file, the only one when one is wanted.
void choose_takers(DirectoryFiles& files, const std::vector<std::size_t>& group,
                   const std::vector<bool>& wanted, const EntryContent& content,
                   const std::vector<std::optional<FileId>>& diskIds,
                   const std::vector<std::optional<FileId>>& pngIds) {
    std::vector<std::size_t> takers;
    bool diskThere = false;
    for (const std::size_t i : group) {
        diskThere = diskThere || diskIds[i];
        if (wanted.empty() || wanted[i]) takers.push_back(i);
    }
    const bool alone = takers.size() == 1;
    bool diskTaken = false;
    bool pngTaken = false;
    for (auto i = takers.rbegin(); i != takers.rend() && !(diskTaken && pngTaken); ++i) {
        EntryFiles& entry = files.entries[*i];
        const bool writable = alone || asks(content.extractable, *i);
        if (!diskTaken && diskIds[*i] && writable) entry.takesDisk = diskTaken = true;
        if (!pngTaken && pngIds[*i] && writable && asks(content.pngTexture, *i))
            entry.takesPng = pngTaken = true;
    }
    // A picture that no entry takes (beside a file that is no texture) is no entry's file.
    for (const std::size_t i : group)
        files.entries[i].fileThere = diskThere || pngTaken;
}

}  // namespace

std::string path_key(std::string_view path, PathRules rules) {
    const bool windows = rules == PathRules::windows;
    std::string key;
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) key.push_back('/');
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        // Windows drops the trailing dots and spaces of a name: "a.txt." is "a.txt".
        if (windows && part != "." && part != "..")
            while (!part.empty() && (part.back() == '.' || part.back() == ' '))
                part.remove_suffix(1);
        if (!part.empty() && part != ".") {
            if (!key.empty() && key.back() != '/') key += '/';
            key += part;
        }
        start = end + 1;
    }
    return windows ? ascii_lower(std::move(key)) : key;
}

DirectoryFiles entry_files(std::span<const std::string> names, PathRules rules,
                           const FileLookup& lookup, const EntryContent& content,
                           const std::vector<bool>& wanted) {
    const std::size_t count = names.size();
    DirectoryFiles files;
    files.entries.resize(count);
    std::vector<std::optional<FileId>> diskIds(count);
    std::vector<std::optional<FileId>> pngIds(count);
    Groups groups(count);
    std::map<std::string, std::size_t> byKey;
    std::map<IdKey, std::size_t> byId;
    for (std::size_t i = 0; i < count; ++i) {
        EntryFiles& entry = files.entries[i];
        entry.disk = entry_disk_path(names[i], rules);
        if (entry.disk.refused) continue;
        join_alike(byKey, path_key(entry.disk.path, rules), i, groups);
        if (DiskPath png = png_disk_path(entry.disk); !png.refused) entry.png = std::move(png);
    }
    if (lookup) look_up_by_path(files, wanted, lookup, diskIds, pngIds);
    for (std::size_t i = 0; i < count; ++i)
        if (diskIds[i]) join_alike(byId, id_key(*diskIds[i]), i, groups);
    std::unordered_map<std::size_t, std::size_t> groupOfRoot;
    for (std::size_t i = 0; i < count; ++i) {
        const auto [slot, fresh] = groupOfRoot.emplace(groups.find(i), files.groups.size());
        if (fresh) files.groups.emplace_back();
        files.groups[slot->second].push_back(i);
        files.entries[i].group = slot->second;
    }
    drop_taken_png_paths(files, rules, pngIds, diskIds);
    for (const std::vector<std::size_t>& group : files.groups)
        choose_takers(files, group, wanted, content, diskIds, pngIds);
    return files;
}

FileLookup folder_lookup(const Folder& root) {
    return [&root](const DiskPath& path) -> std::optional<FileId> {
        const EntryFolder place = find_entry_folder(root, path);
        if (place.folder) {
            const NameInfo info = name_info(*place.folder, place.fileName);
            if (info.kind == PathKind::missing) return std::nullopt;
            return info.id;
        }
        if (!place.blocked) return std::nullopt;
        // A link on the way stands for a file of its own that can't be read, so that its
        // entry reports it instead of passing for one without a file.
        return FileId{~std::uint64_t{0},
                      std::hash<std::string>{}(path_key(path.path, host_path_rules()))};
    };
}

}  // namespace mirevolt
