// Command l: what each entry of an archive holds, one line per entry, without writing anything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "archive/pak_directory.hpp"
#include "codec/texture.hpp"
#include "run/console.hpp"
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

// How many of the entry's stored bytes, from its start, describe_entry needs: a compressed
// entry's whole envelope, else the payload's first 32 bytes (a texture header).
std::uint32_t listed_stored_bytes(const PakEntry& entry);

// The first listed_stored_bytes(entry) of the entry's stored bytes; nothing when they pass the
// end of the archive or can't be read.
std::optional<Bytes> read_listed_bytes(const SourceArchive& archive, const PakEntry& entry);

// What the list says about an entry, from the first listed_stored_bytes(entry) of its stored
// bytes; nothing when they pass the end of the archive or can't be read (the entry is damaged).
ListedEntry describe_entry(const PakEntry& entry, std::optional<ByteView> stored);

// "PAYLOAD STORED FLAGS KIND SIZE PATH": sizes right-aligned in 10 columns; flags "c" when
// compressed, "t" for the trailer marker, "r" when the name is refused, "-" for each that is
// not; the kind ("file", "damaged", the FourCC of an S3TC texture, "BGR24" or "ABGR32") and
// the texture's WIDTHxHEIGHT ("-" for others) left-aligned in 7 and 11 columns; then the
// path that x writes, as it is.
std::string format_list_line(const ListedEntry& entry);

// "PAYLOAD STORED N entries": the totals of the listed entries, under their columns.
std::string format_list_total(std::uint32_t count, std::uint64_t payloadTotal,
                              std::uint64_t storedTotal);

// Lists the entries that `names` select (every entry when there are none) in directory order,
// then the totals. A damaged entry's line is followed by "damaged entry NAME".
void list_entries(const std::string& archivePath, std::span<const std::string> names,
                  Console& console);

}  // namespace mirevolt
