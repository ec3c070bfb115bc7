#include "rebuild/file_tree.hpp"

#include <algorithm>
#include <unordered_set>

#include "codec/entry_file.hpp"
#include "codec/texture.hpp"
#include "codec/texture_pixels.hpp"
#include "names/ascii_case.hpp"
#include "platform/folders.hpp"
#include "rebuild/mod_manifest.hpp"
#include "run/listed_entry.hpp"

namespace mirevolt {
namespace {

// Reads an opened file, unless it is the source archive itself (extraction never writes over
// that, so it is never an entry's file). The file, and what is made of it (its payload or
// envelope, or the source's payload that it is compared with), are charged before it is read.
EntryFileRead read_opened_file(const SourceArchive& source, std::optional<InputFile> opened,
                               const SystemError& openError, ItemWork& work) {
    EntryFileRead file;
    if (!opened) {
        file.reason = system_error_text(openError);
        return file;
    }
    if (is_own_archive(own_archives(source), opened->id)) {
        file.reason = "it is the archive being updated";
        return file;
    }
    work.charge(2 * opened->size);
    SystemError error;
    file.result = read_whole_file(*opened, file.bytes, &error);
    if (file.result != ReadResult::ok) file.reason = system_error_text(error);
    return file;
}

// A file of a tree, opened from its folder without following links.
EntryFileRead read_tree_file(const SourceArchive& source, const Folder& root, const DiskPath& disk,
                             ItemWork& work) {
    std::string reason;
    auto opened = open_tree_file(root, disk, reason);
    if (!opened) {
        EntryFileRead file;
        file.reason = std::move(reason);
        return file;
    }
    return read_opened_file(source, std::move(opened), {}, work);
}

// A held file of a zip mod, inflated when its entry is built and charged as a folder's file
// is before it is read.
EntryFileRead read_held_file(const HeldFiles& held, const DiskPath& disk, ItemWork& work) {
    EntryFileRead file;
    const auto index = find_held(held, disk);
    if (!index) {
        file.reason = "the zip holds no such file";
        return file;
    }
    work.charge(2 * held.members[*index].size);
    if (inflate_held(held, *index, file.bytes, file.reason)) file.result = ReadResult::ok;
    return file;
}

// An opened handle on a zip mod for one thread: a spare one, or one opened now; given back
// when done.
class ZipLease {
  public:
    explicit ZipLease(HeldZip& zip) : zip_(zip) {
        {
            const std::lock_guard lock(zip_.mutex);
            if (!zip_.spare.empty()) {
                archive_ = std::move(zip_.spare.back());
                zip_.spare.pop_back();
            }
        }
        if (!archive_) archive_ = reopen_zip(zip_.bytes);
    }
    ~ZipLease() {
        if (!archive_) return;
        const std::lock_guard lock(zip_.mutex);
        try {
            zip_.spare.push_back(std::move(archive_));
        } catch (const std::bad_alloc&) {
            // The handle is closed instead; another is opened when needed.
        }
    }
    ZipLease(const ZipLease&) = delete;
    ZipLease& operator=(const ZipLease&) = delete;
    zip* archive() const { return archive_.get(); }

  private:
    HeldZip& zip_;
    OpenZip archive_;
};

// Whether x writes the entry as a PNG picture: its payload's head is a texture's.
bool is_png_texture(const SourceArchive& source, const PakEntry& entry) {
    try {
        const ListedHead read = read_listed_head(file_source(source.file), entry);
        return read.head.status == HeadStatus::complete && read.payloadSize &&
               texture_layout(read.head.head, *read.payloadSize).has_value();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Whether x can write a file for the entry: its stored bytes decode.
bool is_extractable(const SourceArchive& source, const PakEntry& entry) {
    try {
        auto stored = read_stored_bytes(source, entry);
        return stored && extract_entry_file(std::move(*stored), entry.compressed).has_value();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The entry-files rules over the files that `lookup` finds, with the archive's content where
// they ask for it.
DirectoryFiles directory_files(const SourceArchive& source, const FileLookup& lookup,
                               const std::vector<bool>& wanted) {
    const auto& entries = source.directory.entries;
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const PakEntry& entry : entries)
        names.push_back(entry.name);
    const EntryContent content{[&](std::size_t i) { return is_extractable(source, entries[i]); },
                               [&](std::size_t i) { return is_png_texture(source, entries[i]); }};
    return entry_files(names, host_path_rules(), lookup, content, wanted);
}

// Held files have no identity of the system's: each is one of its own, by its place.
constexpr std::uint64_t kHeldFilesVolume = ~std::uint64_t{0} - 1;

FileLookup held_lookup(const HeldFiles& held) {
    return [&held](const DiskPath& path) -> std::optional<FileId> {
        const auto found = held.byKey.find(path_key(path.path, host_path_rules()));
        if (found == held.byKey.end()) return std::nullopt;
        return FileId{kHeldFilesVolume, found->second};
    };
}

constexpr std::size_t kNamedAtMost = 20;

// The folder part of a built path, with its last separator: ".\textures\walls\".
std::string folder_part(const std::string& path) {
    const std::size_t last = path.find_last_of("\\/");
    return last == std::string::npos ? std::string(".\\") : path.substr(0, last + 1);
}

bool is_skipped(const std::string& nativePath, const std::string& name, const OwnArchives& own) {
    return is_temporary_output_name(name) || is_own_archive(own, nativePath);
}

// The files the tool keeps at a tree's root, which are never files of the tree: a mod's
// manifest and the record of what x wrote.
bool is_tool_file_at_root(std::string_view name) {
    return name == kModManifestName || name == kTreeIndexName;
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
                 !(depth == 0 && is_tool_file_at_root(item.name)))
            files.push_back(shownFolder + item.name);
    }
}

}  // namespace

std::optional<InputFile> open_tree_file(const Folder& root, const DiskPath& path,
                                        std::string& reason) {
    const EntryFolder place = find_entry_folder(root, path);
    if (!place.folder) {
        reason = place.failure;
        return std::nullopt;
    }
    SystemError error;
    auto opened = open_input_in(*place.folder, place.fileName, &error);
    if (!opened) reason = system_error_text(error);
    return opened;
}

// A file of the plan's tree: from its folder, or from the zip's files held in memory.
EntryFileRead read_tree_file(const SourceArchive& source, const FileTree& tree,
                             const DiskPath& disk, ItemWork& work) {
    if (tree.held) return read_held_file(*tree.held, disk, work);
    return read_tree_file(source, tree.folder, disk, work);
}

std::optional<std::size_t> find_held(const HeldFiles& held, const DiskPath& path) {
    const auto found = held.byKey.find(path_key(path.path, host_path_rules()));
    if (found == held.byKey.end()) return std::nullopt;
    return found->second;
}

bool inflate_held(const HeldFiles& held, std::size_t index, Bytes& out, std::string& reason) {
    const ZipLease lease(*held.zip);
    if (!lease.archive()) {
        reason = "the zip can't be opened again";
        return false;
    }
    const ZipFault fault = inflate_zip_member(lease.archive(), held.members[index], out);
    if (fault.kind == ZipFault::Kind::none) return true;
    out.clear();
    reason = zip_fault_text(fault);
    return false;
}

FileTree held_file_tree(const SourceArchive& source, std::string root, HeldFiles held) {
    FileTree tree{std::move(root), {}, {}, std::move(held)};
    tree.files = directory_files(source, held_lookup(*tree.held), {});
    return tree;
}

std::optional<FileTree> open_file_tree(const SourceArchive& source, const std::string& root,
                                       const std::vector<bool>& wanted, Console& console) {
    auto tree = open_tree_or_report(root, console);
    if (!tree) return std::nullopt;
    FileTree files{root, std::move(tree->root), {}, {}};
    {
        const KeptFolders keptFolders(files.folder);
        files.files = directory_files(source, folder_lookup(files.folder), wanted);
    }
    return files;
}

TreeEntryFile read_entry_tree_file(const SourceArchive& source, const std::string& dir,
                                   std::size_t index) {
    const auto& entries = source.directory.entries;
    const DiskPath disk = entry_disk_path(entries[index].name);
    TreeEntryFile found;
    SystemError error;
    auto tree = open_entry_tree(dir, &error);
    if (disk.refused || !tree) return found;
    // The entry's files by the one rule, looked for for this entry only.
    std::vector<bool> wanted(entries.size(), false);
    wanted[index] = true;
    const DirectoryFiles files = directory_files(source, folder_lookup(tree->root), wanted);
    const EntryFiles& entry = files.entries[index];
    pipeline_detail::AloneWork work;
    if (entry.takesDisk) {
        found.path = disk.path;
        found.read = read_tree_file(source, tree->root, disk, work);
        return found;
    }
    if (!entry.takesPng) return found;
    found.path = entry.png->path;
    found.png = true;
    found.read = read_tree_file(source, tree->root, *entry.png, work);
    return found;
}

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
    const std::unordered_set<std::string> entryFiles = entry_file_keys(tree.files);
    std::vector<std::string> folders;
    std::unordered_set<std::string> seenFolders;
    for (std::size_t i = 0; i < tree.files.entries.size(); ++i) {
        const DiskPath& disk = tree.files.entries[i].disk;
        if (disk.refused || !selected[i]) continue;
        std::string folder = folder_part(disk.path);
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
            if (item.kind != PathKind::other) continue;
            if (entryFiles.contains(path_key(folder + item.name, rules))) continue;
            if (is_skipped(nativeFolder + "/" + item.name, item.name, own)) continue;
            if (folder == ".\\" && item.name == kTreeIndexName) continue;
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
    for (const std::string& name : tree.held->names)
        if (!is_tool_file_at_root(std::string_view(name).substr(1))) names.push_back(name);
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
    if (shown.size() > named) note += " and " + std::to_string(shown.size() - named) + " more";
    print_note(console, where, note);
}

}  // namespace mirevolt
