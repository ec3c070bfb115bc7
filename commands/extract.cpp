#include "commands/extract.hpp"

#include "codec/envelope.hpp"
#include "codec/texture.hpp"
#include "commands/entry_paths.hpp"
#include "commands/source_archive.hpp"

namespace mirevolt {
namespace {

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

void extract_entry(SourceArchive& archive, std::uint32_t index, OutputDirCache& dirs,
                   Console& console) {
    const PakEntry& entry = archive.directory.entries[index];
    const auto count = static_cast<std::uint32_t>(archive.directory.entries.size());
    const DiskPath disk = entry_disk_path(entry.name);
    if (!disk.refused) make_output_dirs(entry.name, dirs);
    print_progress(console, Verb::unpacking, index, count, disk.path);
    if (disk.refused) {
        print_error(console, ErrorKind::cantCreate, entry.name);
        return;
    }
    auto stored = read_stored_bytes(archive, entry);
    auto payload = stored ? decode_envelope(std::move(*stored), entry.compressed) : std::nullopt;
    if (!payload) {
        print_error(console, ErrorKind::damagedEntry, entry.name);
        return;
    }
    write_extracted_file(archive, disk, entry, payload_to_file(*payload), console);
}

}  // namespace

void extract_all(const std::string& archivePath, Console& console) {
    auto archive = open_source_archive(archivePath, console);
    if (!archive) return;
    OutputDirCache dirs;
    const auto count = static_cast<std::uint32_t>(archive->directory.entries.size());
    for (std::uint32_t i = 0; i < count; ++i)
        extract_entry(*archive, i, dirs, console);
}

}  // namespace mirevolt
