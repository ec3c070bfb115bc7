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

// An opened archive file as the archive room reads it; `file` must outlive it.
ArchiveSource file_source(const InputFile& file);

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

// The archives a run reads and writes, by file identity (whatever spelling or link names them):
// never taken as an entry's file, never written over.
struct OwnArchives {
    FileId source;
    std::optional<FileId> output;  // the new archive, when a file of that name is there
};

// The source archive's identity and, when `outputName` is given and there, the new archive's.
OwnArchives own_archives(const SourceArchive& source, const std::string& outputName = {});

// Whether the file `id` is one of the run's own archives.
bool is_own_archive(const OwnArchives& own, const FileId& id);
// The same for a path as the file system takes it; false when nothing is there.
bool is_own_archive(const OwnArchives& own, const std::string& nativePath);

// The entry's stored bytes; empty when they pass the end of the archive or can't be read.
// Safe to call from several threads at once.
std::optional<Bytes> read_stored_bytes(const SourceArchive& archive, const PakEntry& entry);

}  // namespace mirevolt
