/*
 * Lists the files of a tree and picks out those that lie beside the selected entries' files
 * without belonging to an entry. Two spellings of a path run side by side: a native one for asking
 * the system, and a shown one with "\" for the results. Whether a file found is an entry's is
 * decided by path_key under the host's rules, not by comparing the text. A folder that can't be
 * listed adds nothing and raises no error.
 */
#include "commands/tree_files.hpp"

#include <algorithm>
#include <unordered_set>

#include "commands/mod_manifest.hpp"
#include "names/ascii_case.hpp"
#include "platform/folders.hpp"

namespace mirevolt {
namespace {

constexpr std::size_t kNamedAtMost = 20;

// The folder part of a built path, with its last separator: ".\textures\walls\".
std::string folder_part(const std::string& path) {
    const std::size_t last = path.find_last_of("\\/");
    // The separator stays on so that a file name can be appended as is; a path without one counts
    // as lying in ".\".
    return last == std::string::npos ? std::string(".\\") : path.substr(0, last + 1);
}

bool is_skipped(const std::string& nativePath, const std::string& name, const OwnArchives& own) {
    return is_temporary_output_name(name) || is_own_archive(own, nativePath);
}

// Depth first. `shownFolder` must end in a separator, since names are appended to it directly: "\"
// and the folder "a" give "\a\", then "\a\b.txt".
void walk(const std::string& nativeFolder, const std::string& shownFolder,
          std::vector<std::string>& files, int depth) {
    // Deeper than any archive's names go; a loop of folders can't be made without links.
    if (depth > 64) return;
    auto items = list_folder(nativeFolder);
    if (!items) return;
    std::sort(items->begin(), items->end(),
              [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
    for (const FolderItem& item : *items) {
        // Items of a kind other than these two are dropped. The manifest's name counts only at
        // depth 0, so a file of that name in a subfolder is listed.
        if (item.kind == PathKind::directory)
            walk(nativeFolder + "/" + item.name, shownFolder + item.name + "\\", files, depth + 1);
        else if (item.kind == PathKind::other && !is_temporary_output_name(item.name) &&
                 !(depth == 0 && item.name == kModManifestName))
            files.push_back(shownFolder + item.name);
    }
}

}  // namespace

std::unordered_set<std::string> entry_file_keys(const DirectoryFiles& files) {
    std::unordered_set<std::string> keys;
    const PathRules rules = host_path_rules();
    for (const EntryFiles& entry : files.entries) {
        if (entry.disk.refused) continue;
        keys.insert(path_key(entry.disk.path, rules));
        // A texture's PNG picture is its file too.
        if (entry.png) keys.insert(path_key(entry.png->path, rules));
    }
    return keys;
}

std::vector<std::string> unused_tree_files(const SourceArchive& source, const FileTree& tree,
                                           const std::vector<bool>& selected,
                                           const std::string& outputName) {
    const PathRules rules = host_path_rules();
    // Taken from all entries, not just the selected ones, so that an unselected entry's file in
    // the same folder isn't reported as unused.
    const std::unordered_set<std::string> entryFiles = entry_file_keys(tree.files);
    std::vector<std::string> folders;
    std::unordered_set<std::string> seenFolders;
    for (std::size_t i = 0; i < tree.files.entries.size(); ++i) {
        const DiskPath& disk = tree.files.entries[i].disk;
        if (disk.refused || !selected[i]) continue;
        std::string folder = folder_part(disk.path);
        // Keyed by the host's rules, so two spellings of one folder are listed once; otherwise its
        // files would be reported twice. The first spelling is the one shown.
        if (seenFolders.insert(path_key(folder, rules)).second)
            folders.push_back(std::move(folder));
    }
    const OwnArchives own = own_archives(source, outputName);
    std::vector<std::string> unused;
    for (const std::string& folder : folders) {
        const std::string nativeFolder = tree_path(tree.root, DiskPath{folder});
        auto items = list_folder(nativeFolder);
        if (!items) continue;
        std::sort(items->begin(), items->end(),
                  [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
        for (const FolderItem& item : *items) {
            // Subfolders are not entered: one is looked at only if a selected entry's file lies
            // directly in it.
            if (item.kind != PathKind::other) continue;
            if (entryFiles.contains(path_key(folder + item.name, rules))) continue;
            if (is_skipped(nativeFolder + "/" + item.name, item.name, own)) continue;
            unused.push_back(folder + item.name);
        }
    }
    return unused;
}

std::optional<EntryTree> open_tree_or_report(const std::string& dir, Console& console) {
    SystemError error;
    auto tree = open_entry_tree(dir, &error);
    if (!tree)
        print_error(console, ErrorKind::cantOpen, dir.empty() ? "." : dir,
                    system_error_text(error));
    return tree;
}

std::vector<std::string> files_below(const std::string& root) {
    std::vector<std::string> files;
    walk(native_path(root), "\\", files, 0);
    return files;
}

std::vector<std::string> tree_file_names(const FileTree& tree) {
    if (!tree.held) return files_below(tree.root);
    std::vector<std::string> names;
    const std::string manifest = "\\" + std::string(kModManifestName);
    // The names keep the order they are held in, unsorted. The leading "\" makes the comparison
    // drop only the manifest at the root.
    for (const std::string& name : tree.held->names)
        if (name != manifest) names.push_back(name);
    return names;
}

void note_files(std::string_view where, const std::vector<std::string>& shown,
                std::string_view what, Console& console) {
    if (shown.empty()) return;
    std::string note(what);
    note += " (" + std::to_string(shown.size()) + "):";
    const std::size_t named = std::min(shown.size(), kNamedAtMost);
    for (std::size_t i = 0; i < named; ++i)
        note += (i == 0 ? " " : ", ") + shown[i];
    // With 23 files the note says (23), names 20 and ends in "and 3 more"; with exactly 20 it ends
    // after the last name.
    if (shown.size() > named) note += " and " + std::to_string(shown.size() - named) + " more";
    print_note(console, where, note);
}

}  // namespace mirevolt
