// Where an entry's file lies below the working directory, and the directories it needs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/platform.hpp"

namespace mirevolt {

struct DiskPath {
    // "." followed by the stored name, cut after the first ".texture" with ".texture.dds".
    std::string path;
    // The name or the path has a component that names the parent directory (or, on Windows,
    // a device such as "NUL" or "COM1", or a stream after ":" anywhere in the built path), or
    // the path has the form of a temporary file of an unfinished run: nothing may be created
    // or opened for it.
    bool refused = false;
};

// True for a component that names, or may name, the parent directory: ".." everywhere; under
// Windows rules also any other run of only dots and spaces with two dots or more ("...",
// ".. ", ". ."), which the trimming of trailing dots and spaces can turn into "..".
bool is_parent_component(std::string_view component, PathRules rules);

// `rules` are those of the running system unless a caller asks for others.
DiskPath entry_disk_path(std::string_view name, PathRules rules = host_path_rules());

// Where `x --png` writes a texture's PNG picture: ".texture.dds" at the end of the disk path
// becomes ".texture.png", any other disk path gets ".png" appended.
DiskPath png_disk_path(const DiskPath& disk);

// The working folder and the folders below it where entries' files lie, each opened from its
// parent one component at a time, never through a link. Extraction keeps the folders it
// opened for the entries that follow (up to a bound on open handles).
struct EntryTree {
    Folder root;
    std::unordered_map<std::string, std::shared_ptr<const Folder>> open;
};

// Opens the tree's root: the folder `root` (a folder given with --dir, checked first with
// check_tree_root), or the working folder when it is empty.
std::optional<EntryTree> open_entry_tree(std::string_view root = {}, SystemError* error = nullptr);

// The file system's path of an entry's file in the tree below `root` (the working directory
// when empty), for the commands that read a tree by path (mod folders, added files).
std::string tree_path(std::string_view root, const DiskPath& disk);

// Checks the folder given for a tree. For writing it must be a real folder, not a link
// (nothing is written through links), and a missing one is made with the folders on its way;
// for reading a link to a folder will do, as the user named it. Empty when the folder is fine;
// else why not, for people.
std::string check_tree_root(const std::string& root, bool forWriting);

// The folder that holds an entry's file and the file's name in it.
struct EntryFolder {
    std::shared_ptr<const Folder> folder;  // empty when it can't be had
    std::string fileName;
    // Why not, for people: "./data is a link, not a folder: ...".
    std::string failure;
    // Something is on the way where a folder should be (a link, a file), or a folder there
    // can't be opened: the place is not simply missing.
    bool blocked = false;
};

// For extraction: makes each directory of the name's directory part below the working folder
// (a drive designator dropped, empty components skipped), then opens the folder of the
// entry's disk path, which differs from the name's where the name does not begin with a
// separator (".data\a.bin"). A link on the way fails; nothing is made through one.
EntryFolder make_entry_folder(EntryTree& tree, std::string_view name, const DiskPath& disk);

// The name of the entry's file in the folder that make_entry_folder and find_entry_folder give.
std::string entry_file_name(const DiskPath& disk);

// For update: opens the folder of the entry's disk path, making nothing, never through a
// link. Safe to call from several threads at once on one root. While a KeptFolders of `root`
// lives, the folders it opens stay open for the lookups that follow.
EntryFolder find_entry_folder(const Folder& root, const DiskPath& disk);

struct KeptFolderCache;

// While it lives, find_entry_folder below `root` keeps the folders it opened (each opened as
// before, one component at a time and never through a link) for the lookups that follow: the
// files of one folder, read one after another in directory order, don't open every folder of
// their path again. Only the folders used last (up to 256) stay open; the others are closed as
// the lookups move on. `root` must outlive it.
class KeptFolders {
  public:
    explicit KeptFolders(const Folder& root);
    ~KeptFolders();
    KeptFolders(const KeptFolders&) = delete;
    KeptFolders& operator=(const KeptFolders&) = delete;

  private:
    const Folder& root_;
    std::unique_ptr<KeptFolderCache> cache_;
};

// The reason given for a refused name, by every command.
inline constexpr const char* kRefusedNameReason =
    "the name is refused: it could reach outside the current folder, name a device or a stream, "
    "or look like a temporary file of this tool";

}  // namespace mirevolt
