#include "commands/update.hpp"

#include <algorithm>
#include <new>
#include <unordered_map>

#include "commands/update_decision.hpp"
#include "names/ascii_case.hpp"
#include "names/entry_select.hpp"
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
};

enum class Step { next, stop };

// What each entry's file is, and which entry it belongs to.
struct UpdatePlan {
    EntrySelection selection;
    std::vector<std::uint32_t> ordinals;  // each selected entry's place among the selected
    std::vector<DiskPath> disks;
    std::vector<bool> ownsFile;
};

// The key under which the file system finds a path: where it folds letter case, folded.
std::string file_key(const DiskPath& disk) {
    std::string key = native_path(disk.path);
    return host_path_rules() == PathRules::windows ? ascii_lower(std::move(key)) : key;
}

// Entries whose names lead to one file share it: extraction left the last one's content
// there, so that one packs from it and the earlier ones keep their source bytes.
UpdatePlan plan_update(const std::vector<PakEntry>& entries, EntrySelection selection) {
    UpdatePlan plan;
    plan.selection = std::move(selection);
    plan.ordinals.assign(entries.size(), 0);
    plan.disks.resize(entries.size());
    plan.ownsFile.assign(entries.size(), false);
    std::uint32_t ordinal = 0;
    std::unordered_map<std::string, std::size_t> lastUser;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!plan.selection.selected[i]) continue;
        plan.ordinals[i] = ordinal++;
        plan.disks[i] = entry_disk_path(entries[i].name);
        plan.ownsFile[i] = true;
        if (plan.disks[i].refused) continue;
        auto [slot, inserted] = lastUser.try_emplace(file_key(plan.disks[i]), i);
        if (!inserted) {
            plan.ownsFile[slot->second] = false;
            slot->second = i;
        }
    }
    return plan;
}

// The entry's file, unless it is the source archive itself (extraction never writes over
// that, so it is never an entry's file).
EntryFileRead read_entry_file(const SourceArchive& source, const DiskPath& disk) {
    EntryFileRead file;
    const std::string path = native_path(disk.path);
    if (is_same_file(path, source.file.id)) {
        file.reason = "it is the archive being updated";
        return file;
    }
    SystemError error;
    file.result = read_whole_file(path, file.bytes, &error);
    if (file.result != ReadResult::ok) file.reason = system_error_text(error);
    return file;
}

UpdateDecision transform_entry(const SourceArchive& source, const PakEntry& entry,
                               const DiskPath& disk, bool ownsFile) {
    try {
        std::optional<Bytes> stored;
        const UpdateInput input{entry, disk, ownsFile, stored};
        EntryFileRead file;
        if (update_reads_file(input)) {
            stored = read_stored_bytes(source, entry);
            file = read_entry_file(source, disk);
        }
        return decide_update(input, std::move(file));
    } catch (const std::bad_alloc&) {
        return {true, {}, ErrorKind::outOfMemory, entry.name, "not enough memory for this entry",
                {}};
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

// The entries of the new archive: the items that aren't left out, as they were written.
std::vector<PakEntry> written_entries(const NewArchiveJob& job) {
    std::vector<PakEntry> entries;
    for (const ArchiveItem& item : job.items)
        if (!item.leftOut) entries.push_back(item.entry);
    return entries;
}

Step commit_item(const SourceArchive& source, NewArchive& out, NewArchiveJob& job,
                 std::size_t index, const UpdateDecision& decision, Console& console) {
    ArchiveItem& item = job.items[index];
    job.announce(index);
    if (item.leftOut) return Step::next;
    if (decision.error) print_error(console, *decision.error, decision.subject, decision.reason);
    if (!decision.note.empty()) print_note(console, decision.note);
    // A new entry has no bytes to keep: the archive is not written without it.
    if (!item.fromSource && decision.keepSource) return Step::stop;
    if (decision.keepSource) return keep_source_entry(source, out, item.entry, console);
    return store_entry(out, item.entry, decision.newStored, console);
}

Step write_header(NewArchive& out, std::uint32_t count, Console& console) {
    Bytes header;
    append_u32le(header, kHeaderWord);
    append_u32le(header, count);
    return write_checked(out, header, console);
}

// As many workers as processors; in flight at most what the source's entries need, or twice
// the largest new entry's work when that is more.
PipelineLimits job_limits(const SourceArchive& source, const NewArchiveJob& job) {
    PipelineLimits limits = run_limits(source.directory.entries);
    for (std::size_t i = 0; i < job.items.size(); ++i)
        if (!job.items[i].fromSource)
            limits.byteBudget = std::max(limits.byteBudget, 2 * job.cost(i));
    return limits;
}

Step write_entries(const SourceArchive& source, NewArchiveJob& job, NewArchive& out,
                   Console& console) {
    Step step = Step::next;
    run_in_order(
        job.items.size(), job_limits(source, job), job.cost,
        [&](std::size_t i) {
            // An entry left out is neither read nor written.
            if (job.items[i].leftOut) return UpdateDecision{};
            return job.transform(i);
        },
        [&](std::size_t i, UpdateDecision decision) {
            step = commit_item(source, out, job, i, decision, console);
            return step == Step::next;
        });
    return step;
}

Step write_entries_and_directory(const SourceArchive& source, NewArchiveJob& job, NewArchive& out,
                                 Console& console) {
    const std::uint64_t count = std::count_if(
        job.items.begin(), job.items.end(), [](const ArchiveItem& item) { return !item.leftOut; });
    if (count > 0xFFFFFFFFu) return report_too_large(out, console);
    if (write_header(out, static_cast<std::uint32_t>(count), console) == Step::stop)
        return Step::stop;
    if (write_entries(source, job, out, console) == Step::stop) return Step::stop;
    const Bytes directory =
        write_pak_directory(written_entries(job), out.file.position(), source.directory.bias);
    if (directory.empty()) return report_too_large(out, console);
    return write_checked(out, directory, console);
}

// u's job: every entry of the source, the selected ones packed from their files.
NewArchiveJob update_job(const SourceArchive& source, const UpdatePlan& plan, Console& console) {
    NewArchiveJob job;
    const auto& entries = source.directory.entries;
    for (const PakEntry& entry : entries)
        job.items.push_back({entry});
    job.cost = [&entries](std::size_t i) { return entry_work_bytes(entries[i]); };
    job.transform = [&source, &plan](std::size_t i) {
        // An entry that isn't selected keeps its bytes, and its file is not read.
        if (!plan.selection.selected[i]) return UpdateDecision{};
        return transform_entry(source, source.directory.entries[i], plan.disks[i],
                               plan.ownsFile[i]);
    };
    job.announce = [&plan, &console](std::size_t i) {
        if (plan.selection.selected[i])
            print_progress(console, Verb::packing, plan.ordinals[i], plan.selection.count,
                           plan.disks[i].path);
    };
    return job;
}

}  // namespace

bool write_new_archive(const SourceArchive& source, NewArchiveJob& job,
                       const std::string& outputName, Console& console) {
    NewArchive out{{}, outputName, {}};
    SystemError error;
    auto file = create_unique_output(out.name, &error);
    if (!file) {
        print_error(console, ErrorKind::cantCreate, out.name, system_error_text(error));
        return false;
    }
    out.file = std::move(*file);
    if (write_entries_and_directory(source, job, out, console) == Step::stop) return false;
    const std::string partPath = out.file.path();
    if (!out.file.commit()) {
        print_error(console, ErrorKind::cantWrite, out.name, system_error_text(out.file.error()));
        return false;
    }
    if (!replace_file(partPath, out.name, &error)) {
        std::remove(partPath.c_str());
        print_error(console, ErrorKind::cantWrite, out.name, system_error_text(error));
        return false;
    }
    return true;
}

void update_pak(const std::string& archivePath, std::span<const std::string> names,
                const Options& /*options*/, Console& console) {
    auto opened = open_selected_archive(archivePath, names, console);
    if (!opened) return;
    SourceArchive& source = opened->archive;
    const UpdatePlan plan = plan_update(source.directory.entries, std::move(opened->selection));
    NewArchiveJob job = update_job(source, plan, console);
    write_new_archive(source, job, archivePath + ".new", console);
}

}  // namespace mirevolt
