/*
 * Forwards both forms of extraction to the tree writers: by name through an archive opened here,
 * whose failure to open is passed on as a null pointer, or by index through the archive's path.
 */
#include "commands/extract.hpp"

#include "rebuild/tree_writer.hpp"

namespace mirevolt {

void extract_all(const std::string& archivePath, std::span<const std::string> names,
                 const Options& options, Console& console) {
    const auto opened = open_selected_archive(archivePath, names, console);
    write_selected_files(opened ? &*opened : nullptr, options, console);
}

RunCounts extract_entries(const std::string& archivePath, std::span<const std::size_t> indices,
                          const Options& options, Console& console) {
    return write_entry_files(archivePath, indices, options, console);
}

}  // namespace mirevolt
