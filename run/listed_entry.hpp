// What the tools say about an entry: its sizes, flags and kind, read from as few of its stored
// bytes as its head needs. l prints it; the page shows it; a reads it for its conventions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/pak_directory.hpp"
#include "codec/envelope.hpp"
#include "codec/texture.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {

enum class ListedContent { file, texture, damaged };

// One line of the list.
struct ListedEntry {
    // rawSize for a compressed entry, else the stored size.
    std::uint32_t payloadSize = 0;
    std::uint32_t storedSize = 0;
    bool compressed = false;
    bool hasTrailer = false;
    // No file may be made for the entry's name (see entry_disk_path).
    bool refused = false;
    ListedContent content = ListedContent::file;
    TextureHeader texture;  // for ListedContent::texture
    std::string diskPath;
};

// What the list read of an entry: its payload's first 32 bytes (a texture header), read from
// as few of its stored bytes as they need.
struct ListedHead {
    PayloadHead head;  // damaged unless its status says complete
    // rawSize for a compressed entry, else the stored size; none when it couldn't be read.
    std::optional<std::uint32_t> payloadSize;
    std::string damage;  // why the entry is damaged, for people
};

// Reads the entry's head from the archive, its stored bytes only as far as the head needs (a
// long compressed entry costs a read of its first 64 KiB, most of the time). An entry that
// can't be read, or whose envelope is damaged, gets a damage text; nothing is thrown but
// std::bad_alloc.
ListedHead read_listed_head(const ArchiveSource& archive, const PakEntry& entry);
// The same for the payload's first `count` bytes (fewer when the payload is shorter).
ListedHead read_entry_head(const ArchiveSource& archive, const PakEntry& entry, std::size_t count);

// The size column: a texture's WIDTHxHEIGHT, "-" for others.
std::string size_text(const ListedEntry& entry);

// The mipmap levels an S3TC texture holds, as its DDS file's header counts them: the number
// (0 for other entries) and the column's text ("-" for others).
std::uint32_t mipmap_levels(const ListedEntry& entry);
std::string mipmap_text(const ListedEntry& entry);

// The flags column: "c" compressed, "t" trailer marker, "r" refused name, "-" for each that
// isn't; and the kind column: "file", "damaged", "BGR24", "ABGR32" or a texture's FourCC.
std::string flags_text(const ListedEntry& entry);
std::string kind_text(const ListedEntry& entry);

// What the list says about an entry from what was read of it.
ListedEntry describe_entry(const PakEntry& entry, const ListedHead& read);

// Every entry of the archive as the list describes it (an entry that memory fails for is
// damaged, with that reason).
std::vector<ListedEntry> describe_entries(const SourceArchive& archive);

}  // namespace mirevolt
