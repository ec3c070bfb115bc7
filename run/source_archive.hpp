// An archive opened for reading, with its directory loaded: what both commands start from.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "archive/pak_directory.hpp"
#include "names/entry_select.hpp"
#include "platform/platform.hpp"
#include "run/console.hpp"

namespace mirevolt {

struct SourceArchive {
    InputFile file;
    PakDirectory directory;
};

// The selection, or nothing after printing "no entry matches NAME" for each name that selects
// no entry: a command then does nothing else.
std::optional<EntrySelection> select_or_report(std::span<const std::string> names,
                                               std::span<const PakEntry> entries, Console& console);

// Opens the archive and loads its directory. Prints "can't open file" (with the system's
// reason on standard error) or "damaged archive" with the path as given and gives nothing when
// either fails.
std::optional<SourceArchive> open_source_archive(const std::string& path, Console& console);

// An archive and the entries that the names from the command line select.
struct SelectedArchive {
    SourceArchive archive;
    EntrySelection selection;
};

// Opens the archive and selects its entries; nothing after printing why not: the archive's
// error, or "no entry matches" for each name that selects nothing.
std::optional<SelectedArchive> open_selected_archive(const std::string& path,
                                                     std::span<const std::string> names,
                                                     Console& console);

// The entry's stored bytes; empty when they pass the end of the archive or can't be read.
// Safe to call from several threads at once.
std::optional<Bytes> read_stored_bytes(const SourceArchive& archive, const PakEntry& entry);

}  // namespace mirevolt
