#include "commands/update.hpp"

#include <chrono>

#include "platform/folders.hpp"
#include "rebuild/file_tree.hpp"
#include "rebuild/rebuild.hpp"
#include "rebuild/tree_index.hpp"

namespace mirevolt {
namespace {

std::int64_t now_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Where the tree has a record of what x wrote, it is written again for what this run found:
// the files u found untouched stay in it, those of the other entries it packed leave it. A file
// modified within a tick of the run's start is left out, so that an edit made in that tick,
// after the file was compared, is never taken for none.
void record_seen_files(const RebuildPlan& plan, const SourceArchive& source,
                       std::vector<IndexedFile> seen, std::int64_t started) {
    const FileTree& tree = plan.trees.front();
    if (name_info(tree.folder, kTreeIndexName).kind != PathKind::other) return;
    const auto archive = archive_stamp(source);
    if (!archive || record_path_is_taken(tree.files)) return;
    std::erase_if(seen, [&](const IndexedFile& file) {
        return file.stamp.modified > started - timestamp_tick(file.stamp.modified);
    });
    std::vector<bool> handled(plan.entries.size(), false);
    for (std::size_t i = 0; i < plan.entries.size(); ++i)
        handled[i] = plan.entries[i].source == EntrySource::files;
    save_tree_index(tree.folder, updated_index(*archive, tree.index, handled, std::move(seen)));
}

// This run's command with other switches in front: its archive, entry names and --output kept.
std::string command_with(std::string_view switches, const std::string& archivePath,
                         std::span<const std::string> names, const Options& options) {
    std::string command = "mirevolt u ";
    command += switches;
    const auto add = [&](std::string_view word) {
        command += ' ';
        command += word;
    };
    if (!options.output.empty()) add("--output " + shell_quoted(options.output));
    add(shell_quoted(archivePath));
    for (const std::string& name : names)
        add(shell_quoted(name));
    return command;
}

// How many of the selected entries have no file in the tree (a refused name is no missing file).
MissingFiles count_missing(const DirectoryFiles& files, const std::vector<bool>& selected) {
    MissingFiles missing;
    for (std::size_t i = 0; i < files.entries.size(); ++i) {
        if (!selected[i]) continue;
        ++missing.selected;
        if (!files.entries[i].fileThere && !files.entries[i].disk.refused) ++missing.missing;
    }
    return missing;
}

}  // namespace

RunCounts update_pak(const std::string& archivePath, std::span<const std::string> names,
                     const Options& options, Console& console) {
    const RunCounts failed{.failed = true};
    auto opened = open_selected_archive(archivePath, names, console);
    if (!opened) return failed;
    SourceArchive& source = opened->archive;
    if (!options.dir.empty()) {
        const std::string failure = check_tree_root(options.dir, false);
        if (!failure.empty()) {
            print_error(console, ErrorKind::cantOpen, options.dir, failure);
            return failed;
        }
    }
    const auto outName = output_name(archivePath, source, options, console);
    if (!outName) return failed;
    const EntrySelection& selection = opened->selection;
    auto tree = open_file_tree(source, options.dir, selection.selected, console);
    if (!tree) return failed;
    if (!options.noIndex) tree->index = load_tree_index(tree->folder, source);
    RebuildPlan plan;
    plan.entries.resize(selection.selected.size());
    // The lines count the selected entries, those that keep their bytes silently too.
    RebuildLines lines{
        .ordinals = std::vector<std::uint32_t>(plan.entries.size(), RebuildLines::kNoLine),
        .count = selection.count,
        .verbose = options.verbose};
    std::uint32_t ordinal = 0;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        if (!selection.selected[i]) continue;
        const EntryFiles& files = tree->files.entries[i];
        // With --present, an entry without a file keeps its bytes silently.
        const bool silent = options.present && !files.fileThere && !files.disk.refused;
        plan.entries[i].source = silent ? EntrySource::keep : EntrySource::files;
        lines.ordinals[i] = ordinal++;
    }
    MissingFiles missing = count_missing(tree->files, selection.selected);
    missing.folder = absolute_path(options.dir.empty() ? "." : options.dir);
    missing.present = options.present;
    const std::string dirSwitch =
        options.dir.empty() ? std::string() : " --dir " + shell_quoted(options.dir);
    missing.presentCommand = command_with("--present" + dirSwitch, archivePath, names, options);
    missing.dirCommand = command_with(options.present ? "--present --dir FOLDER" : "--dir FOLDER",
                                      archivePath, names, options);
    plan.trees.push_back(std::move(*tree));
    plan.needsAFile = selection.count > 0;
    const KeptFolders keptFolders(plan.trees.front().folder);
    note_unused_files(archivePath,
                      unused_tree_files(source, plan.trees.front(), selection.selected, *outName),
                      console);
    const std::int64_t started = now_nanoseconds();
    std::vector<IndexedFile> seen;
    const RunCounts counts = rebuild_archive(source, plan, lines, *outName, console, &seen);
    if (!options.noIndex) record_seen_files(plan, source, std::move(seen), started);
    print_summary(console, summary_text(Verb::packing, counts));
    // Only where the entries were handled: not when the new archive couldn't be made.
    if (const std::string note = missing_files_note(missing); counts.entries > 0 && !note.empty())
        print_note(console, archivePath, note);
    return counts;
}

}  // namespace mirevolt
