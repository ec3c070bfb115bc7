#include "commands/update.hpp"

#include <new>
#include <unordered_map>

#include "commands/tree_files.hpp"
#include "commands/update_decision.hpp"
#include "names/ascii_case.hpp"
#include "names/entry_select.hpp"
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

// The key under which the file system finds a path: where it folds letter case, folded.
std::string file_key(const std::string& nativePath) {
    return host_path_rules() == PathRules::windows ? ascii_lower(nativePath) : nativePath;
}

// The entry's file, unless it is the source archive itself (extraction never writes over
// that, so it is never an entry's file).
EntryFileRead read_entry_file(const SourceArchive& source, const std::string& path) {
    EntryFileRead file;
    if (is_same_file(path, source.file.id)) {
        file.reason = "it is the archive being updated";
        return file;
    }
    SystemError error;
    file.result = read_whole_file(path, file.bytes, &error);
    if (file.result != ReadResult::ok) file.reason = system_error_text(error);
    return file;
}

// What became of one entry: the decision, and whether its file was there and read.
struct EntryOutcome {
    UpdateDecision decision;
    bool fileRead = false;
    bool missing = false;  // no file, and the plan keeps such entries silently
};

EntryOutcome transform_entry(const SourceArchive& source, const PakEntry& entry,
                             const UpdatePlan& plan, std::size_t i) {
    const DiskPath& disk = plan.disks[i];
    const std::string& path = plan.files[i];
    const bool noFile = path.empty() || (plan.missingKeeps && !disk.refused &&
                                         path_kind(path) == PathKind::missing);
    if (plan.missingKeeps && noFile) return {{}, false, true};
    try {
        std::optional<Bytes> stored;
        const UpdateInput input{entry, disk, plan.ownsFile[i], stored};
        EntryFileRead file;
        if (update_reads_file(input)) {
            stored = read_stored_bytes(source, entry);
            file = read_entry_file(source, path);
        }
        const bool read = file.result == ReadResult::ok;
        return {decide_update(input, std::move(file)), read, false};
    } catch (const std::bad_alloc&) {
        return {
            {true, {}, ErrorKind::outOfMemory, entry.name, "not enough memory for this entry", {}}};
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
    if (plan.selection.selected[index] && !outcome.missing)
        print_progress(console, Verb::packing, plan.ordinals[index], plan.selection.count,
                       plan.disks[index].path);
    if (decision.error) print_error(console, *decision.error, decision.subject, decision.reason);
    if (!decision.note.empty()) print_note(console, decision.note);
    if (decision.keepSource) return keep_source_entry(source, out, entry, console);
    if (plan.verbose) print_changed(console, entry.name);
    return store_entry(out, entry, decision.newStored, console);
}

Step write_header(NewArchive& out, std::uint32_t count, Console& console) {
    Bytes header;
    append_u32le(header, kHeaderWord);
    append_u32le(header, count);
    return write_checked(out, header, console);
}

Step write_entries(SourceArchive& source, const UpdatePlan& plan, NewArchive& out,
                   Console& console) {
    auto& entries = source.directory.entries;
    Step step = Step::next;
    run_in_order(
        entries.size(), run_limits(entries),
        [&](std::size_t i) { return entry_work_bytes(entries[i]); },
        [&](std::size_t i) {
            // An entry that isn't selected keeps its bytes, and its file is not read.
            if (!plan.selection.selected[i]) return EntryOutcome{};
            return transform_entry(source, entries[i], plan, i);
        },
        [&](std::size_t i, EntryOutcome outcome) {
            step = commit_entry(source, out, entries[i], plan, i, outcome, console);
            return step == Step::next;
        });
    return step;
}

Step write_entries_and_directory(SourceArchive& source, const UpdatePlan& plan, NewArchive& out,
                                 Console& console) {
    auto& entries = source.directory.entries;
    const auto count = static_cast<std::uint32_t>(entries.size());
    if (write_header(out, count, console) == Step::stop) return Step::stop;
    if (write_entries(source, plan, out, console) == Step::stop) return Step::stop;
    const Bytes directory =
        write_pak_directory(entries, out.file.position(), source.directory.bias);
    if (directory.empty()) return report_too_large(out, console);
    return write_checked(out, directory, console);
}

// The output name given with --output, unless it names the source archive.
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

}  // namespace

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
        auto [slot, inserted] = lastUser.try_emplace(file_key(plan.files[i]), i);
        if (!inserted) {
            plan.ownsFile[slot->second] = false;
            slot->second = i;
        }
    }
    return plan;
}

std::optional<std::string> pack_archive(SourceArchive& source, const UpdatePlan& plan,
                                        const std::string& outputName, Console& console,
                                        RunCounts& counts) {
    NewArchive out{{}, outputName, {}};
    SystemError error;
    auto file = create_unique_output(native_path(out.name), &error);
    if (!file) {
        print_error(console, ErrorKind::cantCreate, out.name, system_error_text(error));
        return std::nullopt;
    }
    out.file = std::move(*file);
    const Step step = write_entries_and_directory(source, plan, out, console);
    counts = out.counts;
    counts.entries = source.directory.entries.size();
    counts.sourceBytes = out.sourceBytes;
    if (step == Step::stop) return std::nullopt;
    if (out.filesRead == 0 && plan.selection.count > 0) {
        out.file.discard();
        print_error(console, ErrorKind::nothingToPack, out.name);
        return std::nullopt;
    }
    std::string tempPath = out.file.path();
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
    UpdatePlan plan =
        plan_update(source.directory.entries, std::move(opened->selection),
                    [&](const DiskPath& disk) { return tree_path(options.dir, disk); });
    plan.missingKeeps = options.present;
    plan.verbose = options.verbose;
    note_unused_files(unused_tree_files(source, plan, options.dir, *outName), console);
    RunCounts counts;
    const auto packed = pack_archive(source, plan, *outName, console, counts);
    SystemError error;
    if (packed && !replace_file(*packed, native_path(*outName), &error)) {
        remove_file(*packed);
        print_error(console, ErrorKind::cantWrite, *outName, system_error_text(error));
    }
    print_summary(console, summary_text(Verb::packing, counts));
}

}  // namespace mirevolt
