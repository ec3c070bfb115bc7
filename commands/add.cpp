#include "commands/add.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "names/ascii_case.hpp"
#include "names/entry_paths.hpp"
#include "names/entry_select.hpp"
#include "rebuild/file_tree.hpp"
#include "rebuild/new_entries.hpp"
#include "rebuild/rebuild.hpp"

namespace mirevolt {
namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool has_wildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

// The path's components, "." and empty ones dropped.
std::vector<std::string_view> components_of(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !is_separator(path[i])) continue;
        const std::string_view part = path.substr(start, i - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = i + 1;
    }
    return parts;
}

// Why a path from the command line is no path below the tree; empty when it is one.
std::string outside_tree_reason(std::string_view path) {
    const bool drive = path.size() >= 2 && path[1] == ':';
    if ((!path.empty() && is_separator(path[0])) || drive)
        return "give the file's path below the folder, not an absolute path";
    for (const std::string_view part : components_of(path))
        if (is_parent_component(part, host_path_rules())) return "the path leaves the folder";
    if (components_of(path).empty()) return "it names no file below the folder";
    return {};
}

// The file system's path of a file below the tree.
std::string tree_file(const Options& options, std::string_view treePath) {
    return tree_path(options.dir, DiskPath{".\\" + std::string(treePath)});
}

struct Expansion {
    std::vector<TreeFile> files;
    bool failed = false;
};

// The tree's files that a wildcard matches, as an entry name matches a path: letters in either
// case, "\" and "/" alike, with or without a leading "." or separator. The archives the
// command reads and writes are never among them.
std::vector<std::string> matching_files(const std::string& pattern,
                                        const std::vector<std::string>& files,
                                        const OwnArchives& own, const Options& options) {
    const EntryPattern compiled = compile_pattern(pattern);
    std::vector<std::string> matches;
    for (const std::string& file : files) {  // "\a\b.txt"
        if (!pattern_selects(compiled, file, "." + file)) continue;
        if (is_own_archive(own, tree_file(options, file.substr(1)))) continue;
        matches.push_back(file.substr(1));
    }
    return matches;
}

// The files the operands name: paths below the tree and wildcards matched against it, each
// file once. Prints why for each operand that names none.
Expansion expand_operands(std::span<const std::string> operands, const SourceArchive& source,
                          const std::string& outputName, const Options& options, Console& console) {
    Expansion expansion;
    std::optional<std::vector<std::string>> tree;
    const OwnArchives own = own_archives(source, outputName);
    std::unordered_set<std::string> seen;
    auto take = [&](const std::string& treePath) {
        const std::string path = tree_file(options, treePath);
        if (seen.insert(path_key(path, host_path_rules())).second)
            expansion.files.push_back({treePath, path, 0});
    };
    for (const std::string& operand : operands) {
        if (const std::string reason = outside_tree_reason(operand); !reason.empty()) {
            print_error(console, ErrorKind::cantOpen, operand, reason);
            expansion.failed = true;
        } else if (!has_wildcard(operand)) {
            take(operand);
        } else {
            if (!tree) tree = files_below(options.dir.empty() ? "." : options.dir);
            const auto matches = matching_files(operand, *tree, own, options);
            if (matches.empty()) {
                print_error(console, ErrorKind::cantOpen, operand,
                            "no file below the folder matches it");
                expansion.failed = true;
            }
            for (const std::string& match : matches)
                take(match);
        }
    }
    return expansion;
}

// The plan of the files added to `source`, or nothing after the error lines: every file that
// can't be added is named before the command stops.
std::optional<RebuildPlan> plan_files(const SourceArchive& source,
                                      std::span<const std::string> files,
                                      const std::string& outName, const Options& options,
                                      Console& console) {
    const Expansion expansion = expand_operands(files, source, outName, options, console);
    auto tree =
        open_file_tree(source, options.dir, entries_named(source, expansion.files), console);
    if (!tree) return std::nullopt;
    auto plan = plan_add(source, std::move(*tree), expansion.files, options, console);
    if (expansion.failed) return std::nullopt;
    return plan;
}

// Whether the tree's folder (--dir) can be read; an error line when it can't.
bool tree_root_usable(const Options& options, Console& console) {
    if (options.dir.empty()) return true;
    const std::string failure = check_tree_root(options.dir, false);
    if (failure.empty()) return true;
    print_error(console, ErrorKind::cantOpen, options.dir, failure);
    return false;
}

// An archive with no entries and the bias given (0 without --bias), that no file is: the
// source of an archive a makes.
SourceArchive empty_archive(const Options& options) {
    SourceArchive source;
    source.file.id = FileId{~std::uint64_t{0}, ~std::uint64_t{0}};
    source.directory.bias = options.bias.value_or(0);
    return source;
}

// a on an archive that isn't there: the files become the entries of a new archive, written
// at ARCHIVE (or --output) only where nothing is there.
void make_archive(const std::string& archivePath, std::span<const std::string> files,
                  const Options& options, Console& console) {
    const std::string outName = options.output.empty() ? archivePath : options.output;
    if (!tree_root_usable(options, console)) return;
    if (path_kind(native_path(outName)) != PathKind::missing)
        return print_error(console, ErrorKind::cantCreate, outName,
                           "it is there already, and a new archive never writes over a file");
    const SourceArchive source = empty_archive(options);
    const auto plan = plan_files(source, files, outName, options, console);
    if (!plan) return;
    print_note(console, archivePath,
               "no such archive: a new one is made, with the directory bias " +
                   std::to_string(source.directory.bias));
    RunCounts counts;
    const auto packed =
        pack_new_archive(source, *plan, number_lines(*plan), outName, console, counts);
    install_new_archive_keeping(packed, outName, console);
}

}  // namespace

void add_entries(const std::string& archivePath, std::span<const std::string> files,
                 const Options& options, Console& console) {
    if (path_kind(native_path(archivePath)) == PathKind::missing)
        return make_archive(archivePath, files, options, console);
    if (options.bias) {
        print_error(console, ErrorKind::cantCreate, archivePath,
                    "--bias sets the bias of an archive that a makes, and this one is there: a "
                    "keeps the bias it has");
        return;
    }
    auto source = open_source_archive(archivePath, console);
    if (!source || !tree_root_usable(options, console)) return;
    const auto outName = output_name(archivePath, *source, options, console);
    if (!outName) return;
    const auto plan = plan_files(*source, files, *outName, options, console);
    if (!plan) return;
    rebuild_archive(*source, *plan, number_lines(*plan), *outName, console);
}

}  // namespace mirevolt
