#include "commands/update.hpp"

#include "rebuild/file_tree.hpp"
#include "rebuild/rebuild.hpp"
#include "rebuild/tree_index.hpp"

namespace mirevolt {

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
    plan.trees.push_back(std::move(*tree));
    plan.needsAFile = selection.count > 0;
    const KeptFolders keptFolders(plan.trees.front().folder);
    note_unused_files(archivePath,
                      unused_tree_files(source, plan.trees.front(), selection.selected, *outName),
                      console);
    const RunCounts counts = rebuild_archive(source, plan, lines, *outName, console);
    print_summary(console, summary_text(Verb::packing, counts));
    return counts;
}

}  // namespace mirevolt
