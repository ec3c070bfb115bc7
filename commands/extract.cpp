#include "commands/extract.hpp"

#include "codec/texture_pixels.hpp"
#include "commands/tree_files.hpp"
#include "names/entry_paths.hpp"
#include "run/decode_run.hpp"
#include "run/summary.hpp"

namespace mirevolt {
namespace {

// Writes the extracted file under a temporary name in its folder and renames it over the final
// one when it is complete, so that no cut file is ever left under an entry's name.
void write_extracted_file(const SourceArchive& archive, const EntryFolder& place,
                          const PakEntry& entry, const DiskPath& disk, const ExtractedFile& content,
                          Console& console) {
    const Folder& folder = *place.folder;
    // An entry named like the archive itself must not overwrite the archive being read.
    const NameInfo there = name_info(folder, place.fileName);
    if (there.kind != PathKind::missing && there.id == archive.file.id) {
        print_error(console, ErrorKind::cantCreate, entry.name, disk.path,
                    "it is the archive being extracted");
        return;
    }
    SystemError error;
    auto file = create_output_replacing(folder, place.fileName, &error);
    if (!file) {
        print_error(console, ErrorKind::cantCreate, entry.name, disk.path,
                    system_error_text(error));
        return;
    }
    const bool written = file->write(content.header) && file->write(content.body);
    if (written && file->commit()) return;
    // The rename fails where a folder has the file's name: that file could never be created.
    if (written && name_info(folder, place.fileName).kind == PathKind::directory)
        print_error(console, ErrorKind::cantCreate, entry.name, disk.path,
                    "a folder of that name is there");
    else
        print_error(console, ErrorKind::cantWrite, entry.name, disk.path,
                    system_error_text(file->error()));
}

void commit_entry(const SourceArchive& archive, const PakEntry& entry, const DiskPath& disk,
                  const DecodedEntry& decoded, EntryTree& tree, Console& console) {
    if (disk.refused) {
        print_error(console, ErrorKind::cantCreate, entry.name, disk.path, kRefusedNameReason);
        return;
    }
    const EntryFolder place = make_entry_folder(tree, entry.name, disk);
    if (!place.folder) {
        print_error(console, ErrorKind::cantCreate, entry.name, disk.path, place.failure);
        return;
    }
    if (!decoded.entry) {
        print_error(console, decoded.error, entry.name, disk.path, decoded.reason);
        return;
    }
    write_extracted_file(archive, place, entry, disk, decoded.entry->file, console);
}

// The path the entry's file has: its PNG picture's where it is written as one.
const DiskPath& written_path(const DiskPath& disk, const DiskPath& png,
                             const DecodedEntry& decoded) {
    return decoded.entry && decoded.entry->png ? png : disk;
}

// With --keep-existing, an entry whose file (or anything else) is there already is skipped;
// with --png also where its PNG picture is.
bool keeps_existing(const Options& options, const DiskPath& disk, bool png) {
    if (!options.keepExisting || disk.refused) return false;
    const auto there = [&](const DiskPath& path) {
        return path_kind(tree_path(options.dir, path)) != PathKind::missing;
    };
    return there(disk) || (png && there(png_disk_path(disk)));
}

}  // namespace

void extract_all(const std::string& archivePath, std::span<const std::string> names,
                 const Options& options, Console& console) {
    const auto opened = open_selected_archive(archivePath, names, console);
    if (opened) extract_selection(opened->archive, opened->selection, options, console);
}

void extract_selection(const SourceArchive& archive, const EntrySelection& selection,
                       const Options& options, Console& console) {
    if (!options.dir.empty()) {
        const std::string failure = check_tree_root(options.dir, true);
        if (!failure.empty())
            return print_error(console, ErrorKind::cantCreate, options.dir, failure);
    }
    const auto& entries = archive.directory.entries;
    const auto indices = selected_indices(selection);
    std::vector<DiskPath> disks(entries.size());
    std::vector<bool> kept(entries.size());
    // With --png, textures are written as PNG pictures but where that path is an entry's file.
    std::vector<bool> png(entries.size(), false);
    if (options.png) {
        const std::vector<bool> taken = png_paths_taken(entries);
        for (std::size_t i = 0; i < entries.size(); ++i)
            png[i] = !taken[i];
    }
    for (const std::size_t i : indices) {
        disks[i] = entry_disk_path(entries[i].name);
        kept[i] = keeps_existing(options, disks[i], png[i]);
    }

    auto tree = open_tree_or_report(options.dir, console);
    if (!tree) return;
    RunCounts counts{.entries = indices.size()};
    decode_in_order(
        archive, indices, [&](std::size_t i) { return !disks[i].refused && !kept[i]; },
        [&](std::uint32_t ordinal, std::size_t i, const DecodedEntry& decoded) {
            const DiskPath pngPath = png[i] ? png_disk_path(disks[i]) : DiskPath{};
            const DiskPath& disk = written_path(disks[i], pngPath, decoded);
            print_progress(console, Verb::unpacking, ordinal, selection.count, disk.path);
            if (kept[i]) {
                print_note(console, disk.path,
                           "a file is there already; it is kept (--keep-existing)");
                ++counts.kept;
                return;
            }
            if (decoded.entry && !decoded.entry->note.empty())
                print_note(console, disk.path, decoded.entry->note);
            else if (options.png && !png[i] && decoded.entry &&
                     texture_layout(decoded.entry->payload))
                print_note(console, disk.path,
                           "written as DDS or TGA: its PNG path, " + png_disk_path(disks[i]).path +
                               ", is another entry's file");
            const int errorsBefore = console.errors;
            commit_entry(archive, entries[i], disk, decoded, *tree, console);
            ++(console.errors == errorsBefore ? counts.done : counts.errors);
        },
        [&](std::size_t i) { return png[i] ? TextureFiles::png : TextureFiles::ddsAndTga; });
    print_summary(console, summary_text(Verb::unpacking, counts));
}

}  // namespace mirevolt
