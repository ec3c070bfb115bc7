#include "names/entry_paths.hpp"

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

// The port number of "COM" and "LPT" devices: 1 to 9, or the superscript digits 1, 2 and 3,
// which Windows takes for ports too, as one byte in the ANSI code page or as UTF-8.
bool is_port_digit(std::string_view digit) {
    if (digit.size() == 1) {
        const auto c = static_cast<unsigned char>(digit[0]);
        return (c >= '1' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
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

// A directory component that make_output_dirs must not create or enter.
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

// The folder that a tree's paths start from: "." or "ROOT/.".
std::string tree_prefix(std::string_view root) {
    return root.empty() ? std::string(".") : std::string(root) + "/.";
}

OutputDirs failed(std::string reason) {
    return {false, std::move(reason)};
}

std::string link_reason(const std::string& prefix) {
    return prefix + " is a link, not a folder: nothing is written through links";
}

// Makes one directory of the walk, or finds it there as a real directory (never a link).
OutputDirs make_real_directory(const std::string& prefix, OutputDirCache& cache) {
    if (cache.known.contains(prefix)) return {};
    const std::string path = native_path(prefix);
    PathKind kind = path_kind(path);
    if (kind == PathKind::missing) {
        SystemError error;
        if (make_directory(path, &error)) {
            kind = PathKind::directory;
        } else {
            kind = path_kind(path);  // made meanwhile by another program, or still missing
            if (kind == PathKind::missing)
                return failed("can't make the folder " + prefix + ": " + system_error_text(error));
        }
    }
    if (kind == PathKind::link) return failed(link_reason(prefix));
    if (kind == PathKind::other) return failed(prefix + " is a file, not a folder");
    cache.known.insert(prefix);
    return {};
}

// The directories of the entry's disk path, which differ from the name's where the name does
// not begin with a separator (".data\a.bin"): none of those that exist may be a link. One
// that is missing or no directory makes the file's creation fail later.
OutputDirs check_disk_path_dirs(std::string_view diskPath, OutputDirCache& cache,
                                std::string_view root) {
    std::string prefix = tree_prefix(root);
    OutputDirs result;
    bool walking = true;
    for_each_component(directory_part(diskPath), [&](std::string_view component, std::size_t) {
        if (!walking || component.empty() || component == ".") return;
        prefix += '/';
        prefix += component;
        if (cache.known.contains(prefix)) return;
        const PathKind kind = path_kind(native_path(prefix));
        if (kind == PathKind::link) result = failed(link_reason(prefix));
        if (kind != PathKind::directory) {
            walking = false;
            return;
        }
        cache.known.insert(prefix);
    });
    return result;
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

std::string tree_path(std::string_view root, const DiskPath& disk) {
    if (root.empty()) return native_path(disk.path);
    return native_path(std::string(root) + "/" + disk.path);
}

std::string check_tree_root(const std::string& root, bool forWriting) {
    const bool create = forWriting;
    const std::string path = native_path(root);
    if (create && path_kind(path) == PathKind::missing) {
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
            if (!forWriting && path_kind(path + "/.") == PathKind::directory) return {};
            return link_reason(root);
        case PathKind::other:
            break;
    }
    return root + " is a file, not a folder";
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
                     is_temporary_output_name(result.path);
    return result;
}

OutputDirs make_output_dirs(std::string_view name, OutputDirCache& cache, std::string_view root) {
    // Directories are made as prefixes of the name's directory part, joined with "/", so that
    // the working directory never changes. Empty components add nothing. The leading "./"
    // keeps a first component such as "C:x" from naming a place on another drive on Windows.
    std::string prefix = tree_prefix(root);
    OutputDirs result;
    for_each_component(directory_part(without_drive(name)), [&](std::string_view component,
                                                                std::size_t) {
        if (!result.ok || component.empty()) return;
        if (is_refused_directory(component, host_path_rules())) {
            result = failed("the name has a folder that can't be made: " + std::string(component));
            return;
        }
        prefix += '/';
        prefix += component;
        result = make_real_directory(prefix, cache);
    });
    if (!result.ok) return result;
    return check_disk_path_dirs(entry_disk_path(name).path, cache, root);
}

}  // namespace mirevolt
