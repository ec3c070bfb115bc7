#include "commands/entry_paths.hpp"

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

bool has_parent_component(std::string_view text) {
    bool found = false;
    for_each_component(text, [&](std::string_view component, std::size_t) {
        if (component == "..") found = true;
    });
    return found;
}

std::string_view without_drive(std::string_view name) {
    if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
    return name;
}

}  // namespace

DiskPath entry_disk_path(std::string_view name) {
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
    // leading "." turns a first component "." into "..", so ".\x" is refused by its path.
    result.refused = has_parent_component(name) || has_parent_component(without_drive(name)) ||
                     has_parent_component(result.path);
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
    // working directory never changes. Empty components add nothing.
    std::string prefix;
    bool ok = true;
    for_each_component(directoryPart, [&](std::string_view component, std::size_t) {
        if (!ok || component.empty()) return;
        if (component == "..") {
            ok = false;
            return;
        }
        if (!prefix.empty()) prefix += '/';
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
