#include "commands/list.hpp"

#include <algorithm>
#include <cstdio>

#include "codec/envelope.hpp"
#include "codec/texture.hpp"
#include "names/entry_paths.hpp"
#include "names/entry_select.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {
namespace {

std::string number(std::uint64_t value, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%*llu", width, static_cast<unsigned long long>(value));
    return text;
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

std::string kind_text(const ListedEntry& entry) {
    switch (entry.content) {
        case ListedContent::file:
            return "file";
        case ListedContent::damaged:
            return "damaged";
        case ListedContent::texture:
            if (entry.texture.magic == kMagicBgr) return "BGR24";
            if (entry.texture.magic == kMagicAbgr) return "ABGR32";
            return fourcc_text(entry.texture.fourCC);
    }
    return "?";
}

std::string size_text(const ListedEntry& entry) {
    if (entry.content != ListedContent::texture) return "-";
    return std::to_string(entry.texture.width) + "x" + std::to_string(entry.texture.height);
}

}  // namespace

std::optional<Bytes> read_listed_bytes(const SourceArchive& archive, const PakEntry& entry) {
    if (std::uint64_t{entry.offset} + entry.size > archive.file.size) return std::nullopt;
    Bytes bytes(listed_stored_bytes(entry));
    if (read_at(archive.file, entry.offset, bytes) != bytes.size()) return std::nullopt;
    return bytes;
}

std::uint32_t listed_stored_bytes(const PakEntry& entry) {
    if (entry.compressed) return entry.size;
    return std::min<std::uint32_t>(entry.size, kTextureHeaderSize);
}

ListedEntry describe_entry(const PakEntry& entry, std::optional<ByteView> stored) {
    const DiskPath disk = entry_disk_path(entry.name);
    ListedEntry listed{.payloadSize = entry.size,
                       .storedSize = entry.size,
                       .compressed = entry.compressed,
                       .hasTrailer = entry.hasTrailer,
                       .refused = disk.refused,
                       .diskPath = disk.path};
    if (entry.compressed && stored) listed.payloadSize = read_u32le(*stored, 0).value_or(0);
    const auto head =
        stored ? decode_payload_head(*stored, entry.compressed, kTextureHeaderSize) : std::nullopt;
    if (!head) {
        listed.content = ListedContent::damaged;
        return listed;
    }
    if (const auto texture = read_texture_header(*head, listed.payloadSize)) {
        listed.content = ListedContent::texture;
        listed.texture = *texture;
    }
    return listed;
}

std::string format_list_line(const ListedEntry& entry) {
    std::string line = number(entry.payloadSize, 10) + " " + number(entry.storedSize, 10) + " ";
    line += entry.compressed ? 'c' : '-';
    line += entry.hasTrailer ? 't' : '-';
    line += entry.refused ? 'r' : '-';
    line += ' ';
    line += padded(kind_text(entry), 7);
    line += ' ';
    line += padded(size_text(entry), 11);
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
    const EntrySelection& selection = opened->selection;
    std::uint64_t payloadTotal = 0;
    std::uint64_t storedTotal = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!selection.selected[i]) continue;
        const auto stored = read_listed_bytes(opened->archive, entries[i]);
        const ListedEntry listed =
            describe_entry(entries[i], stored ? std::optional<ByteView>(*stored) : std::nullopt);
        print_line(console, format_list_line(listed));
        if (listed.content == ListedContent::damaged)
            print_error(console, ErrorKind::damagedEntry, entries[i].name);
        payloadTotal += listed.payloadSize;
        storedTotal += listed.storedSize;
    }
    print_line(console, format_list_total(selection.count, payloadTotal, storedTotal));
}

}  // namespace mirevolt
