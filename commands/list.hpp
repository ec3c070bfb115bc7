// Command l: what each entry of an archive holds, one line per entry, without writing anything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "archive/pak_directory.hpp"
#include "run/console.hpp"
#include "run/listed_entry.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {

// "PAYLOAD STORED FLAGS KIND SIZE MIPS PATH": sizes right-aligned in 10 columns; flags "c"
// when compressed, "t" for the trailer marker, "r" when the name is refused, "-" for each that
// is not; the kind ("file", "damaged", the FourCC of an S3TC texture, "BGR24" or "ABGR32"),
// the texture's WIDTHxHEIGHT ("-" for others) and the mipmap levels an S3TC texture holds
// ("-" for others) left-aligned in 7, 11 and 2 columns; then the path that x writes, as it is.
std::string format_list_line(const ListedEntry& entry);

// "PAYLOAD STORED N entries": the totals of the listed entries, under their columns.
std::string format_list_total(std::uint32_t count, std::uint64_t payloadTotal,
                              std::uint64_t storedTotal);

// Lists the entries that `names` select (every entry when there are none) in directory order,
// then the totals. A damaged entry's line is followed by "damaged entry NAME" ("out of memory NAME"
// when it could not be read for memory), and its reason on standard error.
void list_entries(const std::string& archivePath, std::span<const std::string> names,
                  Console& console);

}  // namespace mirevolt
