#include "commands/entry_paths.hpp"

#include "commands/ascii_case.hpp"
#include "commands/platform.hpp"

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

// Windows opens a device, not a file, for these names in any directory and with any
// extension ("nul.txt", "com1.bin"): "CON", "PRN", "AUX", "NUL", "COM1" to "COM9", "LPT1"
// to "LPT9", "CONIN$", "CONOUT$", spaces before the extension ignored.
bool is_device_name(std::string_view component) {
    std::string base(component.substr(0, component.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    base = ascii_lower(std::move(base));
    if (base == "con" || base == "prn" || base == "aux" || base == "nul" || base == "conin$" ||
        base == "conout$")
        return true;
    return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) &&
           base[3] >= '1' && base[3] <= '9';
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
                     has_refused_component(result.path, rules);
    return result;
}

int make_output_dirs(std::string_view name, OutputDirCache& cache) {
    const std::string_view rest = without_drive(name);
    std::size_t lastSeparator = std::string_view::npos;
    for (std::size_t i = 0; i < rest.size(); ++i)
        if (is_separator(rest[i])) lastSeparator = i;
    if (lastSeparator == std::string_view::npos) return 0;
    const std::string_view directoryPart = rest.substr(0, lastSeparator + 1);

    // Directories are made as prefixes of the directory part, joined with "/", so that the
    // working directory never changes. Empty components add nothing. The leading "./" keeps
    // a first component such as "C:x" from naming a place on another drive on Windows.
    std::string prefix = ".";
    bool ok = true;
    for_each_component(directoryPart, [&](std::string_view component, std::size_t) {
        if (!ok || component.empty()) return;
        if (is_refused_component(component, host_path_rules())) {
            ok = false;
            return;
        }
        prefix += '/';
        prefix += component;
        if (cache.made.contains(prefix)) return;
        if (!ensure_directory(native_path(prefix))) {
            ok = false;
            return;
        }
        cache.made.insert(prefix);
    });
    return ok ? 1 : 0;
}

}  // namespace mirevolt
