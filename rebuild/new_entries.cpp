/*
 * Turns files found in folders or zip mods into parts of a RebuildPlan. plan_add and
 * add_unused_files both hand their files one by one to an AddPlanner, which first looks up whether
 * a file belongs to an existing entry and otherwise names, checks and flags it as a new one. The
 * planner writes straight into the caller's plan and notes failures in a flag, so a run reports
 * its bad files together before giving up. Sorting comes last, once all the new entries are known.
 */
#include "rebuild/new_entries.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "codec/mipmaps.hpp"
#include "codec/texture.hpp"
#include "names/ascii_case.hpp"
#include "names/entry_paths.hpp"
#include "rebuild/file_tree.hpp"
#include "rebuild/new_entry_conventions.hpp"
#include "run/listed_entry.hpp"

namespace mirevolt {
namespace {

// The entries' files in a tree, by their paths' keys: the entry that takes each one, or none
// where the file is entries' but none of them takes it. A picture is an entry's file where a
// texture takes it.
using EntryFileOwners = std::unordered_map<std::string, std::optional<std::size_t>>;

EntryFileOwners entry_file_owners(const DirectoryFiles& files) {
    EntryFileOwners owners;
    const PathRules rules = host_path_rules();
    for (std::size_t i = 0; i < files.entries.size(); ++i) {
        const EntryFiles& entry = files.entries[i];
        // A refused entry has no usable path on disk, so no file can belong to it.
        if (entry.disk.refused) continue;
        // operator[] makes the key even when the entry doesn't take the file. The empty owner that
        // stays behind keeps take from turning that file into a new entry. Where entries share a
        // path, the last one that takes it owns it.
        auto& disk = owners[path_key(entry.disk.path, rules)];
        if (entry.takesDisk) disk = i;
        if (entry.takesPng) owners[path_key(entry.png->path, rules)] = i;
    }
    return owners;
}

// Seeds the planner's check for clashing names. Where existing names fold alike, emplace keeps the
// first, which is then the one an error line shows.
std::unordered_map<std::string, std::string> folded_names(const std::vector<PakEntry>& entries) {
    std::unordered_map<std::string, std::string> names;
    for (const PakEntry& entry : entries)
        names.emplace(folded_name(entry.name), entry.name);
    return names;
}

// Whether more than half of the archive's S3TC textures hold the full mipmap chain of their
// size, as l counts their levels.
bool most_textures_hold_full_chains(const SourceArchive& source) {
    const ArchiveSource archive = read_ahead_source(file_source(source.file));
    std::size_t textures = 0;
    std::size_t full = 0;
    for (const PakEntry& entry : source.directory.entries) {
        const ListedEntry listed = describe_entry(entry, read_listed_head(archive, entry));
        const TextureHeader& header = listed.texture;
        if (listed.content != ListedContent::texture || header.magic != kMagicS3tc) continue;
        ++textures;
        // A 4x4 block takes 8 bytes in DXT1 and 16 in the other S3TC formats.
        const std::uint32_t blockBytes = header.fourCC == fourcc("DXT1") ? 8 : 16;
        const std::size_t chain = full_chain(blockBytes, header.width, header.height, 64).size();
        if (mipmap_count(header) == chain) ++full;
    }
    // Strictly more than half: 2 full of 4 gives 4 > 4, false, and an archive without such
    // textures gives 0 > 0, also false.
    return full * 2 > textures;
}

// The entries the manifests list, by stored name: their place in the list and their storage
// (the last manifest's where several list one).
struct ManifestListing {
    std::size_t rank = 0;
    std::optional<NewEntryFlags> storage;
};
using ListedEntries = std::unordered_map<std::string, ManifestListing>;

ListedEntries listed_entries(std::span<const ManifestAdded> listed) {
    ListedEntries entries;
    for (const ManifestAdded& added : listed) {
        // The rank is the map's size before the insertion, so ranks run from 0 without gaps. For
        // the names A, B, A, C they are A 0, B 1, C 2: a repeated name keeps its first rank, but
        // the next line replaces its storage, even with none.
        const auto [slot, fresh] = entries.emplace(added.name, ManifestListing{entries.size(), {}});
        slot->second.storage = added.storage;
    }
    return entries;
}

// Plans one file after another through take, then orders the result with sort_added. `owners` must
// have an element for each tree that a file names, since take indexes it by the file's tree. Both
// callers fill the struct by position, so the order of its fields matters.
struct AddPlanner {
    const SourceArchive& source;
    const Options& options;
    Console& console;
    RebuildPlan& plan;
    std::vector<EntryFileOwners> owners;  // of each of the plan's trees
    // The existing entries' files are packed into them (a), or left to the plan (apply).
    bool packsEntryFiles = true;
    std::unordered_map<std::string, std::string> takenNames;  // folded name: name
    ArchiveConventions conventions;
    ListedEntries listed;
    bool failed = false;

    void refuse(const std::string& subject, const std::string& reason,
                ErrorKind kind = ErrorKind::unsupportedFile) {
        // Doesn't stop the run: the caller goes on to the next file and tests `failed` at the end.
        print_error(console, kind, subject, reason);
        failed = true;
    }

    // A regular file below 4 GiB that is not the archive, read as its tree is, never through
    // a link; its size.
    std::optional<std::uint64_t> check_file(const TreeFile& file, const DiskPath& path,
                                            const std::string& shown) {
        // A tree with held files is a zip mod's; its members are looked up there instead of being
        // opened in a folder.
        if (const auto& held = plan.trees[file.tree].held) return held_size(*held, path, shown);
        std::string reason;
        const auto input = open_tree_file(plan.trees[file.tree].folder, path, reason);
        if (!input) {
            refuse(shown, reason, ErrorKind::cantOpen);
        } else if (is_own_archive(own_archives(source), input->id)) {
            // Compared by the opened file's id, so another spelling of the archive's path is
            // caught as well.
            refuse(shown, "it is the archive being updated");
        } else if (input->size > kMaxArchiveSize) {
            refuse(shown, "a file of 4 GiB or more can't be an entry");
        } else {
            // A size comes back only when no test above failed; an empty result means that the
            // error line is already printed.
            return input->size;
        }
        return std::nullopt;
    }

    // A file of a zip mod: its size, checked as a folder's file is.
    std::optional<std::uint64_t> held_size(const HeldFiles& held, const DiskPath& path,
                                           const std::string& shown) {
        const auto index = find_held(held, path);
        if (!index) {
            refuse(shown, "the zip holds no such file", ErrorKind::cantOpen);
        } else if (held.members[*index].size > kMaxArchiveSize) {
            refuse(shown, "a file of 4 GiB or more can't be an entry");
        } else {
            return held.members[*index].size;
        }
        return std::nullopt;
    }

    // Whether most of the archive's S3TC textures hold their full mipmap chain; asked once.
    std::optional<bool> fullChains;
    bool full_chains_prevail() {
        // The survey reads the heads of the archive's entries, so it waits for the first new PNG
        // picture and its answer is kept for the rest.
        if (!fullChains) fullChains = most_textures_hold_full_chains(source);
        return *fullChains;
    }

    // The file is an existing entry's: packed into the entry that takes it (a), or left to
    // the plan (apply).
    void take_entry_file(const TreeFile& file, const DiskPath& path, const std::string& shown,
                         std::optional<std::size_t> owner) {
        // Left alone without an error and without a check: in apply the plan deals with entries'
        // files, and in a no entry takes this one.
        if (!packsEntryFiles || !owner) return;
        if (!check_file(file, path, shown)) return;
        PlannedEntry& planned = plan.entries[*owner];
        // The file is the entry's picture when its key equals that of the PNG path; otherwise it
        // is the DDS, TGA or plain file.
        const bool png = plan.trees[file.tree].files.entries[*owner].png &&
                         path_key(plan.trees[file.tree].files.entries[*owner].png->path,
                                  host_path_rules()) == path_key(path.path, host_path_rules());
        // Whether this run has already given the entry a file. Earlier flags count only then: a
        // DDS file sets disk, and its PNG picture coming next keeps disk and sets png, so the
        // entry ends with both in either order.
        const bool again = planned.source == EntrySource::files;
        planned.source = EntrySource::files;
        planned.tree = file.tree;
        planned.disk = (again && planned.disk) || !png;
        planned.png = (again && planned.png) || png;
    }

    void take(const TreeFile& file) {
        const DiskPath path{"./" + file.treePath, false};
        const NewEntryName named = new_entry_name(file.treePath);
        const auto& treeOwners = owners[file.tree];
        // Looked up before the refusal is tested, so an existing entry's file isn't held to the
        // rules for new names.
        if (const auto owner = treeOwners.find(path_key(path.path, host_path_rules()));
            owner != treeOwners.end())
            return take_entry_file(file, path, named.diskPath, owner->second);
        if (!named.refusal.empty()) return refuse(named.diskPath, named.refusal);
        const auto size = check_file(file, path, named.diskPath);
        if (!size) return;
        // takenNames starts with the archive's names and grows with each new one, so two new files
        // "A.txt" and "a.txt" clash with each other just as they would with an existing entry.
        const auto [other, fresh] = takenNames.emplace(folded_name(named.name), named.name);
        if (!fresh)
            return refuse(named.diskPath, "its entry name " + named.name +
                                              " differs only in letter case from the entry " +
                                              other->second);
        const NewEntryFlags flags = flags_of(named.name);
        plan.added.push_back(
            {PakEntry{
                 .name = named.name, .compressed = flags.compressed, .hasTrailer = flags.marker},
             named.diskPath, file.tree, path, *size});
        if (named.png) {
            NewEntryFile& added = plan.added.back();
            added.png = true;
            // For a picture, diskPath names the file it stands for: one ending in ".texture.dds"
            // is a texture, and the only other kind is a TGA.
            added.tga = !named.diskPath.ends_with(".texture.dds");
            added.fullChain = full_chains_prevail();
        }
    }

    // The switches given, else the storage a manifest lists, else the archive's conventions.
    NewEntryFlags flags_of(const std::string& name) const {
        // Each flag is settled by itself. With options.compress set to false, options.marker unset
        // and "compressed+marker" listed, the entry is stored but keeps its marker. What is still
        // unset after this falls to the conventions.
        std::optional<bool> compress = options.compress;
        std::optional<bool> marker = options.marker;
        const auto found = listed.find(name);
        if (found != listed.end() && found->second.storage) {
            compress = compress.value_or(found->second.storage->compressed);
            marker = marker.value_or(found->second.storage->marker);
        }
        return new_entry_flags(conventions, name, compress, marker);
    }

    // The listed entries first, in the manifests' order, then the others by name.
    std::size_t rank_of(const std::string& name) const {
        const auto found = listed.find(name);
        // Listed ranks end at listed.size() - 1, so the unlisted names share a rank behind them
        // all and are ordered by name. With nothing listed, the name alone decides.
        return found != listed.end() ? found->second.rank : listed.size();
    }

    void sort_added() {
        std::stable_sort(plan.added.begin(), plan.added.end(),
                         [&](const NewEntryFile& a, const NewEntryFile& b) {
                             const std::size_t rankA = rank_of(a.entry.name);
                             const std::size_t rankB = rank_of(b.entry.name);
                             if (rankA != rankB) return rankA < rankB;
                             return new_entry_before(a.entry.name, b.entry.name);
                         });
    }
};

}  // namespace

std::optional<RebuildPlan> plan_add(const SourceArchive& source, FileTree tree,
                                    const std::vector<TreeFile>& files, const Options& options,
                                    Console& console) {
    const auto& entries = source.directory.entries;
    RebuildPlan plan;
    // One planned entry for each existing one, at the same index; take_entry_file relies on that
    // when it indexes by owner.
    plan.entries.resize(entries.size());
    plan.trees.push_back(std::move(tree));
    plan.needsAFile = true;
    // The tree is moved into the plan before this, because the owners are worked out from the
    // plan's copy. `listed` is empty here, so flags come from the options or the conventions.
    AddPlanner planner{source,
                       options,
                       console,
                       plan,
                       {entry_file_owners(plan.trees.front().files)},
                       true,
                       folded_names(entries),
                       survey_conventions(entries),
                       {}};
    for (const TreeFile& file : files)
        planner.take(file);
    // The plan is local, so whatever was added before an error goes with it.
    if (planner.failed) return std::nullopt;
    planner.sort_added();
    return plan;
}

std::vector<bool> entries_named(const SourceArchive& source, const std::vector<TreeFile>& files) {
    const PathRules rules = host_path_rules();
    std::unordered_set<std::string> keys;
    // The same "./" prefix and rules as the entries' paths get, so that the keys can be compared.
    for (const TreeFile& file : files)
        keys.insert(path_key("./" + file.treePath, rules));
    std::vector<std::string> names;
    for (const PakEntry& entry : source.directory.entries)
        names.push_back(entry.name);
    const DirectoryFiles paths = entry_files(names, rules);
    std::vector<bool> named(names.size(), false);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const EntryFiles& entry = paths.entries[i];
        // Goes by spelling alone: an entry with a picture path is marked by either file, whether
        // or not it would take it. The result has the indexes of the directory's entries.
        named[i] =
            !entry.disk.refused && (keys.contains(path_key(entry.disk.path, rules)) ||
                                    (entry.png && keys.contains(path_key(entry.png->path, rules))));
    }
    return named;
}

bool add_unused_files(const SourceArchive& source, const std::vector<bool>& fromTree,
                      std::span<const ManifestAdded> listed, const Options& options,
                      RebuildPlan& plan, Console& console) {
    const auto& entries = source.directory.entries;
    // Each path below the folders once: from the last folder that has it.
    std::unordered_map<std::string, std::size_t> byPath;
    std::vector<TreeFile> files;
    for (std::size_t tree = 0; tree < plan.trees.size(); ++tree) {
        if (!fromTree[tree]) continue;
        const std::string& dir = plan.trees[tree].root;
        for (const std::string& file : tree_file_names(plan.trees[tree])) {  // "\a\b.txt"
            TreeFile found{file.substr(1), tree_path(dir, DiskPath{"." + file}), tree};
            // The slot holds an index into `files`. When folders 0 and 1 both have a\b.txt, the
            // second find overwrites the first in place, so the file is read from folder 1 and
            // checked against that folder's owners.
            const auto [slot, fresh] =
                byPath.emplace(path_key(found.treePath, host_path_rules()), files.size());
            if (fresh)
                files.push_back(std::move(found));
            else
                files[slot->second] = std::move(found);
        }
    }
    AddPlanner planner{source,
                       options,
                       console,
                       plan,
                       {},
                       false,
                       folded_names(entries),
                       survey_conventions(entries),
                       listed_entries(listed)};
    // Also for the trees not marked in `fromTree`, so that the indexes match those of plan.trees.
    for (const FileTree& tree : plan.trees)
        planner.owners.push_back(entry_file_owners(tree.files));
    for (const TreeFile& file : files)
        planner.take(file);
    // Entries added before the error stay in the caller's plan, which is not to be used after
    // false.
    if (planner.failed) return false;
    planner.sort_added();
    return true;
}

}  // namespace mirevolt
