#include "commands/extract.hpp"

#include <new>

#include "codec/entry_file.hpp"
#include "commands/entry_paths.hpp"
#include "commands/ordered_pipeline.hpp"
#include "commands/run_limits.hpp"
#include "commands/source_archive.hpp"

namespace mirevolt {
namespace {

// What one entry's transform gives: the file's content, or why there is none.
struct Extracted {
    std::optional<EntryFile> entry;
    ErrorKind error = ErrorKind::damagedEntry;
};

Extracted transform_entry(const SourceArchive& archive, const PakEntry& entry,
                          const DiskPath& disk) {
    if (disk.refused) return {};
    try {
        auto stored = read_stored_bytes(archive, entry);
        if (!stored) return {};
        return {extract_entry_file(std::move(*stored), entry.compressed), ErrorKind::damagedEntry};
    } catch (const std::bad_alloc&) {
        return {std::nullopt, ErrorKind::outOfMemory};
    }
}

// Writes the extracted file once; an unfinished file is removed.
void write_extracted_file(const SourceArchive& archive, const DiskPath& disk, const PakEntry& entry,
                          const ExtractedFile& content, Console& console) {
    const std::string path = native_path(disk.path);
    // An entry named like the archive itself must not overwrite the archive being read.
    auto file = is_same_file(path, archive.file.id) ? std::nullopt : create_output(path);
    if (!file) {
        print_error(console, ErrorKind::cantCreate, entry.name);
        return;
    }
    const bool written = file->write(content.header) && file->write(content.body);
    if (!written || !file->commit()) print_error(console, ErrorKind::cantWrite, entry.name);
}

void commit_entry(const SourceArchive& archive, std::uint32_t index, const DiskPath& disk,
                  const Extracted& extracted, OutputDirCache& dirs, Console& console) {
    const PakEntry& entry = archive.directory.entries[index];
    const auto count = static_cast<std::uint32_t>(archive.directory.entries.size());
    if (!disk.refused) make_output_dirs(entry.name, dirs);
    print_progress(console, Verb::unpacking, index, count, disk.path);
    if (disk.refused) {
        print_error(console, ErrorKind::cantCreate, entry.name);
        return;
    }
    if (!extracted.entry) {
        print_error(console, extracted.error, entry.name);
        return;
    }
    write_extracted_file(archive, disk, entry, extracted.entry->file, console);
}

}  // namespace

void extract_all(const std::string& archivePath, Console& console) {
    auto archive = open_source_archive(archivePath, console);
    if (!archive) return;
    const auto& entries = archive->directory.entries;
    std::vector<DiskPath> disks;
    disks.reserve(entries.size());
    for (const PakEntry& entry : entries)
        disks.push_back(entry_disk_path(entry.name));

    OutputDirCache dirs;
    run_in_order(
        entries.size(), run_limits(entries),
        [&](std::size_t i) { return entry_work_bytes(entries[i]); },
        [&](std::size_t i) { return transform_entry(*archive, entries[i], disks[i]); },
        [&](std::size_t i, Extracted extracted) {
            commit_entry(*archive, static_cast<std::uint32_t>(i), disks[i], extracted, dirs,
                         console);
            return true;
        });
}

}  // namespace mirevolt
