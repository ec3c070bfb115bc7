/*
 * Prints one line per selected entry in directory order and then a line of totals. list_entries
 * opens the archive and resolves the names first, then reads only the head of each entry, turns it
 * into a ListedEntry and hands that to format_list_line. A damaged entry keeps its line and adds
 * an error, and the loop goes on. The totals are summed on the way and go through the same number
 * helper, so they stand under their columns.
 */
#include "commands/list.hpp"

#include <algorithm>
#include <cstdio>
#include <new>

#include "codec/envelope.hpp"
#include "codec/texture.hpp"
#include "names/entry_paths.hpp"
#include "names/entry_select.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {
namespace {

// The width is a minimum: 300 at width 10 becomes seven spaces and "300", while a longer number
// pushes the line wider and is not cut. Even the largest 64-bit value, 20 digits, fits the buffer.
std::string number(std::uint64_t value, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%*llu", width, static_cast<unsigned long long>(value));
    return text;
}

// Text already as wide as the column is kept whole, so a long value shifts the rest of its line.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

}  // namespace

std::string format_list_line(const ListedEntry& entry) {
    std::string line = number(entry.payloadSize, 10) + " " + number(entry.storedSize, 10) + " ";
    line += flags_text(entry);
    line += ' ';
    line += padded(kind_text(entry), 7);
    line += ' ';
    line += padded(size_text(entry), 11);
    line += ' ';
    line += padded(mipmap_text(entry), 2);
    line += ' ';
    line += entry.diskPath;
    return line;
}

std::string format_list_total(std::uint32_t count, std::uint64_t payloadTotal,
                              std::uint64_t storedTotal) {
    return number(payloadTotal, 10) + " " + number(storedTotal, 10) + " " + std::to_string(count) +
           (count == 1 ? " entry" : " entries");
}

void list_entries(const std::string& archivePath, std::span<const std::string> names,
                  Console& console) {
    auto opened = open_selected_archive(archivePath, names, console);
    if (!opened) return;
    const auto& entries = opened->archive.directory.entries;
    // The heads of small entries come a window at a time.
    const ArchiveSource source = read_ahead_source(file_source(opened->archive.file));
    const EntrySelection& selection = opened->selection;
    std::uint64_t payloadTotal = 0;
    std::uint64_t storedTotal = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!selection.selected[i]) continue;
        ListedHead head;
        // This kind is reported for an entry that reads as damaged, unless the handler below
        // replaces it because memory ran out.
        ErrorKind error = ErrorKind::damagedEntry;
        try {
            head = read_listed_head(source, entries[i]);
        } catch (const std::bad_alloc&) {
            // The entry can't be told; the list goes on with the next.
            head = {.damage = "not enough memory to read it"};
            error = ErrorKind::outOfMemory;
        }
        const ListedEntry listed = describe_entry(entries[i], head);
        print_line(console, format_list_line(listed));
        if (listed.content == ListedContent::damaged)
            print_error(console, error, entries[i].name, listed.diskPath, head.damage);
        // Damaged entries are added too, so the totals match the lines printed above them.
        payloadTotal += listed.payloadSize;
        storedTotal += listed.storedSize;
    }
    print_line(console, format_list_total(selection.count, payloadTotal, storedTotal));
}

}  // namespace mirevolt
