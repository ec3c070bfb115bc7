#include "commands/update.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_map>

#include "archive/archive_writer.hpp"
#include "codec/entry_file.hpp"
#include "codec/envelope.hpp"
#include "codec/texture_pixels.hpp"
#include "commands/tree_files.hpp"
#include "commands/update_decision.hpp"
#include "names/ascii_case.hpp"
#include "names/entry_select.hpp"
#include "platform/file_copy.hpp"
#include "platform/folders.hpp"
#include "run/listed_entry.hpp"
#include "run/ordered_pipeline.hpp"
#include "run/run_limits.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {
namespace {

struct NewArchive {
    OutputFile file;
    std::string name;      // "<archive>.new", as printed; the file is renamed to it when complete
    ArchiveWriter writer;  // into `file`
    std::uint64_t sourceBytes = 0;  // copied from the source archive
    RunCounts counts{};
    std::uint64_t filesRead = 0;  // entries whose file was there and read
};

enum class Step { next, stop };

// Reads an opened file, unless it is the source archive itself (extraction never writes over
// that, so it is never an entry's file). The file, and what is made of it (its payload or
// envelope, or the source's payload that it is compared with), are charged before it is read.
EntryFileRead read_opened_file(const SourceArchive& source, std::optional<InputFile> opened,
                               const SystemError& openError, ItemWork& work) {
    EntryFileRead file;
    if (!opened) {
        file.reason = system_error_text(openError);
        return file;
    }
    if (is_own_archive(own_archives(source), opened->id)) {
        file.reason = "it is the archive being updated";
        return file;
    }
    work.charge(2 * opened->size);
    SystemError error;
    file.result = read_whole_file(*opened, file.bytes, &error);
    if (file.result != ReadResult::ok) file.reason = system_error_text(error);
    return file;
}

}  // namespace

std::optional<InputFile> open_tree_file(const Folder& root, const DiskPath& path,
                                        std::string& reason) {
    const EntryFolder place = find_entry_folder(root, path);
    if (!place.folder) {
        reason = place.failure;
        return std::nullopt;
    }
    SystemError error;
    auto opened = open_input_in(*place.folder, place.fileName, &error);
    if (!opened) reason = system_error_text(error);
    return opened;
}

namespace {

// A file of a tree, opened from its folder without following links.
EntryFileRead read_tree_file(const SourceArchive& source, const Folder& root, const DiskPath& disk,
                             ItemWork& work) {
    std::string reason;
    auto opened = open_tree_file(root, disk, reason);
    if (!opened) {
        EntryFileRead file;
        file.reason = std::move(reason);
        return file;
    }
    return read_opened_file(source, std::move(opened), {}, work);
}

// A held file of a zip mod, copied as a folder's file is read, and charged alike.
EntryFileRead read_held_file(const HeldFiles& held, const DiskPath& disk, ItemWork& work) {
    EntryFileRead file;
    const Bytes* bytes = find_held(held, disk);
    if (!bytes) {
        file.reason = "the zip holds no such file";
        return file;
    }
    work.charge(2 * bytes->size());
    file.bytes = *bytes;
    file.result = ReadResult::ok;
    return file;
}

// A file of the plan's tree: from its folder, or from the zip's files held in memory.
EntryFileRead read_tree_file(const SourceArchive& source, const FileTree& tree,
                             const DiskPath& disk, ItemWork& work) {
    if (tree.held) return read_held_file(*tree.held, disk, work);
    return read_tree_file(source, tree.folder, disk, work);
}

// Blocks of one texture are encoded on every core, through the same ordered pipeline.
void encode_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task) {
    const PipelineLimits limits{usable_cpu_count(), ~std::uint64_t{0}, 64};
    run_in_order(
        count, limits, [](std::size_t) { return std::uint64_t{0}; },
        [&](std::size_t i) {
            task(i);
            return true;
        },
        [](std::size_t, bool) { return true; });
}

// What became of one entry: the decision, and whether a file of it was read and taken.
struct EntryOutcome {
    UpdateDecision decision;
    bool fileRead = false;
};

// Whether `file` is what x writes for `entry`: its DDS, TGA or other file byte for byte, or
// for a PNG picture the pixels of its texture. Another entry's stored bytes are charged.
bool is_untouched_for(const SourceArchive& source, const PakEntry& entry, const EntryFileRead& file,
                      bool other, ItemWork& work) {
    if (other) work.charge(entry_work_bytes(entry));
    const auto stored = read_stored_bytes(source, entry);
    if (!stored) return false;
    if (!file.png) return is_extracted_file(file.bytes, *stored, entry.compressed);
    auto payload = decode_envelope(*stored, entry.compressed);
    if (!payload || !texture_layout(*payload)) return false;
    return png_to_texture(std::move(*payload), file.bytes, encode_in_parallel).outcome ==
           PngTexture::Outcome::keepSource;
}

// The files that the entry takes in its tree, read.
std::vector<EntryFileRead> read_taken_files(const SourceArchive& source, const FileTree& tree,
                                            const EntryFiles& files, const PlannedEntry& planned,
                                            ItemWork& work) {
    std::vector<EntryFileRead> read;
    if (files.takesDisk && planned.disk)
        read.push_back(read_tree_file(source, tree, files.disk, work));
    if (files.takesPng && planned.png) {
        EntryFileRead picture = read_tree_file(source, tree, *files.png, work);
        picture.png = true;
        picture.pngPath = files.png->path;
        if (picture.result == ReadResult::ok) work.charge(png_packing_bytes(picture.bytes));
        read.push_back(std::move(picture));
    }
    return read;
}

// A file that is what x writes for another entry of its group (x wrote it for that one)
// changes none of them; where an entry takes two files, one that is what x writes for the
// entry itself is left too. What remains is the entry's edit.
void drop_untouched(const SourceArchive& source, const FileTree& tree, std::size_t index,
                    std::vector<EntryFileRead>& files, ItemWork& work) {
    const auto& entries = source.directory.entries;
    const auto& group = tree.files.groups[tree.files.entries[index].group];
    std::erase_if(files, [&](const EntryFileRead& file) {
        if (file.result != ReadResult::ok) return false;
        for (const std::size_t other : group)
            if (other != index && is_untouched_for(source, entries[other], file, true, work))
                return true;
        return files.size() > 1 && is_untouched_for(source, entries[index], file, false, work);
    });
}

// Whether the entry's file is what x writes for it, compared as it is read: an untouched file
// is never held whole, and a file of another size is neither read nor compared. False too
// where the file can't be opened or read: reading it whole then decides, and says why.
bool is_untouched_file(const SourceArchive& source, const Folder& root, const PakEntry& entry,
                       const DiskPath& disk, ItemWork& work) {
    std::string reason;
    const auto opened = open_tree_file(root, disk, reason);
    if (!opened || is_own_archive(own_archives(source), opened->id)) return false;
    const auto stored = read_stored_bytes(source, entry);
    if (!stored) return false;
    work.charge(opened->size);  // the payload it is compared with
    const std::size_t pieceSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(opened->size, kFilePiece));
    const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(pieceSize);
    const FilePieces read = [&](std::uint64_t pos, std::size_t count) -> std::optional<ByteView> {
        const std::span<std::uint8_t> out(piece.get(), count);
        if (count > pieceSize || read_at(*opened, pos, out) != count) return std::nullopt;
        return ByteView(out);
    };
    if (!is_extracted_file_in_pieces(opened->size, read, *stored, entry.compressed)) return false;
    // A file that grew while it was read is not the one compared.
    std::uint8_t extra = 0;
    return read_at(*opened, opened->size, {&extra, 1}) == 0;
}

// Whether the entry takes its disk file alone: no PNG picture beside it, no entry sharing it,
// not a zip's file held in memory.
bool takes_its_file_alone(const FileTree& tree, const EntryFiles& files,
                          const PlannedEntry& planned) {
    return !tree.held && files.takesDisk && planned.disk && !(files.takesPng && planned.png) &&
           tree.files.groups[files.group].size() == 1;
}

EntryOutcome decide_from_tree(const SourceArchive& source, const PakEntry& entry,
                              const UpdatePlan& plan, std::size_t index, ItemWork& work) {
    const PlannedEntry& planned = plan.entries[index];
    const FileTree& tree = plan.trees[planned.tree];
    const EntryFiles& files = tree.files.entries[index];
    std::optional<Bytes> stored;
    const UpdateInput input{.entry = entry,
                            .disk = files.disk,
                            .sourceStored = stored,
                            .parallel = encode_in_parallel,
                            .readSourceStored = [&] { return read_stored_bytes(source, entry); }};
    if (!update_reads_file(input)) return {decide_update(input, {}), false};
    if (takes_its_file_alone(tree, files, planned) &&
        is_untouched_file(source, tree.folder, entry, files.disk, work))
        return {{}, true};
    std::vector<EntryFileRead> read = read_taken_files(source, tree, files, planned, work);
    if (read.empty()) {
        // Another entry takes the file it shares with this one; else none is there.
        if (files.fileThere) return {};
        return {decide_update(input, read_tree_file(source, tree, files.disk, work)), false};
    }
    drop_untouched(source, tree, index, read, work);
    if (read.empty()) return {{}, true};
    // A picture alone has them read beside its decoding.
    if (read.size() > 1 || !read.front().png) stored = read_stored_bytes(source, entry);
    // A file that can't be read is the entry's error before any other.
    std::stable_partition(read.begin(), read.end(),
                          [](const EntryFileRead& file) { return file.result != ReadResult::ok; });
    if (read.size() > 1 && read.front().result == ReadResult::ok) {
        EntryFileRead both;
        both.both = true;
        both.pngPath = files.png->path;
        return {decide_update(input, std::move(both)), false};
    }
    const bool ok = read.front().result == ReadResult::ok;
    UpdateDecision decision = decide_update(input, std::move(read.front()));
    const bool taken = ok && !decision.error;
    return {std::move(decision), taken};
}

// An entry that runs out of memory beside others is run again alone, as x and t do.
void rethrow_out_of_memory(const UpdateDecision& decision, const ItemWork& work) {
    if (decision.error == ErrorKind::outOfMemory && !work.alone()) throw std::bad_alloc();
}

EntryOutcome transform_entry(const SourceArchive& source, const PakEntry& entry,
                             const UpdatePlan& plan, std::size_t i, ItemWork& work) {
    // The PNG picture the entry is packed from, which a failure for memory names.
    const PlannedEntry& planned = plan.entries[i];
    const EntryFiles& files = plan.trees[planned.tree].files.entries[i];
    const std::string picture = files.takesPng && planned.png ? files.png->path : std::string();
    try {
        EntryOutcome outcome = decide_from_tree(source, entry, plan, i, work);
        rethrow_out_of_memory(outcome.decision, work);
        return outcome;
    } catch (const std::bad_alloc&) {
        if (!work.alone()) throw;  // run again with nothing else in flight
        return {{true,
                 {},
                 ErrorKind::outOfMemory,
                 entry.name,
                 "not enough memory for this entry",
                 {},
                 picture}};
    }
}

// A new entry packed from its file as u packs a changed one.
EntryOutcome transform_added(const SourceArchive& source, const UpdatePlan& plan,
                             const NewEntryFile& added, ItemWork& work) {
    try {
        EntryFileRead file = read_tree_file(source, plan.trees[added.tree], added.file, work);
        if (file.result != ReadResult::ok) {
            const ErrorKind kind = file.result == ReadResult::tooLarge ? ErrorKind::unsupportedFile
                                                                       : ErrorKind::cantOpen;
            return {{true, {}, kind, added.diskPath, file.reason, {}}};
        }
        EntryOutcome outcome;
        if (added.png) {
            work.charge(png_packing_bytes(file.bytes));
            outcome.decision = pack_new_png(file.bytes, added.diskPath, added.entry, added.tga,
                                            added.fullChain, encode_in_parallel);
        } else {
            outcome.decision =
                pack_file(std::move(file.bytes), added.diskPath, added.entry, std::nullopt);
        }
        rethrow_out_of_memory(outcome.decision, work);
        outcome.fileRead = !outcome.decision.error;
        return outcome;
    } catch (const std::bad_alloc&) {
        if (!work.alone()) throw;  // run again with nothing else in flight
        return {{true,
                 {},
                 ErrorKind::outOfMemory,
                 added.diskPath,
                 "not enough memory for this entry",
                 {}}};
    }
}

// The error line for a write that failed: the archive would pass 4 GiB, or the file refused
// the bytes.
Step report(const NewArchive& out, ArchiveWrite status, Console& console) {
    switch (status) {
        case ArchiveWrite::ok:
            return Step::next;
        case ArchiveWrite::tooLarge:
            print_error(console, ErrorKind::archiveTooLarge, out.name,
                        "its positions are 32-bit, so an archive can't pass 4 GiB");
            break;
        case ArchiveWrite::sinkFailed:
            print_error(console, ErrorKind::cantWrite, out.name,
                        system_error_text(out.file.error()));
            break;
    }
    return Step::stop;
}

// Stores an entry's bytes at the current position, then its trailer marker when it has one.
Step store_entry(NewArchive& out, const PakEntry& entry, ByteView stored, Console& console) {
    return report(out, write_entry(out.writer, entry, stored), console);
}

bool stored_bytes_fit(const SourceArchive& source, const PakEntry& entry) {
    return std::uint64_t{entry.offset} + entry.size <= source.file.size;
}

// The entry last counted (as kept) met an error while its bytes were copied: the count follows
// the error.
void count_as_error(RunCounts& counts, ErrorKind kind) {
    HandledEntry& last = counts.handled.back();
    if (last.what == Handled::kept) --counts.kept;
    if (last.what == Handled::packed) --counts.packed;
    if (last.what != Handled::error) ++counts.errors;
    last.what = Handled::error;
    last.error = kind;
}

// An entry that isn't packed keeps the bytes it has in the source archive, copied in pieces.
// Stored bytes that lie outside the source are damaged: the entry is stored empty.
Step keep_source_entry(const SourceArchive& source, NewArchive& out, const PakEntry& entry,
                       Console& console) {
    out.sourceBytes += entry.size;
    if (!stored_bytes_fit(source, entry)) {
        print_error(console, ErrorKind::damagedEntry, entry.name,
                    "its stored bytes pass the end of the archive; it is stored empty");
        return store_entry(out, entry, {}, console);
    }
    if (report(out, begin_entry(out.writer, entry, entry.size), console) == Step::stop)
        return Step::stop;
    CopyStatus copied = CopyStatus::ok;
    const ArchiveWrite status = copy_entry_bytes(out.writer, entry.size, [&] {
        copied = copy_range(source.file, entry.offset, entry.size, {.file = &out.file});
        return copied == CopyStatus::ok;
    });
    if (copied == CopyStatus::readFailed) {
        // The source changed while it was read: nothing sound can be written for it.
        count_as_error(out.counts, ErrorKind::damagedEntry);
        print_error(console, ErrorKind::damagedEntry, entry.name,
                    "the archive could not be read while it was copied");
        return Step::stop;
    }
    if (report(out, status, console) == Step::stop) return Step::stop;
    return report(out, end_entry(out.writer), console);
}

// `storedEmpty`: the entry keeps stored bytes that pass the end of the archive, which is its
// error (keep_source_entry stores it empty).
void count_entry(NewArchive& out, std::size_t index, const EntryOutcome& outcome,
                 bool storedEmpty = false) {
    const UpdateDecision& decision = outcome.decision;
    if (outcome.fileRead) ++out.filesRead;
    if (decision.error || storedEmpty)
        count_handled(out.counts,
                      {index, Handled::error, decision.error.value_or(ErrorKind::damagedEntry)});
    else
        count_handled(out.counts, {index, decision.keepSource ? Handled::kept : Handled::packed});
}

// The path an entry's lines name: its file's, or the picture it was packed from.
std::string shown_path(const UpdatePlan& plan, std::size_t index, const UpdateDecision& decision,
                       const SourceArchive& source) {
    if (!decision.filePath.empty()) return decision.filePath;
    const PlannedEntry& planned = plan.entries[index];
    if (planned.source == EntrySource::files)
        return plan.trees[planned.tree].files.entries[index].disk.path;
    return entry_disk_path(source.directory.entries[index].name).path;
}

Step commit_entry(const SourceArchive& source, NewArchive& out, const PakEntry& entry,
                  const UpdatePlan& plan, std::size_t index, const EntryOutcome& outcome,
                  Console& console) {
    const UpdateDecision& decision = outcome.decision;
    const PlannedEntry& planned = plan.entries[index];
    if (planned.source == EntrySource::leftOut) {
        print_progress(console, Verb::deleting, planned.ordinal, plan.lines,
                       shown_path(plan, index, decision, source));
        return Step::next;
    }
    count_entry(out, index, outcome,
                outcome.decision.keepSource && !stored_bytes_fit(source, entry));
    if (!planned.announced) return keep_source_entry(source, out, entry, console);
    const std::string where = shown_path(plan, index, decision, source);
    print_progress(console, Verb::packing, planned.ordinal, plan.lines, where);
    if (decision.error)
        print_error(console, *decision.error, decision.subject, where, decision.reason);
    if (!decision.note.empty()) print_note(console, where, decision.note);
    if (decision.keepSource) return keep_source_entry(source, out, entry, console);
    if (plan.verbose) print_changed(console, entry.name);
    return store_entry(out, entry, decision.newStored, console);
}

// A new entry has no old bytes to keep: one that can't be packed stops the run.
Step commit_added(NewArchive& out, const UpdatePlan& plan, std::size_t index,
                  const NewEntryFile& added, const EntryOutcome& outcome, Console& console) {
    const UpdateDecision& decision = outcome.decision;
    count_entry(out, index, outcome);
    print_progress(console, Verb::adding, added.ordinal, plan.lines, added.diskPath);
    if (decision.error)
        print_error(console, *decision.error, decision.subject, added.diskPath, decision.reason);
    if (decision.keepSource) return Step::stop;
    if (!decision.note.empty()) print_note(console, added.diskPath, decision.note);
    return store_entry(out, added.entry, decision.newStored, console);
}

bool is_left_out(const UpdatePlan& plan, std::size_t index) {
    return plan.entries[index].source == EntrySource::leftOut;
}

// As for the source's entries, and room for the largest new entry's file, payload and stored
// bytes.
PipelineLimits write_limits(const UpdatePlan& plan) {
    PipelineLimits limits = run_limits();
    for (const NewEntryFile& added : plan.added)
        limits.byteBudget = std::max(limits.byteBudget, 6 * added.size);
    return limits;
}

// The source's entries (those not left out), then the new ones.
Step write_entries(const SourceArchive& source, const UpdatePlan& plan, NewArchive& out,
                   Console& console) {
    auto& entries = source.directory.entries;
    const std::size_t existing = entries.size();
    const auto reads_files = [&](std::size_t i) {
        return plan.entries[i].source == EntrySource::files;
    };
    Step step = Step::next;
    run_in_order(
        existing + plan.added.size(), write_limits(plan),
        [&](std::size_t i) -> std::uint64_t {
            if (i >= existing) return 0;  // the file is charged when it is opened
            return reads_files(i) ? entry_work_bytes(entries[i]) : 0;
        },
        [&](std::size_t i, ItemWork& work) {
            if (i >= existing) return transform_added(source, plan, plan.added[i - existing], work);
            // An entry without files keeps its bytes, and no file is read for it.
            if (!reads_files(i)) return EntryOutcome{};
            return transform_entry(source, entries[i], plan, i, work);
        },
        [&](std::size_t i, EntryOutcome outcome) {
            if (i >= existing)
                step = commit_added(out, plan, i, plan.added[i - existing], outcome, console);
            else
                step = commit_entry(source, out, entries[i], plan, i, outcome, console);
            return step == Step::next;
        });
    return step;
}

Step write_entries_and_directory(const SourceArchive& source, const UpdatePlan& plan,
                                 NewArchive& out, Console& console) {
    const auto& entries = source.directory.entries;
    std::uint64_t count = plan.added.size();
    for (std::size_t i = 0; i < entries.size(); ++i)
        count += is_left_out(plan, i) ? 0 : 1;
    out.writer.bias = source.directory.bias;
    if (report(out, begin_archive(out.writer, count), console) == Step::stop) return Step::stop;
    if (write_entries(source, plan, out, console) == Step::stop) return Step::stop;
    return report(out, finish_archive(out.writer), console);
}

// Whether x writes the entry as a PNG picture: its payload's head is a texture's.
bool is_png_texture(const SourceArchive& source, const PakEntry& entry) {
    try {
        const ListedHead read = read_listed_head(file_source(source.file), entry);
        return read.head.status == HeadStatus::complete && read.payloadSize &&
               texture_layout(read.head.head, *read.payloadSize).has_value();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Whether x can write a file for the entry: its stored bytes decode.
bool is_extractable(const SourceArchive& source, const PakEntry& entry) {
    try {
        auto stored = read_stored_bytes(source, entry);
        return stored && extract_entry_file(std::move(*stored), entry.compressed).has_value();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The entry-files rules over the files that `lookup` finds, with the archive's content where
// they ask for it.
DirectoryFiles directory_files(const SourceArchive& source, const FileLookup& lookup,
                               const std::vector<bool>& wanted) {
    const auto& entries = source.directory.entries;
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const PakEntry& entry : entries)
        names.push_back(entry.name);
    const EntryContent content{[&](std::size_t i) { return is_extractable(source, entries[i]); },
                               [&](std::size_t i) { return is_png_texture(source, entries[i]); }};
    return entry_files(names, host_path_rules(), lookup, content, wanted);
}

// Held files have no identity of the system's: each is one of its own, by its place.
constexpr std::uint64_t kHeldFilesVolume = ~std::uint64_t{0} - 1;

FileLookup held_lookup(const HeldFiles& held) {
    return [&held](const DiskPath& path) -> std::optional<FileId> {
        const auto found = held.byKey.find(path_key(path.path, host_path_rules()));
        if (found == held.byKey.end()) return std::nullopt;
        return FileId{kHeldFilesVolume, found->second};
    };
}

}  // namespace

const Bytes* find_held(const HeldFiles& held, const DiskPath& path) {
    const auto found = held.byKey.find(path_key(path.path, host_path_rules()));
    return found == held.byKey.end() ? nullptr : &held.bytes[found->second];
}

FileTree held_file_tree(const SourceArchive& source, std::string root, HeldFiles held) {
    FileTree tree{std::move(root), {}, {}, std::move(held)};
    tree.files = directory_files(source, held_lookup(*tree.held), {});
    return tree;
}

std::optional<std::string> output_name(const std::string& archivePath, const SourceArchive& source,
                                       const Options& options, Console& console) {
    if (options.output.empty()) return archivePath + ".new";
    if (is_own_archive(own_archives(source), native_path(options.output))) {
        print_error(console, ErrorKind::cantCreate, options.output,
                    "it is the archive being updated, which is never written over");
        return std::nullopt;
    }
    return options.output;
}

bool install_new_archive(const std::optional<std::string>& packed, const std::string& outputName,
                         Console& console) {
    if (!packed) return false;
    SystemError error;
    if (replace_file_durably(*packed, native_path(outputName), &error)) return true;
    remove_file(*packed);
    print_error(console, ErrorKind::cantWrite, outputName, system_error_text(error));
    return false;
}

std::optional<FileTree> open_file_tree(const SourceArchive& source, const std::string& root,
                                       const std::vector<bool>& wanted, Console& console) {
    auto tree = open_tree_or_report(root, console);
    if (!tree) return std::nullopt;
    FileTree files{root, std::move(tree->root), {}, {}};
    {
        const KeptFolders keptFolders(files.folder);
        files.files = directory_files(source, folder_lookup(files.folder), wanted);
    }
    return files;
}

void number_lines(UpdatePlan& plan) {
    std::uint32_t ordinal = 0;
    for (PlannedEntry& entry : plan.entries)
        if (entry.announced) entry.ordinal = ordinal++;
    for (NewEntryFile& added : plan.added)
        added.ordinal = ordinal++;
    plan.lines = ordinal;
}

std::optional<std::string> pack_archive(const SourceArchive& source, const UpdatePlan& plan,
                                        const std::string& outputName, Console& console,
                                        RunCounts& counts) {
    NewArchive out{{}, outputName, {}};
    SystemError error;
    // A name that can't be made beside the archive fails before anything is packed.
    auto probe = create_output_replacing(native_path(out.name), &error);
    if (!probe) {
        print_error(console, ErrorKind::cantCreate, out.name, system_error_text(error));
        return std::nullopt;
    }
    probe->discard();
    // The complete archive is left under a temporary name beside the output, from a handle of
    // that folder, for the caller to test and rename.
    const std::string nativeName = native_path(out.name);
    const std::string tempName = new_temporary_name();
    const auto slash =
        nativeName.find_last_of(host_path_rules() == PathRules::windows ? "\\/" : "/");
    const std::string tempPath =
        slash == std::string::npos ? tempName : nativeName.substr(0, slash + 1) + tempName;
    auto file = create_output_replacing(tempPath, &error);
    if (!file) {
        print_error(console, ErrorKind::cantCreate, out.name, system_error_text(error));
        return std::nullopt;
    }
    out.file = std::move(*file);
    out.writer.sink.write = [&out](ByteView bytes) { return out.file.write(bytes); };
    const Step step = write_entries_and_directory(source, plan, out, console);
    counts = out.counts;
    counts.entries = source.directory.entries.size() + plan.added.size();
    counts.sourceBytes = out.sourceBytes;
    if (step == Step::stop) return std::nullopt;
    // Nothing taken from a file, whatever the reason (none there, each one refused): nothing
    // is written.
    if (plan.needsAFile && out.filesRead == 0 && plan.added.empty()) {
        out.file.discard();
        print_error(console, ErrorKind::nothingToPack, out.name);
        return std::nullopt;
    }
    if (!out.file.commit()) {
        print_error(console, ErrorKind::cantWrite, out.name, system_error_text(out.file.error()));
        return std::nullopt;
    }
    return tempPath;
}

RunCounts update_pak(const std::string& archivePath, std::span<const std::string> names,
                     const Options& options, Console& console) {
    const RunCounts failed{.failed = true};
    auto opened = open_selected_archive(archivePath, names, console);
    if (!opened) return failed;
    SourceArchive& source = opened->archive;
    if (!options.dir.empty()) {
        const std::string failure = check_tree_root(options.dir, false);
        if (!failure.empty()) {
            print_error(console, ErrorKind::cantOpen, options.dir, failure);
            return failed;
        }
    }
    const auto outName = output_name(archivePath, source, options, console);
    if (!outName) return failed;
    const EntrySelection& selection = opened->selection;
    auto tree = open_file_tree(source, options.dir, selection.selected, console);
    if (!tree) return failed;
    UpdatePlan plan;
    plan.entries.resize(selection.selected.size());
    // The lines count the selected entries, those that keep their bytes silently too.
    std::uint32_t ordinal = 0;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        if (!selection.selected[i]) continue;
        const EntryFiles& files = tree->files.entries[i];
        // With --present, an entry without a file keeps its bytes silently.
        const bool silent = options.present && !files.fileThere && !files.disk.refused;
        plan.entries[i] = {.source = silent ? EntrySource::keep : EntrySource::files,
                           .announced = !silent,
                           .ordinal = ordinal++};
    }
    plan.lines = selection.count;
    plan.trees.push_back(std::move(*tree));
    plan.needsAFile = selection.count > 0;
    const KeptFolders keptFolders(plan.trees.front().folder);
    plan.verbose = options.verbose;
    note_unused_files(archivePath,
                      unused_tree_files(source, plan.trees.front(), selection.selected, *outName),
                      console);
    RunCounts counts;
    const auto packed = pack_archive(source, plan, *outName, console, counts);
    counts.failed = !install_new_archive(packed, *outName, console);
    print_summary(console, summary_text(Verb::packing, counts));
    return counts;
}

TreeEntryFile read_entry_tree_file(const SourceArchive& source, const std::string& dir,
                                   std::size_t index) {
    const auto& entries = source.directory.entries;
    const DiskPath disk = entry_disk_path(entries[index].name);
    TreeEntryFile found;
    SystemError error;
    auto tree = open_entry_tree(dir, &error);
    if (disk.refused || !tree) return found;
    // The entry's files by the one rule, looked for for this entry only.
    std::vector<bool> wanted(entries.size(), false);
    wanted[index] = true;
    const DirectoryFiles files = directory_files(source, folder_lookup(tree->root), wanted);
    const EntryFiles& entry = files.entries[index];
    pipeline_detail::AloneWork work;
    if (entry.takesDisk) {
        found.path = disk.path;
        found.read = read_tree_file(source, tree->root, disk, work);
        return found;
    }
    if (!entry.takesPng) return found;
    found.path = entry.png->path;
    found.png = true;
    found.read = read_tree_file(source, tree->root, *entry.png, work);
    return found;
}

}  // namespace mirevolt
