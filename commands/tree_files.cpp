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
    return last == std::string::npos ? std::string(".\\") : path.substr(0, last + 1);
}

bool is_skipped(const std::string& nativePath, const std::string& name,
                const std::vector<FileId>& skipped) {
    if (is_temporary_output_name(name)) return true;
    for (const FileId& id : skipped)
        if (is_same_file(nativePath, id)) return true;
    return false;
}

void walk(const std::string& nativeFolder, const std::string& shownFolder,
          std::vector<std::string>& files, int depth) {
    // Deeper than any archive's names go; a loop of folders can't be made without links.
    if (depth > 64) return;
    auto items = list_folder(nativeFolder);
    if (!items) return;
    std::sort(items->begin(), items->end(),
              [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
    for (const FolderItem& item : *items) {
        if (item.kind == PathKind::directory)
            walk(nativeFolder + "/" + item.name, shownFolder + item.name + "\\", files, depth + 1);
        else if (item.kind == PathKind::other && !is_temporary_output_name(item.name) &&
                 !(depth == 0 && item.name == kModManifestName))
            files.push_back(shownFolder + item.name);
    }
}

}  // namespace

std::string path_key(std::string_view nativePath) {
    std::string key;
    if (!nativePath.empty() && (nativePath[0] == '/' || nativePath[0] == '\\')) key = "/";
    std::size_t start = 0;
    while (start <= nativePath.size()) {
        std::size_t end = nativePath.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = nativePath.size();
        const std::string_view part = nativePath.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!key.empty() && key.back() != '/') key += '/';
            key += part;
        }
        start = end + 1;
    }
    return host_path_rules() == PathRules::windows ? ascii_lower(std::move(key)) : key;
}

std::vector<std::string> unused_tree_files(const SourceArchive& source, const UpdatePlan& plan,
                                           const std::string& root, const std::string& outputName) {
    std::unordered_set<std::string> entryFiles;
    std::vector<std::string> folders;
    std::unordered_set<std::string> seenFolders;
    const auto& entries = source.directory.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DiskPath disk = entry_disk_path(entries[i].name);
        if (disk.refused) continue;
        entryFiles.insert(path_key(tree_path(root, disk)));
        // A texture's PNG picture is its file too.
        entryFiles.insert(path_key(tree_path(root, png_disk_path(disk))));
        if (!plan.selection.selected[i]) continue;
        std::string folder = folder_part(disk.path);
        if (seenFolders.insert(path_key(folder)).second) folders.push_back(std::move(folder));
    }
    std::vector<FileId> skipped{source.file.id};
    if (auto output = open_input(native_path(outputName))) skipped.push_back(output->id);
    std::vector<std::string> unused;
    for (const std::string& folder : folders) {
        const std::string nativeFolder = tree_path(root, DiskPath{folder});
        auto items = list_folder(nativeFolder);
        if (!items) continue;
        std::sort(items->begin(), items->end(),
                  [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
        for (const FolderItem& item : *items) {
            if (item.kind != PathKind::other) continue;
            const std::string nativeFile = nativeFolder + "/" + item.name;
            if (entryFiles.contains(path_key(nativeFile))) continue;
            if (is_skipped(nativeFile, item.name, skipped)) continue;
            unused.push_back(folder + item.name);
        }
    }
    return unused;
}

std::vector<bool> png_paths_taken(const std::vector<PakEntry>& entries) {
    std::vector<DiskPath> disks(entries.size());
    std::unordered_set<std::string> files;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        disks[i] = entry_disk_path(entries[i].name);
        if (!disks[i].refused) files.insert(path_key(disks[i].path));
    }
    std::vector<bool> taken(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        taken[i] = !disks[i].refused && files.contains(path_key(png_disk_path(disks[i]).path));
    return taken;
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

std::vector<std::string> mod_files_below(const std::string& mod, const MemoryFiles* memory) {
    if (memory) {
        const auto zip = memory->namesOf.find(mod);
        if (zip != memory->namesOf.end()) return zip->second;
    }
    return files_below(mod);
}

void note_files(std::string_view where, const std::vector<std::string>& shown,
                std::string_view what, Console& console) {
    if (shown.empty()) return;
    std::string note(what);
    note += " (" + std::to_string(shown.size()) + "):";
    const std::size_t named = std::min(shown.size(), kNamedAtMost);
    for (std::size_t i = 0; i < named; ++i)
        note += (i == 0 ? " " : ", ") + shown[i];
    if (shown.size() > named) note += " and " + std::to_string(shown.size() - named) + " more";
    print_note(console, where, note);
}

}  // namespace mirevolt
