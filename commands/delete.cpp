#include "commands/delete.hpp"

#include "rebuild/rebuild.hpp"

namespace mirevolt {

void delete_entries(const std::string& archivePath, std::span<const std::string> names,
                    const Options& options, Console& console) {
    auto opened = open_selected_archive(archivePath, names, console);
    if (!opened) return;
    SourceArchive& source = opened->archive;
    const auto outName = output_name(archivePath, source, options, console);
    if (!outName) return;
    // No file is read: the selected entries are left out, the others keep their bytes.
    RebuildPlan plan;
    plan.entries.resize(source.directory.entries.size());
    for (std::size_t i = 0; i < plan.entries.size(); ++i)
        if (opened->selection.selected[i]) plan.entries[i].source = EntrySource::leftOut;
    rebuild_archive(source, plan, number_lines(plan), *outName, console);
}

}  // namespace mirevolt
