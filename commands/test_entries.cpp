#include "commands/test_entries.hpp"

#include "codec/envelope.hpp"
#include "commands/entry_paths.hpp"
#include "commands/entry_select.hpp"
#include "commands/source_archive.hpp"

namespace mirevolt {

// One entry after another on this thread; x's decoding, without the file.
void test_entries(const std::string& archivePath, std::span<const std::string> names,
                  Console& console) {
    auto archive = open_source_archive(archivePath, console);
    if (!archive) return;
    const auto& entries = archive->directory.entries;
    const auto selection = select_or_report(names, entries, console);
    if (!selection) return;
    std::uint32_t done = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!selection->selected[i]) continue;
        print_progress(console, Verb::testing, done++, selection->count,
                       entry_disk_path(entries[i].name).path);
        auto stored = read_stored_bytes(*archive, entries[i]);
        if (!stored || !decode_envelope(std::move(*stored), entries[i].compressed))
            print_error(console, ErrorKind::damagedEntry, entries[i].name);
    }
}

}  // namespace mirevolt
