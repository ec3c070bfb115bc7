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

std::string number(std::uint64_t value, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%*llu", width, static_cast<unsigned long long>(value));
    return text;
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

std::string size_text(const ListedEntry& entry) {
    if (entry.content != ListedContent::texture) return "-";
    return std::to_string(entry.texture.width) + "x" + std::to_string(entry.texture.height);
}

// The first stored bytes read for a compressed entry; each further read takes four times as
// many, so that a head deep in a long member costs few reads.
constexpr std::uint64_t kFirstRead = 64 << 10;

}  // namespace

std::uint32_t mipmap_levels(const ListedEntry& entry) {
    if (entry.content != ListedContent::texture || entry.texture.magic != kMagicS3tc) return 0;
    return std::max<std::uint32_t>(mipmap_count(entry.texture), 1);
}

std::string mipmap_text(const ListedEntry& entry) {
    const std::uint32_t levels = mipmap_levels(entry);
    return levels == 0 ? "-" : std::to_string(levels);
}

std::vector<ListedEntry> describe_entries(const SourceArchive& archive) {
    std::vector<ListedEntry> listed;
    listed.reserve(archive.directory.entries.size());
    const InputFile& file = archive.file;
    const ArchiveSource source{file.size, [&file](std::uint64_t pos, std::span<std::uint8_t> out) {
                                   return read_at(file, pos, out);
                               }};
    for (const PakEntry& entry : archive.directory.entries) {
        ListedHead head;
        try {
            head = read_listed_head(source, entry);
        } catch (const std::bad_alloc&) {
            head = {.damage = "not enough memory to read it"};
        }
        listed.push_back(describe_entry(entry, head));
    }
    return listed;
}

std::string flags_text(const ListedEntry& entry) {
    std::string flags;
    flags += entry.compressed ? 'c' : '-';
    flags += entry.hasTrailer ? 't' : '-';
    flags += entry.refused ? 'r' : '-';
    return flags;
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
    return "file";
}

ListedHead read_listed_head(const ArchiveSource& archive, const PakEntry& entry) {
    return read_entry_head(archive, entry, kTextureHeaderSize);
}

ListedHead read_entry_head(const ArchiveSource& archive, const PakEntry& entry, std::size_t count) {
    if (std::uint64_t{entry.offset} + entry.size > archive.size)
        return {.damage = "its stored bytes pass the end of the archive"};
    std::uint64_t length = std::min<std::uint64_t>(
        entry.size, entry.compressed ? std::max<std::uint64_t>(kFirstRead, count) : count);
    for (;;) {
        Bytes prefix(static_cast<std::size_t>(length));
        if (archive.read(entry.offset, prefix) != prefix.size())
            return {.damage = "its stored bytes can't be read"};
        ListedHead listed{
            .head = read_payload_head(prefix, entry.size, entry.compressed, count),
            .payloadSize = entry.compressed ? read_u32le(prefix, 0).value_or(0) : entry.size};
        const HeadStatus status = listed.head.status;
        if (status == HeadStatus::damaged)
            listed.damage = entry.size < 8 ? "it is too short for the sizes of a compressed entry"
                                           : "its compressed data is cut short or corrupt";
        if (status == HeadStatus::complete || status == HeadStatus::damaged) return listed;
        length = status == HeadStatus::needsAll ? entry.size
                                                : std::min<std::uint64_t>(entry.size, length * 4);
    }
}

ListedEntry describe_entry(const PakEntry& entry, const ListedHead& read) {
    const PayloadHead& head = read.head;
    const DiskPath disk = entry_disk_path(entry.name);
    ListedEntry listed{.payloadSize = entry.size,
                       .storedSize = entry.size,
                       .compressed = entry.compressed,
                       .hasTrailer = entry.hasTrailer,
                       .refused = disk.refused,
                       .diskPath = disk.path};
    if (read.payloadSize) listed.payloadSize = *read.payloadSize;
    if (head.status != HeadStatus::complete) {
        listed.content = ListedContent::damaged;
        return listed;
    }
    if (const auto texture = read_texture_header(head.head, listed.payloadSize)) {
        listed.content = ListedContent::texture;
        listed.texture = *texture;
    }
    return listed;
}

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
    const InputFile& file = opened->archive.file;
    const ArchiveSource source{file.size, [&file](std::uint64_t pos, std::span<std::uint8_t> out) {
                                   return read_at(file, pos, out);
                               }};
    const EntrySelection& selection = opened->selection;
    std::uint64_t payloadTotal = 0;
    std::uint64_t storedTotal = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!selection.selected[i]) continue;
        ListedHead head;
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
        payloadTotal += listed.payloadSize;
        storedTotal += listed.storedSize;
    }
    print_line(console, format_list_total(selection.count, payloadTotal, storedTotal));
}

}  // namespace mirevolt
