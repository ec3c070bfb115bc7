#include "commands/test_entries.hpp"

#include "commands/decode_run.hpp"
#include "commands/entry_paths.hpp"

namespace mirevolt {

void test_entries(const std::string& archivePath, std::span<const std::string> names,
                  Console& console) {
    auto archive = open_source_archive(archivePath, console);
    if (!archive) return;
    const auto& entries = archive->directory.entries;
    const auto selection = select_or_report(names, entries, console);
    if (!selection) return;
    decode_in_order(
        *archive, selected_indices(*selection), [](std::size_t) { return true; },
        [&](std::uint32_t ordinal, std::size_t i, const DecodedEntry& decoded) {
            print_progress(console, Verb::testing, ordinal, selection->count,
                           entry_disk_path(entries[i].name).path);
            if (!decoded.entry)
                print_error(console, decoded.error, entries[i].name, decoded.reason);
        });
}

}  // namespace mirevolt
