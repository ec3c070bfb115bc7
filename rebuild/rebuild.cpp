#include "rebuild/rebuild.hpp"

#include <algorithm>

#include "archive/archive_writer.hpp"
#include "platform/file_copy.hpp"
#include "platform/folders.hpp"
#include "rebuild/entry_transform.hpp"
#include "run/ordered_pipeline.hpp"
#include "run/run_limits.hpp"

namespace mirevolt {
namespace {

struct NewArchive {
    OutputFile file;
    std::string name;      // "<archive>.new", as printed; the file is renamed to it when complete
    ArchiveWriter writer;  // into `file`
    std::uint64_t sourceBytes = 0;  // copied from the source archive
    RunCounts counts{};
    std::uint64_t filesRead = 0;               // entries whose file was there and read
    const RebuildLines& lines;                 // what the caller's console shows
    std::vector<IndexedFile>* seen = nullptr;  // files found untouched, for the record
};

enum class Step { next, stop };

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
std::string shown_path(const RebuildPlan& plan, std::size_t index, const UpdateDecision& decision,
                       const SourceArchive& source) {
    if (!decision.filePath.empty()) return decision.filePath;
    const PlannedEntry& planned = plan.entries[index];
    if (planned.source == EntrySource::files)
        return plan.trees[planned.tree].files.entries[index].disk.path;
    return entry_disk_path(source.directory.entries[index].name).path;
}

Step commit_entry(const SourceArchive& source, NewArchive& out, const PakEntry& entry,
                  const RebuildPlan& plan, std::size_t index, const EntryOutcome& outcome,
                  Console& console) {
    const UpdateDecision& decision = outcome.decision;
    const PlannedEntry& planned = plan.entries[index];
    if (planned.source == EntrySource::leftOut) {
        print_progress(console, Verb::deleting, out.lines.ordinals[index], out.lines.count,
                       shown_path(plan, index, decision, source));
        return Step::next;
    }
    count_entry(out, index, outcome,
                outcome.decision.keepSource && !stored_bytes_fit(source, entry));
    if (planned.source == EntrySource::keep) return keep_source_entry(source, out, entry, console);
    if (outcome.seen && out.seen) out.seen->push_back(*outcome.seen);
    const std::string where = shown_path(plan, index, decision, source);
    print_progress(console, Verb::packing, out.lines.ordinals[index], out.lines.count, where);
    if (decision.error)
        print_error(console, *decision.error, decision.subject, where, decision.reason);
    if (!decision.note.empty() && out.lines.fileNotes) print_note(console, where, decision.note);
    if (decision.keepSource) return keep_source_entry(source, out, entry, console);
    if (out.lines.verbose) print_changed(console, entry.name);
    return store_entry(out, entry, decision.newStored, console);
}

// A new entry has no old bytes to keep: one that can't be packed stops the run.
Step commit_added(NewArchive& out, const RebuildPlan& plan, std::size_t index,
                  const NewEntryFile& added, const EntryOutcome& outcome, Console& console) {
    const UpdateDecision& decision = outcome.decision;
    count_entry(out, index, outcome);
    print_progress(console, Verb::adding, out.lines.addedOrdinals[index - plan.entries.size()],
                   out.lines.count, added.diskPath);
    if (decision.error)
        print_error(console, *decision.error, decision.subject, added.diskPath, decision.reason);
    if (decision.keepSource) return Step::stop;
    if (!decision.note.empty() && out.lines.fileNotes)
        print_note(console, added.diskPath, decision.note);
    return store_entry(out, added.entry, decision.newStored, console);
}

bool is_left_out(const RebuildPlan& plan, std::size_t index) {
    return plan.entries[index].source == EntrySource::leftOut;
}

// As for the source's entries, and room for the largest new entry's file, payload and stored
// bytes.
PipelineLimits write_limits(const RebuildPlan& plan) {
    PipelineLimits limits = run_limits();
    for (const NewEntryFile& added : plan.added)
        limits.byteBudget = std::max(limits.byteBudget, 6 * added.size);
    return limits;
}

// The source's entries (those not left out), then the new ones.
Step write_entries(const SourceArchive& source, const RebuildPlan& plan, NewArchive& out,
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

Step write_entries_and_directory(const SourceArchive& source, const RebuildPlan& plan,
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

}  // namespace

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

bool install_new_archive_keeping(const std::optional<std::string>& packed,
                                 const std::string& outputName, Console& console) {
    if (!packed) return false;
    SystemError error;
    const std::string target = native_path(outputName);
    if (sync_file(*packed, &error) && rename_keeping(*packed, target, &error)) {
        sync_folder_of(target);
        return true;
    }
    remove_file(*packed);
    print_error(console, ErrorKind::cantCreate, outputName,
                path_kind(target) == PathKind::missing
                    ? system_error_text(error)
                    : "a file came there while the archive was made; it is never written over");
    return false;
}

RebuildLines number_lines(const RebuildPlan& plan) {
    RebuildLines lines;
    for (const PlannedEntry& entry : plan.entries)
        lines.ordinals.push_back(entry.source == EntrySource::keep ? RebuildLines::kNoLine
                                                                   : lines.count++);
    for (std::size_t i = 0; i < plan.added.size(); ++i)
        lines.addedOrdinals.push_back(lines.count++);
    return lines;
}

std::optional<std::string> pack_new_archive(const SourceArchive& source, const RebuildPlan& plan,
                                            const RebuildLines& lines,
                                            const std::string& outputName, Console& console,
                                            RunCounts& counts, std::vector<IndexedFile>* seen) {
    NewArchive out{.name = outputName, .lines = lines, .seen = seen};
    SystemError error;
    // A name that can't be made beside the archive fails before anything is packed.
    auto probe = create_output_replacing(native_path(out.name), &error);
    if (!probe) {
        print_error(console, ErrorKind::cantCreate, out.name,
                    create_reason(error, "write the new archive elsewhere with --output FILE"));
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

RunCounts rebuild_archive(const SourceArchive& source, const RebuildPlan& plan,
                          const RebuildLines& lines, const std::string& outputName,
                          Console& console, std::vector<IndexedFile>* seen) {
    RunCounts counts;
    const auto packed = pack_new_archive(source, plan, lines, outputName, console, counts, seen);
    counts.failed = !install_new_archive(packed, outputName, console);
    return counts;
}

}  // namespace mirevolt
