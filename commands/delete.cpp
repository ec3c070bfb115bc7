#include "commands/delete.hpp"

#include "commands/output_paths.hpp"
#include "commands/update.hpp"
#include "names/entry_paths.hpp"
#include "run/run_limits.hpp"

namespace mirevolt {

void delete_entries(const std::string& archivePath, std::span<const std::string> names,
                    const Options& options, Console& console) {
    auto opened = open_selected_archive(archivePath, names, console);
    if (!opened) return;
    const SourceArchive& source = opened->archive;
    const EntrySelection& selection = opened->selection;
    const auto& entries = source.directory.entries;
    std::vector<std::uint32_t> ordinals(entries.size(), 0);
    NewArchiveJob job;
    std::uint32_t deleted = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        job.items.push_back({.entry = entries[i], .leftOut = selection.selected[i]});
        if (selection.selected[i]) ordinals[i] = deleted++;
    }
    job.cost = [](std::size_t) { return std::uint64_t{0}; };  // kept bytes are copied in the commit
    job.transform = [](std::size_t) { return UpdateDecision{}; };
    job.announce = [&](std::size_t i) {
        if (!selection.selected[i]) return;
        print_progress(console, Verb::deleting, ordinals[i], selection.count,
                       entry_disk_path(entries[i].name).path);
    };
    write_new_archive(source, job, new_archive_name(archivePath, options), console);
}

}  // namespace mirevolt
