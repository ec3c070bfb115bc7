/*
 * Decodes every selected entry, reports those that fail and returns the counts, without storing
 * any decoded data. The callback given to decode_in_order prints the progress and the error of one
 * entry and adds its outcome to the counts, which the summary then uses.
 */
#include "commands/test_entries.hpp"

#include "names/entry_paths.hpp"
#include "run/decode_run.hpp"
#include "run/summary.hpp"

namespace mirevolt {

RunCounts test_entries(const std::string& archivePath, std::span<const std::string> names,
                       Console& console) {
    const auto opened = open_selected_archive(archivePath, names, console);
    if (!opened) return {.failed = true};
    const auto& entries = opened->archive.directory.entries;
    RunCounts counts{.entries = opened->selection.count};
    decode_in_order(
        opened->archive, selected_indices(opened->selection), [](std::size_t) { return true; },
        [&](std::uint32_t ordinal, std::size_t i, const DecodedEntry& decoded) {
            const std::string diskPath = entry_disk_path(entries[i].name).path;
            print_progress(console, Verb::testing, ordinal, opened->selection.count, diskPath);
            // An empty entry means that decoding failed; the error is printed and the run goes on.
            if (!decoded.entry)
                print_error(console, decoded.error, entries[i].name, diskPath, decoded.reason);
            // Outcomes are recorded under the directory index `i`; `ordinal` serves only the
            // progress line.
            count_handled(counts, decoded.entry ? HandledEntry{i, Handled::tested}
                                                : HandledEntry{i, Handled::error, decoded.error});
        });
    print_summary(console, summary_text(Verb::testing, counts));
    return counts;
}

}  // namespace mirevolt
