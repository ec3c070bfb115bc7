#include "commands/extract.hpp"

#include "names/entry_paths.hpp"
#include "run/decode_run.hpp"

namespace mirevolt {
namespace {

// Writes the extracted file under a temporary name and renames it over the final one when it
// is complete, so that no cut file is ever left under an entry's name.
void write_extracted_file(const SourceArchive& archive, const DiskPath& disk, const PakEntry& entry,
                          const ExtractedFile& content, Console& console) {
    const std::string path = native_path(disk.path);
    // An entry named like the archive itself must not overwrite the archive being read.
    if (is_same_file(path, archive.file.id)) {
        print_error(console, ErrorKind::cantCreate, entry.name,
                    "it is the archive being extracted");
        return;
    }
    SystemError error;
    auto file = create_output_replacing(path, &error);
    if (!file) {
        print_error(console, ErrorKind::cantCreate, entry.name, system_error_text(error));
        return;
    }
    const bool written = file->write(content.header) && file->write(content.body);
    if (written && file->commit()) return;
    // The rename fails where a folder has the file's name: that file could never be created.
    if (written && path_kind(path) == PathKind::directory)
        print_error(console, ErrorKind::cantCreate, entry.name, "a folder of that name is there");
    else
        print_error(console, ErrorKind::cantWrite, entry.name, system_error_text(file->error()));
}

void commit_entry(const SourceArchive& archive, const PakEntry& entry, const DiskPath& disk,
                  const DecodedEntry& decoded, OutputDirCache& dirs, Console& console) {
    if (disk.refused) {
        print_error(console, ErrorKind::cantCreate, entry.name, kRefusedNameReason);
        return;
    }
    const OutputDirs made = make_output_dirs(entry.name, dirs);
    if (!made.ok) {
        print_error(console, ErrorKind::cantCreate, entry.name, made.failure);
        return;
    }
    if (!decoded.entry) {
        print_error(console, decoded.error, entry.name, decoded.reason);
        return;
    }
    write_extracted_file(archive, disk, entry, decoded.entry->file, console);
}

// The path the entry's file has: its PNG picture's where it is written as one.
const DiskPath& written_path(const DiskPath& disk, const DiskPath& png,
                             const DecodedEntry& decoded) {
    return decoded.entry && decoded.entry->png ? png : disk;
}

}  // namespace

void extract_all(const std::string& archivePath, std::span<const std::string> names,
                 const Options& options, Console& console) {
    const auto opened = open_selected_archive(archivePath, names, console);
    if (!opened) return;
    const SourceArchive& archive = opened->archive;
    const auto& entries = archive.directory.entries;
    const auto indices = selected_indices(opened->selection);
    std::vector<DiskPath> disks(entries.size());
    for (const std::size_t i : indices)
        disks[i] = entry_disk_path(entries[i].name);

    OutputDirCache dirs;
    decode_in_order(
        archive, indices, [&](std::size_t i) { return !disks[i].refused; },
        [&](std::uint32_t ordinal, std::size_t i, const DecodedEntry& decoded) {
            const DiskPath png = options.png ? png_disk_path(disks[i]) : DiskPath{};
            const DiskPath& disk = written_path(disks[i], png, decoded);
            print_progress(console, Verb::unpacking, ordinal, opened->selection.count, disk.path);
            if (decoded.entry && !decoded.entry->note.empty())
                print_note(console, decoded.entry->note);
            commit_entry(archive, entries[i], disk, decoded, dirs, console);
        },
        options.png ? TextureFiles::png : TextureFiles::ddsAndTga);
}

}  // namespace mirevolt
