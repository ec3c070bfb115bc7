#include "commands/extract.hpp"

#include "names/entry_paths.hpp"
#include "run/decode_run.hpp"
#include "run/summary.hpp"

namespace mirevolt {
namespace {

// Writes the extracted file under a temporary name and renames it over the final one when it
// is complete, so that no cut file is ever left under an entry's name.
void write_extracted_file(const SourceArchive& archive, const std::string& path,
                          const PakEntry& entry, const ExtractedFile& content, Console& console) {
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
                  const DecodedEntry& decoded, OutputDirCache& dirs, const std::string& root,
                  Console& console) {
    if (disk.refused) {
        print_error(console, ErrorKind::cantCreate, entry.name, kRefusedNameReason);
        return;
    }
    const OutputDirs made = make_output_dirs(entry.name, dirs, root);
    if (!made.ok) {
        print_error(console, ErrorKind::cantCreate, entry.name, made.failure);
        return;
    }
    if (!decoded.entry) {
        print_error(console, decoded.error, entry.name, decoded.reason);
        return;
    }
    write_extracted_file(archive, tree_path(root, disk), entry, decoded.entry->file, console);
}

// With --keep-existing, an entry whose file (or anything else) is there already is skipped.
bool keeps_existing(const Options& options, const DiskPath& disk) {
    return options.keepExisting && !disk.refused &&
           path_kind(tree_path(options.dir, disk)) != PathKind::missing;
}

}  // namespace

void extract_all(const std::string& archivePath, std::span<const std::string> names,
                 const Options& options, Console& console) {
    const auto opened = open_selected_archive(archivePath, names, console);
    if (!opened) return;
    if (!options.dir.empty()) {
        const std::string failure = check_tree_root(options.dir, true);
        if (!failure.empty())
            return print_error(console, ErrorKind::cantCreate, options.dir, failure);
    }
    const SourceArchive& archive = opened->archive;
    const auto& entries = archive.directory.entries;
    const auto indices = selected_indices(opened->selection);
    std::vector<DiskPath> disks(entries.size());
    std::vector<bool> kept(entries.size());
    for (const std::size_t i : indices) {
        disks[i] = entry_disk_path(entries[i].name);
        kept[i] = keeps_existing(options, disks[i]);
    }

    OutputDirCache dirs;
    RunCounts counts{.entries = indices.size()};
    decode_in_order(
        archive, indices, [&](std::size_t i) { return !disks[i].refused && !kept[i]; },
        [&](std::uint32_t ordinal, std::size_t i, const DecodedEntry& decoded) {
            print_progress(console, Verb::unpacking, ordinal, opened->selection.count,
                           disks[i].path);
            if (kept[i]) {
                print_note(console, "a file is there already; it is kept (--keep-existing)");
                ++counts.kept;
                return;
            }
            const int errorsBefore = console.errors;
            commit_entry(archive, entries[i], disks[i], decoded, dirs, options.dir, console);
            ++(console.errors == errorsBefore ? counts.done : counts.errors);
        });
    print_summary(console, summary_text(Verb::unpacking, counts));
}

}  // namespace mirevolt
