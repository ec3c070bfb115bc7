#include "commands/add.hpp"

#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "commands/new_entry_conventions.hpp"
#include "commands/output_paths.hpp"
#include "commands/update.hpp"
#include "names/ascii_case.hpp"
#include "names/entry_paths.hpp"
#include "names/entry_select.hpp"
#include "platform/directory_list.hpp"
#include "run/run_limits.hpp"

namespace mirevolt {
namespace {

// A file of the tree that the command packs.
struct TreeFile {
    std::string treePath;    // below the tree, "\" or "/" separators
    std::string nativePath;  // as the file system takes it
};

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

// The key under which the file system finds a path below the tree: components joined by "/",
// and, where the file system folds letter case, folded.
std::string file_key(std::string_view path) {
    std::string key;
    for (const std::string_view part : components_of(path)) {
        if (!key.empty()) key += '/';
        key += part;
    }
    return host_path_rules() == PathRules::windows ? ascii_lower(std::move(key)) : key;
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

// The regular files below the tree's root, by path with "/" separators, sorted. Links are
// neither followed nor taken, and nor are the temporary files of unfinished runs.
std::vector<std::string> tree_files(const std::string& root) {
    std::vector<std::string> files;
    std::vector<std::string> folders{""};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        const auto names = list_directory(folder.empty() ? root : root + "/" + folder);
        if (!names) continue;
        for (const std::string& name : *names) {
            const std::string path = folder.empty() ? name : folder + "/" + name;
            const PathKind kind = path_kind(root + "/" + path);
            if (kind == PathKind::directory) folders.push_back(path);
            if (kind == PathKind::other && !is_temporary_output_name(name)) files.push_back(path);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Expansion {
    std::vector<TreeFile> files;
    bool failed = false;
};

// The tree's files that a wildcard matches, as an entry name matches a path: letters in either
// case, "\" and "/" alike, with or without a leading "." or separator. The archives the command
// reads and writes are never among them.
std::vector<std::string> matching_files(const std::string& pattern,
                                        const std::vector<std::string>& files,
                                        const std::vector<FileId>& skipped,
                                        const Options& options) {
    const EntryPattern compiled = compile_pattern(pattern);
    std::vector<std::string> matches;
    for (const std::string& file : files) {
        if (!pattern_selects(compiled, "/" + file, "./" + file)) continue;
        const std::string path = tree_file(options, file);
        if (std::any_of(skipped.begin(), skipped.end(),
                        [&](const FileId& id) { return is_same_file(path, id); }))
            continue;
        matches.push_back(file);
    }
    return matches;
}

// The files the operands name: paths below the tree and wildcards matched against it, each
// file once. Prints why for each operand that names none.
Expansion expand_operands(std::span<const std::string> operands, const SourceArchive& source,
                          const std::string& outputName, const Options& options, Console& console) {
    Expansion expansion;
    std::optional<std::vector<std::string>> tree;
    std::vector<FileId> skipped{source.file.id};
    if (auto output = open_input(outputName)) skipped.push_back(output->id);
    std::unordered_set<std::string> seen;
    auto take = [&](const std::string& treePath) {
        if (seen.insert(file_key(treePath)).second)
            expansion.files.push_back({treePath, tree_file(options, treePath)});
    };
    for (const std::string& operand : operands) {
        if (const std::string reason = outside_tree_reason(operand); !reason.empty()) {
            print_error(console, ErrorKind::cantOpen, operand, reason);
            expansion.failed = true;
        } else if (!has_wildcard(operand)) {
            take(operand);
        } else {
            if (!tree) tree = tree_files(tree_root(options));
            const auto matches = matching_files(operand, *tree, skipped, options);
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

// A file that becomes a new entry.
struct NewFile {
    PakEntry entry;
    std::string diskPath;
    std::string nativePath;
    std::uint64_t size = 0;
};

struct AddPlan {
    // Per source entry: the file it is packed from, when it is one of the files given.
    std::vector<std::optional<std::string>> packedFrom;
    std::vector<NewFile> added;  // in the order they are written
    std::uint32_t fileCount = 0;
    bool failed = false;
};

// The entry that each file on disk belongs to: where names share a file, the last of them.
std::unordered_map<std::string, std::size_t> entry_files(const std::vector<PakEntry>& entries) {
    std::unordered_map<std::string, std::size_t> owners;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DiskPath disk = entry_disk_path(entries[i].name);
        if (!disk.refused) owners[file_key(disk.path)] = i;
    }
    return owners;
}

void refuse(AddPlan& plan, Console& console, const std::string& subject, const std::string& reason,
            ErrorKind kind = ErrorKind::unsupportedFile) {
    print_error(console, kind, subject, reason);
    plan.failed = true;
}

// What the file must be before it is packed: a regular file below 4 GiB, not the archive.
bool check_file(AddPlan& plan, const SourceArchive& source, const TreeFile& file,
                const std::string& shown, std::uint64_t& size, Console& console) {
    SystemError error;
    const auto input = open_input(file.nativePath, &error);
    if (!input) {
        refuse(plan, console, shown, system_error_text(error), ErrorKind::cantOpen);
        return false;
    }
    if (input->id == source.file.id) {
        refuse(plan, console, shown, "it is the archive being updated");
        return false;
    }
    if (input->size > kMaxArchiveSize) {
        refuse(plan, console, shown, "a file of 4 GiB or more can't be an entry");
        return false;
    }
    size = input->size;
    return true;
}

AddPlan plan_add(const SourceArchive& source, const std::vector<TreeFile>& files,
                 const Options& options, Console& console) {
    const auto& entries = source.directory.entries;
    AddPlan plan;
    plan.packedFrom.resize(entries.size());
    const auto owners = entry_files(entries);
    std::unordered_map<std::string, std::string> existingNames;
    for (const PakEntry& entry : entries)
        existingNames.emplace(folded_name(entry.name), entry.name);
    const ArchiveConventions conventions = survey_conventions(entries);
    for (const TreeFile& file : files) {
        const NewEntryName named = new_entry_name(file.treePath);
        std::uint64_t size = 0;
        if (!check_file(plan, source, file, named.diskPath, size, console)) continue;
        if (named.png) {
            refuse(plan, console, named.diskPath,
                   "PNG pictures of textures are not packed yet; save it as DDS or TGA");
            continue;
        }
        if (const auto owner = owners.find(file_key(named.diskPath)); owner != owners.end()) {
            plan.packedFrom[owner->second] = file.nativePath;
            continue;
        }
        if (!named.refusal.empty()) {
            refuse(plan, console, named.diskPath, named.refusal);
            continue;
        }
        const auto [other, fresh] = existingNames.emplace(folded_name(named.name), named.name);
        if (!fresh) {
            refuse(plan, console, named.diskPath,
                   "its entry name " + named.name + " differs only in letter case from the entry " +
                       other->second);
            continue;
        }
        const NewEntryFlags flags =
            new_entry_flags(conventions, named.name, options.compress, options.marker);
        plan.added.push_back(
            {PakEntry{
                 .name = named.name, .compressed = flags.compressed, .hasTrailer = flags.marker},
             named.diskPath, file.nativePath, size});
    }
    std::sort(plan.added.begin(), plan.added.end(), [](const NewFile& a, const NewFile& b) {
        return new_entry_before(a.entry.name, b.entry.name);
    });
    // Files that lead to one entry (its DDS file and its PNG picture) count once.
    plan.fileCount = static_cast<std::uint32_t>(
        plan.added.size() + std::count_if(plan.packedFrom.begin(), plan.packedFrom.end(),
                                          [](const auto& from) { return from.has_value(); }));
    return plan;
}

EntryFileRead read_file(const std::string& nativePath) {
    EntryFileRead file;
    SystemError error;
    file.result = read_whole_file(nativePath, file.bytes, &error);
    if (file.result != ReadResult::ok) file.reason = system_error_text(error);
    return file;
}

// An existing entry packed from its file, exactly as u packs it.
UpdateDecision pack_existing(const SourceArchive& source, const PakEntry& entry,
                             const std::string& nativePath) {
    const DiskPath disk = entry_disk_path(entry.name);
    const std::optional<Bytes> stored = read_stored_bytes(source, entry);
    return decide_update({entry, disk, true, stored}, read_file(nativePath));
}

UpdateDecision pack_new(const NewFile& added) {
    EntryFileRead file = read_file(added.nativePath);
    if (file.result != ReadResult::ok)
        return {true, {}, ErrorKind::cantOpen, added.diskPath, file.reason, {}};
    return pack_file(std::move(file.bytes), added.diskPath, added.entry, std::nullopt);
}

// A new entry's work: its file, its payload and its stored bytes.
std::uint64_t new_entry_cost(const NewFile& added) {
    return 3 * added.size + 65536;
}

NewArchiveJob add_job(const SourceArchive& source, const AddPlan& plan, Console& console) {
    const auto& entries = source.directory.entries;
    const std::size_t existing = entries.size();
    NewArchiveJob job;
    std::vector<std::uint32_t> ordinals(existing + plan.added.size(), 0);
    std::uint32_t ordinal = 0;
    for (std::size_t i = 0; i < existing; ++i) {
        job.items.push_back({entries[i]});
        if (plan.packedFrom[i]) ordinals[i] = ordinal++;
    }
    for (std::size_t i = 0; i < plan.added.size(); ++i) {
        job.items.push_back({plan.added[i].entry, false});
        ordinals[existing + i] = ordinal++;
    }
    job.cost = [&, existing](std::size_t i) {
        return i < existing ? entry_work_bytes(entries[i])
                            : new_entry_cost(plan.added[i - existing]);
    };
    job.transform = [&, existing](std::size_t i) -> UpdateDecision {
        const std::string& subject =
            i < existing ? entries[i].name : plan.added[i - existing].diskPath;
        try {
            if (i >= existing) return pack_new(plan.added[i - existing]);
            if (!plan.packedFrom[i]) return {};
            return pack_existing(source, entries[i], *plan.packedFrom[i]);
        } catch (const std::bad_alloc&) {
            return {true, {}, ErrorKind::outOfMemory, subject, "not enough memory for this entry",
                    {}};
        }
    };
    job.announce = [&, existing, ordinals](std::size_t i) {
        if (i >= existing) {
            print_progress(console, Verb::adding, ordinals[i], plan.fileCount,
                           plan.added[i - existing].diskPath);
        } else if (plan.packedFrom[i]) {
            print_progress(console, Verb::packing, ordinals[i], plan.fileCount,
                           entry_disk_path(entries[i].name).path);
        }
    };
    return job;
}

}  // namespace

void add_entries(const std::string& archivePath, std::span<const std::string> files,
                 const Options& options, Console& console) {
    auto source = open_source_archive(archivePath, console);
    if (!source) return;
    const std::string outputName = new_archive_name(archivePath, options);
    const Expansion expansion = expand_operands(files, *source, outputName, options, console);
    // Every file that can't be added is named before the command stops.
    const AddPlan plan = plan_add(*source, expansion.files, options, console);
    if (expansion.failed || plan.failed) return;
    NewArchiveJob job = add_job(*source, plan, console);
    write_new_archive(*source, job, outputName, console);
}

}  // namespace mirevolt
