// entry_disk_path and make_entry_folder over any stored name, doing what extraction does in a
// scratch directory: make the name's directories, then create its file under a temporary name
// and rename it over the disk path. The scratch directory holds links that lead out of it
// ("link", ".link") and one to a file outside ("victim.txt"). Nothing may appear or change
// outside the scratch directory, the disk path never climbs above it, no temporary file stays,
// and a name allowed under Windows rules has no ":" but that of a drive designator.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/scratch_files.hpp"
#include "names/entry_paths.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirevolt;
using fuzz::require;

const mirevolt::Bytes kSentinel = {'k', 'e', 'e', 'p'};

// root/sentinel and root/d1/d2/scratch: a name that climbs one, two or three levels shows up
// as a stranger in one of the folders above the scratch directory.
struct Scratch {
    fuzz::ScratchFolder folder{"mirevolt-fuzz-dirs-"};
    const fs::path root = folder.root;
    const fs::path scratch = root / "d1" / "d2" / "scratch";

    Scratch() {
        fs::create_directories(scratch);
        std::ofstream(root / "sentinel", std::ios::binary) << "keep";
        fs::current_path(scratch);
    }
};

Scratch& scratch() {
    static Scratch instance;
    return instance;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(dir))
        names.insert(item.path().filename().string());
    return names;
}

void check_outside_untouched(const Scratch& s) {
    require(names_in(s.root) == std::set<std::string>{"d1", "sentinel"}, "a stranger in root");
    require(names_in(s.root / "d1") == std::set<std::string>{"d2"}, "a stranger in d1");
    require(names_in(s.root / "d1/d2") == std::set<std::string>{"scratch"}, "a stranger in d2");
    auto sentinel = open_input((s.root / "sentinel").string());
    mirevolt::Bytes bytes;
    require(sentinel && read_whole_file(*sentinel, bytes) == ReadResult::ok && bytes == kSentinel,
            "the sentinel changed");
    require(fs::equivalent(fs::current_path(), s.scratch), "the working directory changed");
}

// Follows the path's components as the file system would (both separators): it must never
// climb above the directory it starts from.
bool stays_below(std::string_view path) {
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
        const auto component = path.substr(start, i - start);
        start = i + 1;
        if (component.empty() || component == ".") continue;
        depth += component == ".." ? -1 : 1;
        if (depth < 0) return false;
    }
    return true;
}

void clear(const fs::path& dir) {
    for (const auto& item : fs::directory_iterator(dir))
        fs::remove_all(item.path());
}

void place_links(const Scratch& s) {
    fs::create_directory_symlink(s.root, s.scratch / "link");
    fs::create_directory_symlink(s.root, s.scratch / ".link");
    fs::create_symlink(s.root / "sentinel", s.scratch / "victim.txt");
}

bool has_temporary_file(const fs::path& dir) {
    for (const auto& item : fs::recursive_directory_iterator(dir))
        if (is_temporary_output_name(item.path().string())) return true;
    return false;
}

// A stream or an invalid name on Windows: a ":" anywhere but in "X:" at the very start.
bool has_colon_past_drive(std::string_view name) {
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
    return name.find(':', drive ? 2 : 0) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Scratch& s = scratch();
    // A stored name ends at its first NUL and holds at most 259 characters.
    std::string name(reinterpret_cast<const char*>(data), size);
    name = name.substr(0, std::min<std::size_t>(name.find('\0'), 259));

    place_links(s);
    const DiskPath disk = entry_disk_path(name);
    // Windows refuses every name that POSIX systems refuse, and more.
    const bool refusedOnWindows = entry_disk_path(name, PathRules::windows).refused;
    require(!disk.refused || refusedOnWindows, "a name refused here is allowed on Windows");
    require(refusedOnWindows || !has_colon_past_drive(name), "Windows allows a stream name");
    if (!disk.refused) {
        require(stays_below(disk.path), "a disk path that is not refused climbs out");
        auto tree = open_entry_tree();
        require(tree.has_value(), "can't open the scratch folder");
        const EntryFolder place = make_entry_folder(*tree, name, disk);
        if (place.folder) {
            if (auto file = create_output_replacing(*place.folder, place.fileName)) {
                file->write(kSentinel);
                file->commit();
            }
        }
    }
    check_outside_untouched(s);
    require(!has_temporary_file(s.scratch), "a temporary file stayed");
    clear(s.scratch);
    return 0;
}
