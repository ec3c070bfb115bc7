#include "commands/delete.hpp"

#include "commands/update.hpp"

namespace mirevolt {

void delete_entries(const std::string& archivePath, std::span<const std::string> names,
                    const Options& options, Console& console) {
    auto opened = open_selected_archive(archivePath, names, console);
    if (!opened) return;
    SourceArchive& source = opened->archive;
    const auto outName = output_name(archivePath, source, options, console);
    if (!outName) return;
    // No file is read: the selected entries are left out, the others keep their bytes.
    UpdatePlan plan = plan_update(source.directory.entries, std::move(opened->selection),
                                  [](const DiskPath&) { return std::string(); });
    plan.leftOut = plan.selection.selected;
    RunCounts counts;
    install_new_archive(pack_archive(source, plan, *outName, console, counts), *outName, console);
}

}  // namespace mirevolt
