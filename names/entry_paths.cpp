#include "names/entry_paths.hpp"

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "names/ascii_case.hpp"
#include "platform/platform.hpp"

namespace mirevolt {
namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Calls `visit` with each component between separators, empty ones included.
template <typename Visit>
void for_each_component(std::string_view text, Visit visit) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || is_separator(text[i])) {
            visit(text.substr(start, i - start), i);
            start = i + 1;
        }
    }
}

// The port number of "COM" and "LPT" devices: 0 to 9, or the superscript digits 1, 2 and 3,
// which Windows takes for ports too, as one byte in the ANSI code page or as UTF-8.
bool is_port_digit(std::string_view digit) {
    if (digit.size() == 1) {
        const auto c = static_cast<unsigned char>(digit[0]);
        return (c >= '0' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
    }
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Windows opens a device, not a file, for these names in any directory, with any extension or
// stream ("nul.txt", "com1.bin", "CON:"): "CON", "PRN", "AUX", "NUL", "COM1" to "COM9", "LPT1"
// to "LPT9" (also with a superscript digit), "CONIN$", "CONOUT$", spaces before the extension
// ignored.
bool is_device_name(std::string_view component) {
    std::string base(component.substr(0, component.find_first_of(".:")));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    base = ascii_lower(std::move(base));
    if (base == "con" || base == "prn" || base == "aux" || base == "nul" || base == "conin$" ||
        base == "conout$")
        return true;
    return (base.starts_with("com") || base.starts_with("lpt")) &&
           is_port_digit(std::string_view(base).substr(3));
}

// A component that must not reach the file system: it could leave the working directory or
// open a device.
bool is_refused_component(std::string_view component, PathRules rules) {
    return is_parent_component(component, rules) ||
           (rules == PathRules::windows && is_device_name(component));
}

bool has_refused_component(std::string_view text, PathRules rules) {
    bool found = false;
    for_each_component(text, [&](std::string_view component, std::size_t) {
        if (is_refused_component(component, rules)) found = true;
    });
    return found;
}

std::string_view without_drive(std::string_view name) {
    if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
    return name;
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Under Windows rules a ":" names an alternate data stream ("notes.txt:hidden") or makes the
// name invalid. Only a drive designator, a letter and ":" at the very start, is dropped.
bool has_stream_colon(std::string_view name, PathRules rules) {
    if (rules != PathRules::windows) return false;
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') name.remove_prefix(2);
    return name.find(':') != std::string_view::npos;
}

// Under Windows rules the disk path may hold no ":" at all once built: the stored name "C:x"
// would become ".C:x", a stream of the file ".C".
bool has_path_colon(std::string_view path, PathRules rules) {
    return rules == PathRules::windows && path.find(':') != std::string_view::npos;
}

// A directory component that extraction must not create or enter.
bool is_refused_directory(std::string_view component, PathRules rules) {
    return is_refused_component(component, rules) ||
           (rules == PathRules::windows && component.find(':') != std::string_view::npos);
}

// The directory part of a path: everything up to its last separator; empty when it has none.
std::string_view directory_part(std::string_view path) {
    std::size_t lastSeparator = std::string_view::npos;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (is_separator(path[i])) lastSeparator = i;
    return lastSeparator == std::string_view::npos ? std::string_view()
                                                   : path.substr(0, lastSeparator + 1);
}

// More folders than this are not kept open, so that a tree of many folders can't exhaust the
// process's file handles.
constexpr std::size_t kOpenFolderLimit = 256;

enum class Walk { make, find };

EntryFolder failed(std::string reason) {
    return {nullptr, {}, std::move(reason)};
}

std::string step_failure(const std::string& shown, const FolderStep& step, Walk walk, bool create) {
    if (step.found == PathKind::link)
        return shown + " is a link, not a folder: nothing is " +
               (walk == Walk::make ? "written" : "read") + " through links";
    if (walk == Walk::make && step.found == PathKind::other)
        return shown + " is a file, not a folder";
    if (create && step.found == PathKind::missing)
        return "can't make the folder " + shown + ": " + system_error_text(step.error);
    return system_error_text(step.error);
}

// Where a walk finds the folders opened before it and keeps those it opens, by their shown
// prefix ("./a/b").
struct OpenFolders {
    virtual std::shared_ptr<const Folder> find(const std::string& shown) = 0;
    virtual void keep(const std::string& shown, const std::shared_ptr<const Folder>& folder) = 0;

  protected:
    ~OpenFolders() = default;
};

// Extraction's: every folder it opened, up to the bound on open handles, on one thread.
struct ExtractionFolders final : OpenFolders {
    EntryTree& tree;
    explicit ExtractionFolders(EntryTree& tree) : tree(tree) {}
    std::shared_ptr<const Folder> find(const std::string& shown) override {
        const auto known = tree.open.find(shown);
        return known == tree.open.end() ? nullptr : known->second;
    }
    void keep(const std::string& shown, const std::shared_ptr<const Folder>& folder) override {
        if (tree.open.size() >= kOpenFolderLimit) tree.open.clear();
        tree.open.emplace(shown, folder);
    }
};

// Opens the folders of `directories` from `root` one after another; `cache`, when given, gives
// the folders opened before and keeps each one opened here. `shown` prefixes are "./a/b", as
// reasons print them.
EntryFolder walk_folders(const Folder& root, std::string_view directories, Walk walk, bool create,
                         OpenFolders* cache) {
    std::shared_ptr<const Folder> current;
    std::string shown = ".";
    EntryFolder result;
    bool ok = true;
    for_each_component(directories, [&](std::string_view component, std::size_t) {
        if (!ok || component.empty() || component == ".") return;
        shown += '/';
        shown += component;
        if (cache) {
            if (auto known = cache->find(shown)) {
                current = std::move(known);
                return;
            }
        }
        FolderStep step = open_folder(current ? *current : root, component, create);
        if (!step.folder) {
            result = failed(step_failure(shown, step, walk, create));
            result.blocked = step.found != PathKind::missing;
            ok = false;
            return;
        }
        current = std::make_shared<const Folder>(std::move(*step.folder));
        if (cache) cache->keep(shown, current);
    });
    if (!ok) return result;
    if (!current) current = std::shared_ptr<const Folder>(std::shared_ptr<const Folder>(), &root);
    return {std::move(current), {}, {}};
}

// The folder of the disk path and the file's name in it.
EntryFolder disk_path_folder(const Folder& root, const DiskPath& disk, Walk walk,
                             OpenFolders* cache) {
    const std::string_view directories = directory_part(disk.path);
    EntryFolder result = walk_folders(root, directories, walk, false, cache);
    if (result.folder) result.fileName = entry_file_name(disk);
    return result;
}

}  // namespace

// The folders that update's lookups below a root keep open (see KeptFolders): the ones used
// last, for every thread that looks up files below that root, up to the bound that extraction
// keeps too. An archive's directory may visit its folders in any order, so a few aren't enough.
constexpr std::size_t kKeptFolders = kOpenFolderLimit;

struct KeptFolderCache final : OpenFolders {
    using Kept = std::pair<std::string, std::shared_ptr<const Folder>>;
    std::mutex mutex;
    std::list<Kept> byUse;  // the one used last first
    std::unordered_map<std::string, std::list<Kept>::iterator> folders;

    std::shared_ptr<const Folder> find(const std::string& shown) override {
        const std::lock_guard lock(mutex);
        const auto known = folders.find(shown);
        if (known == folders.end()) return nullptr;
        byUse.splice(byUse.begin(), byUse, known->second);
        return known->second->second;
    }
    // The folder used longest ago is closed (once no lookup holds it) for the new one.
    void keep(const std::string& shown, const std::shared_ptr<const Folder>& folder) override {
        const std::lock_guard lock(mutex);
        if (const auto known = folders.find(shown); known != folders.end()) {
            known->second->second = folder;
            byUse.splice(byUse.begin(), byUse, known->second);
            return;
        }
        if (folders.size() >= kKeptFolders) {
            folders.erase(byUse.back().first);
            byUse.pop_back();
        }
        byUse.emplace_front(shown, folder);
        folders.emplace(shown, byUse.begin());
    }
};

namespace {

// The roots whose KeptFolders are alive, with their caches.
std::mutex keptRootsMutex;
std::vector<std::pair<const Folder*, KeptFolderCache*>> keptRoots;

KeptFolderCache* kept_folders_of(const Folder& root) {
    const std::lock_guard lock(keptRootsMutex);
    for (const auto& [keptRoot, cache] : keptRoots)
        if (keptRoot == &root) return cache;
    return nullptr;
}

}  // namespace

bool is_parent_component(std::string_view component, PathRules rules) {
    if (component == "..") return true;
    if (rules != PathRules::windows) return false;
    std::size_t dots = 0;
    for (const char c : component) {
        if (c != '.' && c != ' ') return false;
        if (c == '.') ++dots;
    }
    return dots >= 2;
}

DiskPath entry_disk_path(std::string_view name, PathRules rules) {
    DiskPath result;
    result.path.reserve(name.size() + 5);
    result.path.push_back('.');
    result.path.append(name);
    const auto texture = result.path.find(".texture");
    if (texture != std::string::npos) {
        result.path.resize(texture);
        result.path += ".texture.dds";
    }
    // A drive designator is dropped when directories are made, so "C:..\x" would climb out
    // of the working directory there: a ".." after the designator refuses the name too. The
    // path is checked as well, since the leading "." turns a name ".\x" into "..\x".
    result.refused = has_refused_component(name, rules) ||
                     has_refused_component(without_drive(name), rules) ||
                     has_refused_component(result.path, rules) || has_stream_colon(name, rules) ||
                     has_path_colon(result.path, rules) || is_temporary_output_name(result.path);
    return result;
}

DiskPath png_disk_path(const DiskPath& disk) {
    constexpr std::string_view dds = ".texture.dds";
    DiskPath png = disk;
    if (png.path.ends_with(dds))
        png.path.replace(png.path.size() - 4, 4, ".png");
    else
        png.path += ".png";
    png.refused = png.refused || is_temporary_output_name(png.path);
    return png;
}

std::optional<EntryTree> open_entry_tree(std::string_view root, SystemError* error) {
    auto folder =
        root.empty() ? open_working_folder(error) : open_folder_at(native_path(root), error);
    if (!folder) return std::nullopt;
    return EntryTree{std::move(*folder), {}};
}

std::string tree_path(std::string_view root, const DiskPath& disk) {
    if (root.empty()) return native_path(disk.path);
    return native_path(std::string(root) + "/" + disk.path);
}

std::string check_tree_root(const std::string& root, bool forWriting) {
    const std::string path = native_path(root);
    if (forWriting && path_kind(path) == PathKind::missing) {
        // Each missing folder on the way, like "mkdir -p"; the last one's failure is the one
        // reported.
        for (std::size_t i = 1; i < path.size(); ++i)
            if (is_separator(path[i]) && !is_separator(path[i - 1]) &&
                path_kind(path.substr(0, i)) == PathKind::missing)
                make_directory(path.substr(0, i));
        SystemError error;
        if (!make_directory(path, &error) && path_kind(path) == PathKind::missing)
            return "can't make the folder " + root + ": " + system_error_text(error);
    }
    switch (path_kind(path)) {
        case PathKind::directory:
            return {};
        case PathKind::missing:
            return "there is no folder " + root;
        case PathKind::link:
            if (!forWriting && open_folder_at(path)) return {};
            return root + " is a link, not a folder: nothing is written through links";
        case PathKind::other:
            break;
    }
    return root + " is a file, not a folder";
}

EntryFolder make_entry_folder(EntryTree& tree, std::string_view name, const DiskPath& disk) {
    // The name's directories come first; the leading "./" of the shown prefixes keeps a first
    // component such as "C:x" from naming a place on another drive on Windows.
    const std::string_view directories = directory_part(without_drive(name));
    std::string refused;
    for_each_component(directories, [&](std::string_view component, std::size_t) {
        if (refused.empty() && !component.empty() &&
            is_refused_directory(component, host_path_rules()))
            refused = "the name has a folder that can't be made: " + std::string(component);
    });
    if (!refused.empty()) return failed(std::move(refused));
    ExtractionFolders cache(tree);
    const EntryFolder made = walk_folders(tree.root, directories, Walk::make, true, &cache);
    if (!made.folder) return made;
    // The folders of the disk path that the name's walk did not make are only looked for.
    return disk_path_folder(tree.root, disk, Walk::make, &cache);
}

std::string entry_file_name(const DiskPath& disk) {
    return disk.path.substr(directory_part(disk.path).size());
}

EntryFolder find_entry_folder(const Folder& root, const DiskPath& disk) {
    return disk_path_folder(root, disk, Walk::find, kept_folders_of(root));
}

KeptFolders::KeptFolders(const Folder& root)
    : root_(root), cache_(std::make_unique<KeptFolderCache>()) {
    const std::lock_guard lock(keptRootsMutex);
    keptRoots.emplace_back(&root_, cache_.get());
}

KeptFolders::~KeptFolders() {
    const std::lock_guard lock(keptRootsMutex);
    std::erase(keptRoots, std::pair<const Folder*, KeptFolderCache*>(&root_, cache_.get()));
}

}  // namespace mirevolt
