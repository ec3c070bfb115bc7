#include "rebuild/tree_writer.hpp"

#include <algorithm>

#include "codec/texture_pixels.hpp"
#include "names/entry_files.hpp"
#include "names/entry_paths.hpp"
#include "platform/folders.hpp"
#include "rebuild/file_tree.hpp"
#include "rebuild/tree_index.hpp"
#include "run/decode_run.hpp"
#include "run/summary.hpp"

namespace mirevolt {
namespace {

// Why a file could not be written where an entry's file goes.
struct WriteFailure {
    ErrorKind error = ErrorKind::cantCreate;
    std::string reason;
};

// An entry named like the archive itself must not overwrite the archive being read.
std::optional<WriteFailure> refuse_the_archive(const SourceArchive& archive,
                                               const EntryFolder& place) {
    const NameInfo there = name_info(*place.folder, place.fileName);
    if (there.kind != PathKind::missing && is_own_archive(own_archives(archive), there.id))
        return WriteFailure{ErrorKind::cantCreate, "it is the archive being extracted"};
    return std::nullopt;
}

// Why a file that was `written` (or not) could not be committed.
WriteFailure commit_failure(const EntryFolder& place, bool written, const OutputFile& file) {
    // The rename fails where a folder has the file's name: that file could never be created.
    if (written && name_info(*place.folder, place.fileName).kind == PathKind::directory)
        return WriteFailure{ErrorKind::cantCreate, "a folder of that name is there"};
    return WriteFailure{ErrorKind::cantWrite, replace_reason(file.error())};
}

// Writes a file under a temporary name in its folder and renames it over the final one when
// it is complete, so that no cut file is ever left under an entry's name. `content` writes the
// bytes and gives false when they could not all be had or written. Nothing when written.
std::optional<WriteFailure> write_in_place(const SourceArchive& archive, const EntryFolder& place,
                                           const std::function<bool(OutputFile&)>& content) {
    if (auto refused = refuse_the_archive(archive, place)) return refused;
    SystemError error;
    auto file = create_output_replacing(*place.folder, place.fileName, &error);
    if (!file) return WriteFailure{ErrorKind::cantCreate, system_error_text(error)};
    const bool written = content(*file);
    if (written && file->commit()) return std::nullopt;
    return commit_failure(place, written, *file);
}

// On a worker: writes the entry's file under a temporary name in the tree's root, so that the
// commit only has to rename it into its folder when that folder is made, in directory order.
StagedFile stage_file(const Folder& root, const DiskPath& disk, const ExtractedFile& content) {
    StagedFile staged;
    staged.file = create_output_replacing(root, entry_file_name(disk), &staged.error);
    if (staged.file)
        staged.written = staged.file->write(content.header) && staged.file->write(content.body) &&
                         staged.file->flush();
    return staged;
}

// Renames the staged file over the final one when it is complete, so that no cut file is ever
// left under an entry's name. The kind of the error printed, if any.
std::optional<ErrorKind> commit_staged_file(const SourceArchive& archive, const EntryFolder& place,
                                            const PakEntry& entry, const DiskPath& disk,
                                            StagedFile& staged, Console& console) {
    std::optional<WriteFailure> failure = refuse_the_archive(archive, place);
    if (!failure && !staged.file)
        failure = WriteFailure{ErrorKind::cantCreate, system_error_text(staged.error)};
    if (!failure && !(staged.written && staged.file->commit_in(*place.folder)))
        failure = commit_failure(place, staged.written, *staged.file);
    if (!failure) return std::nullopt;
    print_error(console, failure->error, entry.name, disk.path, failure->reason);
    return failure->error;
}

// Prints the entry's error line, if any, and gives its kind. The file written is stamped into
// `written` for the record of what x wrote.
std::optional<ErrorKind> commit_entry(const SourceArchive& archive, const PakEntry& entry,
                                      const DiskPath& disk, DecodedEntry& decoded, EntryTree& tree,
                                      Console& console, std::optional<FileStamp>& written) {
    const auto fail = [&](ErrorKind kind, std::string_view reason) {
        print_error(console, kind, entry.name, disk.path, reason);
        return kind;
    };
    if (disk.refused) return fail(ErrorKind::cantCreate, kRefusedNameReason);
    const EntryFolder place = make_entry_folder(tree, entry.name, disk);
    if (!place.folder) return fail(ErrorKind::cantCreate, place.failure);
    if (!decoded.entry) return fail(decoded.error, decoded.reason);
    const auto error = commit_staged_file(archive, place, entry, disk, decoded.staged, console);
    if (!error) written = name_stamp(*place.folder, place.fileName);
    return error;
}

// The record of the tree after this run: the files it wrote, and those the record there had
// for the same archive that this run left as they were.
void record_written_files(const Folder& root, const SourceArchive& archive,
                          const DirectoryFiles& files, std::vector<IndexedFile> written) {
    const auto stamp = archive_stamp(archive);
    if (!stamp || record_path_is_taken(files)) return;
    std::vector<bool> rewritten(archive.directory.entries.size(), false);
    for (const IndexedFile& file : written)
        rewritten[file.entry] = true;
    const TreeIndex index =
        updated_index(*stamp, load_tree_index(root, archive), rewritten, std::move(written));
    if (!index.files.empty()) save_tree_index(root, index);
}

// With --keep-existing, an entry whose file (or anything else) is there already is skipped;
// with --png also where its PNG picture is.
bool keeps_existing(const Options& options, const EntryFiles& files, bool png) {
    if (!options.keepExisting || files.disk.refused) return false;
    const auto there = [&](const DiskPath& path) {
        return path_kind(tree_path(options.dir, path)) != PathKind::missing;
    };
    return there(files.disk) || (png && there(*files.png));
}

// Whether a file can be made in the tree's folder; where the folder can't be written at all, one
// error line says so, rather than one per entry.
bool tree_can_be_written(const Folder& root, const std::string& dir, Console& console) {
    SystemError error;
    auto probe = create_output_replacing(root, kTreeIndexName, &error);
    if (probe || !is_write_refused(error)) return true;
    print_error(console, ErrorKind::cantCreate, dir.empty() ? absolute_path(".") : dir,
                create_reason(error, "extract into another folder with --dir FOLDER"));
    return false;
}

}  // namespace

std::string written_form(const std::optional<TextureHeader>& texture, bool png) {
    if (png) return "png";
    if (!texture) return "plain";
    return texture->magic == kMagicS3tc ? "dds" : "tga";
}

RunCounts write_selected_files(const SelectedArchive* opened, const Options& options,
                               Console& console, bool summary) {
    const RunCounts none{.failed = true};
    if (!opened) return none;
    if (!options.dir.empty()) {
        const std::string failure = check_tree_root(options.dir, true);
        if (!failure.empty()) {
            print_error(console, ErrorKind::cantCreate, options.dir, failure);
            return none;
        }
    }
    const SourceArchive& archive = opened->archive;
    const auto& entries = archive.directory.entries;
    const auto indices = selected_indices(opened->selection);
    // With --png, textures are written as PNG pictures but where that path is another entry's
    // file.
    const DirectoryFiles files = archive_entry_files(entries);
    std::vector<bool> kept(entries.size());
    std::vector<bool> png(entries.size(), false);
    for (const std::size_t i : indices) {
        png[i] = writes_png_picture(files.entries[i], options.png);
        kept[i] = keeps_existing(options, files.entries[i], png[i]);
    }

    auto tree = open_tree_or_report(options.dir, console);
    if (!tree) return none;
    const bool writes = std::any_of(indices.begin(), indices.end(), [&](std::size_t i) {
        return !files.entries[i].disk.refused && !kept[i];
    });
    if (writes && !tree_can_be_written(tree->root, options.dir, console)) return none;
    RunCounts counts{.entries = indices.size()};
    std::vector<IndexedFile> written;
    decode_in_order(
        archive, indices, [&](std::size_t i) { return !files.entries[i].disk.refused && !kept[i]; },
        [&](std::uint32_t ordinal, std::size_t i, DecodedEntry& decoded) {
            const DiskPath& disk = written_path(files.entries[i], decoded);
            print_progress(console, Verb::unpacking, ordinal, opened->selection.count, disk.path);
            if (kept[i]) {
                if (options.noteEachKept)
                    print_note(console, disk.path,
                               "a file is there already; it is kept (--keep-existing)");
                count_handled(counts, {i, Handled::kept});
                return;
            }
            if (decoded.entry && decoded.entry->pngRefusal.kind != PngRefusal::Kind::none)
                print_note(console, disk.path, png_refusal_text(decoded.entry->pngRefusal));
            else if (options.png && !png[i] && decoded.entry &&
                     texture_layout(decoded.entry->payload))
                print_note(console, disk.path,
                           "written as DDS or TGA: its PNG path, " +
                               png_disk_path(files.entries[i].disk).path +
                               ", is another entry's file");
            std::optional<FileStamp> stamp;
            const auto error =
                commit_entry(archive, entries[i], disk, decoded, *tree, console, stamp);
            if (stamp)
                written.push_back({i,
                                   written_form(read_texture_header(decoded.entry->payload,
                                                                    decoded.entry->payload.size()),
                                                decoded.entry->png),
                                   disk.path, *stamp});
            count_handled(counts, error ? HandledEntry{i, Handled::error, *error}
                                        : HandledEntry{i, Handled::written});
        },
        [&](std::size_t i) { return png[i] ? TextureFiles::png : TextureFiles::ddsAndTga; },
        [&](std::size_t i, DecodedEntry& decoded) {
            const DiskPath& disk = written_path(files.entries[i], decoded);
            if (decoded.entry && !disk.refused)
                decoded.staged = stage_file(tree->root, disk, decoded.entry->file);
        });
    record_written_files(tree->root, archive, files, std::move(written));
    if (summary) print_summary(console, summary_text(Verb::unpacking, counts));
    return counts;
}

TreeFileWrite write_tree_file(const SourceArchive& archive, std::size_t index, bool png,
                              const std::string& dir, const ChunkSource& source) {
    const auto& entries = archive.directory.entries;
    const DiskPath disk = entry_disk_path(entries[index].name);
    if (disk.refused) return {.path = disk.path, .reason = kRefusedNameReason};
    const DirectoryFiles files = archive_entry_files(entries);
    const DiskPath pngPath = png_disk_path(disk);
    if (png && !files.entries[index].png)
        return {.path = pngPath.path,
                .reason = "the PNG path is another entry's file: upload a DDS or TGA file"};
    const DiskPath& path = png ? pngPath : disk;
    SystemError error;
    auto tree = open_entry_tree(dir, &error);
    if (!tree) return {.path = path.path, .reason = system_error_text(error)};
    const EntryFolder place = make_entry_folder(*tree, entries[index].name, path);
    if (!place.folder) return {.path = path.path, .reason = place.failure};
    bool sourceFailed = false;
    const auto failure = write_in_place(archive, place, [&](OutputFile& file) {
        bool written = true;
        const bool complete = source([&](ByteView chunk) { return written = file.write(chunk); });
        sourceFailed = !complete && written;
        return written && complete;
    });
    if (sourceFailed) return {.path = path.path, .sourceFailed = true};
    if (failure) return {.error = failure->error, .path = path.path, .reason = failure->reason};
    // The entry's one file is now this one: its other form (the DDS or TGA file beside a PNG
    // picture, or the picture beside them) would make u refuse the entry.
    // Neither is removed where it is another entry's file too.
    const DiskPath& otherPath = png ? disk : pngPath;
    const auto isOthers = [&] {
        const PathRules rules = host_path_rules();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (i != index &&
                path_key(files.entries[i].disk.path, rules) == path_key(otherPath.path, rules))
                return true;
        return false;
    };
    const EntryFolder other = make_entry_folder(*tree, entries[index].name, otherPath);
    if (other.folder && name_info(*other.folder, other.fileName).kind == PathKind::other &&
        !isOthers())
        remove_name(*other.folder, other.fileName);
    return {.written = true, .path = path.path};
}

RunCounts write_entry_files(const std::string& archivePath, std::span<const std::size_t> indices,
                            const Options& options, Console& console, bool summary) {
    auto archive = open_source_archive(archivePath, console);
    if (!archive) return {.failed = true};
    SelectedArchive opened{std::move(*archive), {}};
    opened.selection.selected.assign(opened.archive.directory.entries.size(), false);
    for (const std::size_t i : indices) {
        if (i >= opened.selection.selected.size() || opened.selection.selected[i]) continue;
        opened.selection.selected[i] = true;
        ++opened.selection.count;
    }
    return write_selected_files(&opened, options, console, summary);
}

}  // namespace mirevolt
