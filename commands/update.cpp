#include "commands/update.hpp"

#include <algorithm>
#include <new>
#include <unordered_map>

#include "codec/entry_file.hpp"
#include "codec/envelope.hpp"
#include "codec/texture_pixels.hpp"
#include "commands/tree_files.hpp"
#include "commands/update_decision.hpp"
#include "names/ascii_case.hpp"
#include "names/entry_select.hpp"
#include "names/shared_files.hpp"
#include "platform/folders.hpp"
#include "run/ordered_pipeline.hpp"
#include "run/run_limits.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {
namespace {

// Kept entries are copied from the source archive in pieces of this size.
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

struct NewArchive {
    OutputFile file;
    std::string name;  // "<archive>.new", as printed; the file is renamed to it when complete
    Bytes copyBuffer;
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
    if (opened->id == source.file.id) {
        file.reason = "it is the archive being updated";
        return file;
    }
    work.charge(2 * opened->size);
    SystemError error;
    file.result = read_whole_file(*opened, file.bytes, &error);
    if (file.result != ReadResult::ok) file.reason = system_error_text(error);
    return file;
}

// A file the user named by path (a mod folder's, an added one), or a zip mod's from memory.
EntryFileRead read_entry_file(const SourceArchive& source, const UpdatePlan& plan,
                              const std::string& path, ItemWork& work) {
    if (const Bytes* held = plan.memory ? plan.memory->find(path) : nullptr) {
        work.charge(3 * held->size());
        EntryFileRead file;
        file.result = ReadResult::ok;
        file.bytes = *held;
        return file;
    }
    SystemError error;
    auto opened = open_input(path, &error);
    return read_opened_file(source, std::move(opened), error, work);
}

// An entry's file in u's tree, opened from its folder without following links.
EntryFileRead read_tree_file(const SourceArchive& source, const Folder& root, const DiskPath& disk,
                             ItemWork& work) {
    const EntryFolder place = find_entry_folder(root, disk);
    if (!place.folder) {
        EntryFileRead file;
        file.reason = place.failure;
        return file;
    }
    SystemError error;
    auto opened = open_input_in(*place.folder, place.fileName, &error);
    return read_opened_file(source, std::move(opened), error, work);
}

bool is_there(const Folder& root, const DiskPath& disk) {
    const EntryFolder place = find_entry_folder(root, disk);
    return place.folder && name_info(*place.folder, place.fileName).kind != PathKind::missing;
}

// Whether the entry's file is there: in u's tree, or at the path a plan gives.
bool file_is_there(const UpdatePlan& plan, std::size_t i, const DiskPath& disk) {
    if (plan.tree) return is_there(*plan.tree, disk);
    if (plan.files[i].empty()) return false;
    if (plan.memory && plan.memory->find(plan.files[i])) return true;
    return path_kind(plan.files[i]) != PathKind::missing;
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

// The PNG path of an entry whose source payload is a texture that x --png writes as a PNG
// picture; empty for every other entry.
std::string png_path_of(const UpdatePlan& plan, std::size_t i, const PakEntry& entry,
                        const std::optional<Bytes>& stored) {
    if (!stored || (!plan.pngTaken.empty() && plan.pngTaken[i])) return {};
    std::uint64_t payloadSize = stored->size();
    if (entry.compressed) payloadSize = read_u32le(*stored, 0).value_or(0);
    const auto head = decode_payload_head(*stored, entry.compressed, kTextureHeaderSize);
    if (!head || !texture_layout(*head, payloadSize)) return {};
    const DiskPath png = png_disk_path(plan.disks[i]);
    return png.refused ? std::string{} : png.path;
}

// The entry's file: the file at its disk path, or the PNG picture at its PNG path where that
// is the only one of the two that is there. Mod folders and added files have no PNG pictures
// of their own here: only u's tree is searched for them.
EntryFileRead find_entry_file(const SourceArchive& source, const UpdatePlan& plan, std::size_t i,
                              const std::string& pngPath, ItemWork& work) {
    const DiskPath& disk = plan.disks[i];
    if (!plan.tree) {
        // A PNG picture given for an entry (a) is read as the picture of its texture.
        EntryFileRead found = read_entry_file(source, plan, plan.files[i], work);
        if (!pngPath.empty() && ascii_lower(plan.files[i]).ends_with(".png")) {
            found.png = true;
            found.pngPath = pngPath;
        }
        return found;
    }
    const Folder& root = *plan.tree;
    const DiskPath png{pngPath, false};
    if (!pngPath.empty() && is_there(root, png)) {
        EntryFileRead found;
        found.pngPath = pngPath;
        if (is_there(root, disk)) {
            found.both = true;
            return found;
        }
        found = read_tree_file(source, root, png, work);
        found.pngPath = pngPath;
        found.png = true;
        return found;
    }
    return read_tree_file(source, root, disk, work);
}

// What became of one entry: the decision, and whether its file was there and read.
struct EntryOutcome {
    UpdateDecision decision;
    bool fileRead = false;
    bool missing = false;  // no file, and the plan keeps such entries silently
};

// With --present, an entry without a file (nor a PNG picture of it) keeps its bytes silently.
bool missing_keeps(const SourceArchive& source, const UpdatePlan& plan, std::size_t i,
                   const PakEntry& entry) {
    const DiskPath& disk = plan.disks[i];
    if (!plan.missingKeeps || disk.refused) return false;
    if (!plan.tree) return plan.files[i].empty() || !file_is_there(plan, i, disk);
    if (is_there(*plan.tree, disk)) return false;
    const DiskPath png = png_disk_path(disk);
    if (png.refused || !is_there(*plan.tree, png)) return true;
    // A PNG picture is the entry's file only where the entry is a texture x writes as one.
    const auto stored = read_stored_bytes(source, entry);
    return png_path_of(plan, i, entry, stored).empty();
}

EntryOutcome transform_entry(const SourceArchive& source, const PakEntry& entry,
                             const UpdatePlan& plan, std::size_t i, ItemWork& work) {
    const DiskPath& disk = plan.disks[i];
    std::string picture;  // the PNG picture read for the entry, which a failure names
    try {
        if (missing_keeps(source, plan, i, entry)) return {{}, false, true};
        std::optional<Bytes> stored;
        const UpdateInput input{entry, disk, plan.ownsFile[i], stored, encode_in_parallel};
        EntryFileRead file;
        if (update_reads_file(input)) {
            stored = read_stored_bytes(source, entry);
            file = find_entry_file(source, plan, i, png_path_of(plan, i, entry, stored), work);
            if (file.png) picture = file.pngPath;
            if (file.png && file.result == ReadResult::ok)
                work.charge(png_packing_bytes(file.bytes));
        }
        const bool read = file.result == ReadResult::ok;
        return {decide_update(input, std::move(file)), read, false};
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
        EntryFileRead file = read_entry_file(source, plan, added.file, work);
        if (file.result != ReadResult::ok) {
            const ErrorKind kind = file.result == ReadResult::tooLarge ? ErrorKind::unsupportedFile
                                                                       : ErrorKind::cantOpen;
            return {{true, {}, kind, added.diskPath, file.reason, {}}};
        }
        if (added.png) {
            work.charge(png_packing_bytes(file.bytes));
            return {pack_new_png(file.bytes, added.diskPath, added.entry, added.tga,
                                 added.fullChain, encode_in_parallel),
                    true, false};
        }
        return {pack_file(std::move(file.bytes), added.diskPath, added.entry, std::nullopt), true,
                false};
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

Step report_too_large(const NewArchive& out, Console& console) {
    print_error(console, ErrorKind::archiveTooLarge, out.name,
                "its positions are 32-bit, so an archive can't pass 4 GiB");
    return Step::stop;
}

Step write_checked(NewArchive& out, ByteView bytes, Console& console) {
    if (out.file.write(bytes)) return Step::next;
    print_error(console, ErrorKind::cantWrite, out.name, system_error_text(out.file.error()));
    return Step::stop;
}

Step write_trailer(NewArchive& out, const PakEntry& entry, Console& console) {
    if (!entry.hasTrailer) return Step::next;
    Bytes marker;
    append_u32le(marker, kTrailerMarker);
    return write_checked(out, marker, console);
}

// Stores an entry's bytes at the current position, then its trailer marker when it has one.
Step store_entry(NewArchive& out, PakEntry& entry, ByteView stored, Console& console) {
    const std::uint64_t offset = out.file.position();
    if (!entry_fits(offset, stored.size(), entry.hasTrailer)) return report_too_large(out, console);
    if (write_checked(out, stored, console) == Step::stop) return Step::stop;
    if (write_trailer(out, entry, console) == Step::stop) return Step::stop;
    entry.offset = static_cast<std::uint32_t>(offset);
    entry.size = static_cast<std::uint32_t>(stored.size());
    return Step::next;
}

// An entry that isn't packed keeps the bytes it has in the source archive, copied in pieces.
// Stored bytes that lie outside the source are damaged: the entry is stored empty.
Step keep_source_entry(const SourceArchive& source, NewArchive& out, PakEntry& entry,
                       Console& console) {
    out.sourceBytes += entry.size;
    if (std::uint64_t{entry.offset} + entry.size > source.file.size) {
        print_error(console, ErrorKind::damagedEntry, entry.name,
                    "its stored bytes pass the end of the archive; it is stored empty");
        return store_entry(out, entry, {}, console);
    }
    const std::uint64_t offset = out.file.position();
    if (!entry_fits(offset, entry.size, entry.hasTrailer)) return report_too_large(out, console);
    out.copyBuffer.resize(kCopyPiece);
    for (std::uint64_t done = 0; done < entry.size;) {
        const auto piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPiece, entry.size - done));
        const std::span<std::uint8_t> bytes(out.copyBuffer.data(), piece);
        if (read_at(source.file, entry.offset + done, bytes) != piece) {
            // The source changed while it was read: nothing sound can be written for it.
            print_error(console, ErrorKind::damagedEntry, entry.name,
                        "the archive could not be read while it was copied");
            return Step::stop;
        }
        if (write_checked(out, bytes, console) == Step::stop) return Step::stop;
        done += piece;
    }
    if (write_trailer(out, entry, console) == Step::stop) return Step::stop;
    entry.offset = static_cast<std::uint32_t>(offset);
    return Step::next;
}

void count_entry(NewArchive& out, const EntryOutcome& outcome) {
    const UpdateDecision& decision = outcome.decision;
    if (outcome.fileRead) ++out.filesRead;
    if (decision.error)
        ++out.counts.errors;
    else if (decision.keepSource)
        ++out.counts.kept;
    else
        ++out.counts.packed;
}

Step commit_entry(const SourceArchive& source, NewArchive& out, PakEntry& entry,
                  const UpdatePlan& plan, std::size_t index, const EntryOutcome& outcome,
                  Console& console) {
    const UpdateDecision& decision = outcome.decision;
    count_entry(out, outcome);
    const std::string& where =
        decision.filePath.empty() ? plan.disks[index].path : decision.filePath;
    if (plan.selection.selected[index] && !outcome.missing)
        print_progress(console, Verb::packing, plan.ordinals[index], plan.selection.count, where);
    if (decision.error)
        print_error(console, *decision.error, decision.subject, where, decision.reason);
    if (!decision.note.empty()) print_note(console, where, decision.note);
    if (decision.keepSource) return keep_source_entry(source, out, entry, console);
    if (plan.verbose) print_changed(console, entry.name);
    return store_entry(out, entry, decision.newStored, console);
}

// A new entry has no old bytes to keep: one that can't be packed stops the run.
Step commit_added(NewArchive& out, PakEntry& entry, const UpdatePlan& plan,
                  const NewEntryFile& added, const EntryOutcome& outcome, Console& console) {
    const UpdateDecision& decision = outcome.decision;
    count_entry(out, outcome);
    print_progress(console, Verb::adding, added.ordinal, plan.selection.count, added.diskPath);
    if (decision.error)
        print_error(console, *decision.error, decision.subject, added.diskPath, decision.reason);
    if (decision.keepSource) return Step::stop;
    if (!decision.note.empty()) print_note(console, added.diskPath, decision.note);
    return store_entry(out, entry, decision.newStored, console);
}

bool is_left_out(const UpdatePlan& plan, std::size_t index) {
    return index < plan.leftOut.size() && plan.leftOut[index];
}

Step write_header(NewArchive& out, std::uint32_t count, Console& console) {
    Bytes header;
    append_u32le(header, kHeaderWord);
    append_u32le(header, count);
    return write_checked(out, header, console);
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
Step write_entries(SourceArchive& source, const UpdatePlan& plan, std::vector<PakEntry>& added,
                   NewArchive& out, Console& console) {
    auto& entries = source.directory.entries;
    const std::size_t existing = entries.size();
    Step step = Step::next;
    run_in_order(
        existing + added.size(), write_limits(plan),
        [&](std::size_t i) -> std::uint64_t {
            if (i >= existing) return 0;  // the file is charged when it is opened
            const bool reads = plan.selection.selected[i] && !is_left_out(plan, i);
            return reads ? entry_work_bytes(entries[i]) : 0;
        },
        [&](std::size_t i, ItemWork& work) {
            if (i >= existing) return transform_added(source, plan, plan.added[i - existing], work);
            // An entry that isn't selected keeps its bytes, and its file is not read.
            if (!plan.selection.selected[i] || is_left_out(plan, i)) return EntryOutcome{};
            return transform_entry(source, entries[i], plan, i, work);
        },
        [&](std::size_t i, EntryOutcome outcome) {
            if (i >= existing) {
                step = commit_added(out, added[i - existing], plan, plan.added[i - existing],
                                    outcome, console);
            } else if (is_left_out(plan, i)) {
                print_progress(console, Verb::deleting, plan.ordinals[i], plan.selection.count,
                               plan.disks[i].path);
            } else {
                step = commit_entry(source, out, entries[i], plan, i, outcome, console);
            }
            return step == Step::next;
        });
    return step;
}

Step write_entries_and_directory(SourceArchive& source, const UpdatePlan& plan, NewArchive& out,
                                 Console& console) {
    auto& entries = source.directory.entries;
    std::vector<PakEntry> added;
    for (const NewEntryFile& file : plan.added)
        added.push_back(file.entry);
    const std::uint64_t count =
        entries.size() - std::count(plan.leftOut.begin(), plan.leftOut.end(), true) + added.size();
    if (count > 0xFFFFFFFFu) return report_too_large(out, console);
    if (write_header(out, static_cast<std::uint32_t>(count), console) == Step::stop)
        return Step::stop;
    if (write_entries(source, plan, added, out, console) == Step::stop) return Step::stop;
    std::vector<PakEntry> written;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!is_left_out(plan, i)) written.push_back(entries[i]);
    written.insert(written.end(), added.begin(), added.end());
    const Bytes directory =
        write_pak_directory(written, out.file.position(), source.directory.bias);
    if (directory.empty()) return report_too_large(out, console);
    return write_checked(out, directory, console);
}

}  // namespace

const Bytes* MemoryFiles::find(const std::string& path) const {
    const auto found = byKey.find(path_key(path));
    return found == byKey.end() ? nullptr : &found->second;
}

std::optional<std::string> output_name(const std::string& archivePath, const SourceArchive& source,
                                       const Options& options, Console& console) {
    if (options.output.empty()) return archivePath + ".new";
    if (is_same_file(native_path(options.output), source.file.id)) {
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
    if (replace_file(*packed, native_path(outputName), &error)) return true;
    remove_file(*packed);
    print_error(console, ErrorKind::cantWrite, outputName, system_error_text(error));
    return false;
}

UpdatePlan plan_update(const std::vector<PakEntry>& entries, EntrySelection selection,
                       const std::function<std::string(const DiskPath& disk)>& fileOf) {
    UpdatePlan plan;
    plan.selection = std::move(selection);
    plan.ordinals.assign(entries.size(), 0);
    plan.disks.resize(entries.size());
    plan.files.resize(entries.size());
    plan.ownsFile.assign(entries.size(), false);
    std::uint32_t ordinal = 0;
    // Entries whose names lead to one file share it: extraction left the last one's content
    // there, so that one packs from it and the earlier ones keep their source bytes.
    std::unordered_map<std::string, std::size_t> lastUser;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!plan.selection.selected[i]) continue;
        plan.ordinals[i] = ordinal++;
        plan.disks[i] = entry_disk_path(entries[i].name);
        plan.ownsFile[i] = true;
        if (plan.disks[i].refused) continue;
        plan.files[i] = fileOf(plan.disks[i]);
        if (plan.files[i].empty()) continue;
        auto [slot, inserted] = lastUser.try_emplace(path_key(plan.files[i]), i);
        if (!inserted) {
            plan.ownsFile[slot->second] = false;
            slot->second = i;
        }
    }
    return plan;
}

UpdatePlan plan_tree_update(const SourceArchive& source, const Folder& tree,
                            EntrySelection selection) {
    const auto& entries = source.directory.entries;
    UpdatePlan plan;
    plan.tree = &tree;
    plan.pngTaken = png_paths_taken(entries);
    plan.selection = std::move(selection);
    plan.ordinals.assign(entries.size(), 0);
    plan.disks.resize(entries.size());
    plan.files.resize(entries.size());
    std::vector<std::optional<FileId>> ids(entries.size());
    std::uint32_t ordinal = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!plan.selection.selected[i]) continue;
        plan.ordinals[i] = ordinal++;
        plan.disks[i] = entry_disk_path(entries[i].name);
        if (!plan.disks[i].refused) ids[i] = entry_file_id(tree, plan.disks[i]);
    }
    // Entries whose names lead to one file share it: extraction left the last writable one's
    // content there, so that one packs from it and the others keep their source bytes.
    plan.ownsFile = file_owners(ids, [&](std::size_t i) {
        try {
            auto stored = read_stored_bytes(source, entries[i]);
            return stored &&
                   extract_entry_file(std::move(*stored), entries[i].compressed).has_value();
        } catch (const std::bad_alloc&) {
            return false;
        }
    });
    return plan;
}

std::optional<std::string> pack_archive(SourceArchive& source, const UpdatePlan& plan,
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
    const Step step = write_entries_and_directory(source, plan, out, console);
    counts = out.counts;
    counts.entries = source.directory.entries.size() + plan.added.size();
    counts.sourceBytes = out.sourceBytes;
    if (step == Step::stop) return std::nullopt;
    const bool packsOnlyFiles = plan.leftOut.empty() && plan.added.empty();
    if (out.filesRead == 0 && plan.selection.count > 0 && packsOnlyFiles) {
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

void update_pak(const std::string& archivePath, std::span<const std::string> names,
                const Options& options, Console& console) {
    auto opened = open_selected_archive(archivePath, names, console);
    if (!opened) return;
    SourceArchive& source = opened->archive;
    if (!options.dir.empty()) {
        const std::string failure = check_tree_root(options.dir, false);
        if (!failure.empty())
            return print_error(console, ErrorKind::cantOpen, options.dir, failure);
    }
    const auto outName = output_name(archivePath, source, options, console);
    if (!outName) return;
    auto tree = open_tree_or_report(options.dir, console);
    if (!tree) return;
    UpdatePlan plan = plan_tree_update(source, tree->root, std::move(opened->selection));
    for (std::size_t i = 0; i < plan.disks.size(); ++i)
        if (plan.selection.selected[i] && !plan.disks[i].refused)
            plan.files[i] = tree_path(options.dir, plan.disks[i]);
    plan.missingKeeps = options.present;
    plan.verbose = options.verbose;
    note_unused_files(archivePath, unused_tree_files(source, plan, options.dir, *outName), console);
    RunCounts counts;
    const auto packed = pack_archive(source, plan, *outName, console, counts);
    install_new_archive(packed, *outName, console);
    print_summary(console, summary_text(Verb::packing, counts));
}

TreeEntryFile read_entry_tree_file(const SourceArchive& source, const std::string& dir,
                                   std::size_t index) {
    const auto& entries = source.directory.entries;
    const DiskPath disk = entry_disk_path(entries[index].name);
    TreeEntryFile found;
    SystemError error;
    auto tree = open_entry_tree(dir, &error);
    if (disk.refused || !tree) return found;
    pipeline_detail::AloneWork work;
    if (is_there(tree->root, disk)) {
        found.path = disk.path;
        found.read = read_tree_file(source, tree->root, disk, work);
        return found;
    }
    const DiskPath png = png_disk_path(disk);
    if (png_paths_taken(entries)[index] || !is_there(tree->root, png)) return found;
    found.path = png.path;
    found.png = true;
    found.read = read_tree_file(source, tree->root, png, work);
    return found;
}

}  // namespace mirevolt
