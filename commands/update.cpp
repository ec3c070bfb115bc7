#include "commands/update.hpp"

#include <new>

#include "codec/entry_file.hpp"
#include "codec/envelope.hpp"
#include "codec/texture_pixels.hpp"
#include "commands/update_decision.hpp"
#include "names/ascii_case.hpp"
#include "names/entry_select.hpp"
#include "names/shared_files.hpp"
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

// Whether x writes the entry's file: its stored bytes decode.
bool extractable(const SourceArchive& source, const PakEntry& entry) {
    try {
        auto stored = read_stored_bytes(source, entry);
        return stored && extract_entry_file(std::move(*stored), entry.compressed).has_value();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Entries whose names lead to one file share it: extraction left the last writable one's
// content there, so that one packs from it and the others keep their source bytes.
UpdatePlan plan_update(const SourceArchive& source, const Folder& root, EntrySelection selection) {
    const auto& entries = source.directory.entries;
    UpdatePlan plan;
    plan.selection = std::move(selection);
    plan.ordinals.assign(entries.size(), 0);
    plan.disks.resize(entries.size());
    std::vector<std::optional<FileId>> ids(entries.size());
    std::uint32_t ordinal = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!plan.selection.selected[i]) continue;
        plan.ordinals[i] = ordinal++;
        plan.disks[i] = entry_disk_path(entries[i].name);
        if (!plan.disks[i].refused) ids[i] = entry_file_id(root, plan.disks[i]);
    }
    plan.ownsFile =
        file_owners(ids, [&](std::size_t i) { return extractable(source, entries[i]); });
    return plan;
}

// The entry's file, opened from its folder without following links, unless it is the source
// archive itself (extraction never writes over that, so it is never an entry's file).
EntryFileRead read_entry_file(const SourceArchive& source, const Folder& root,
                              const DiskPath& disk, ItemWork& work) {
    EntryFileRead file;
    const EntryFolder place = find_entry_folder(root, disk);
    if (!place.folder) {
        file.reason = place.failure;
        return file;
    }
    SystemError error;
    const auto opened = open_input_in(*place.folder, place.fileName, &error);
    if (!opened) {
        file.reason = system_error_text(error);
        return file;
    }
    if (opened->id == source.file.id) {
        file.reason = "it is the archive being updated";
        return file;
    }
    // The file, and what is made of it (its payload or envelope, or the source's payload that
    // it is compared with), are charged before the file is read.
    work.charge(2 * opened->size);
    file.result = read_whole_file(*opened, file.bytes, &error);
    if (file.result != ReadResult::ok) file.reason = system_error_text(error);
    return file;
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
std::string png_path_of(const PakEntry& entry, const DiskPath& disk,
                        const std::optional<Bytes>& stored) {
    if (!stored) return {};
    std::uint64_t payloadSize = stored->size();
    if (entry.compressed) payloadSize = read_u32le(*stored, 0).value_or(0);
    const auto head = decode_payload_head(*stored, entry.compressed, kTextureHeaderSize);
    if (!head || !texture_layout(*head, payloadSize)) return {};
    const DiskPath png = png_disk_path(disk);
    return png.refused ? std::string{} : png.path;
}

// The entry's file: the file at its disk path, or the PNG picture at its PNG path where that
// is the only one of the two that is there.
bool is_there(const Folder& root, const DiskPath& disk) {
    const EntryFolder place = find_entry_folder(root, disk);
    return place.folder && name_info(*place.folder, place.fileName).kind != PathKind::missing;
}

EntryFileRead find_entry_file(const SourceArchive& source, const Folder& root,
                              const DiskPath& disk, const std::string& pngPath, ItemWork& work) {
    const DiskPath png{pngPath, false};
    if (!pngPath.empty() && is_there(root, png)) {
        EntryFileRead found;
        found.pngPath = pngPath;
        if (is_there(root, disk)) {
            found.both = true;
            return found;
        }
        found = read_entry_file(source, root, png, work);
        found.pngPath = pngPath;
        found.png = true;
        return found;
    }
    return read_entry_file(source, root, disk, work);
}

UpdateDecision transform_entry(const SourceArchive& source, const Folder& root,
                               const PakEntry& entry, const DiskPath& disk, bool ownsFile,
                               ItemWork& work) {
    try {
        std::optional<Bytes> stored;
        UpdateInput input{entry, disk, ownsFile, stored, encode_in_parallel};
        EntryFileRead file;
        if (update_reads_file(input)) {
            stored = read_stored_bytes(source, entry);
            file = find_entry_file(source, root, disk, png_path_of(entry, disk, stored), work);
        }
        return decide_update(input, std::move(file));
    } catch (const std::bad_alloc&) {
        if (!work.alone()) throw;  // run again with nothing else in flight
        return {true, {}, ErrorKind::outOfMemory, entry.name, "not enough memory for this entry",
                {},   {}};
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
        print_error(console, ErrorKind::damagedEntry, entry.name, entry_disk_path(entry.name).path,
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
                        entry_disk_path(entry.name).path,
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

Step commit_entry(const SourceArchive& source, NewArchive& out, PakEntry& entry,
                  const UpdatePlan& plan, std::size_t index, const UpdateDecision& decision,
                  Console& console) {
    if (plan.selection.selected[index])
        print_progress(console, Verb::packing, plan.ordinals[index], plan.selection.count,
                       decision.filePath.empty() ? plan.disks[index].path : decision.filePath);
    const std::string& where =
        decision.filePath.empty() ? plan.disks[index].path : decision.filePath;
    if (decision.error)
        print_error(console, *decision.error, decision.subject, where, decision.reason);
    if (!decision.note.empty()) print_note(console, where, decision.note);
    if (decision.keepSource) return keep_source_entry(source, out, entry, console);
    return store_entry(out, entry, decision.newStored, console);
}

Step write_header(NewArchive& out, std::uint32_t count, Console& console) {
    Bytes header;
    append_u32le(header, kHeaderWord);
    append_u32le(header, count);
    return write_checked(out, header, console);
}

Step write_entries(SourceArchive& source, const Folder& root, const UpdatePlan& plan,
                   NewArchive& out, Console& console) {
    auto& entries = source.directory.entries;
    Step step = Step::next;
    run_in_order(
        entries.size(), run_limits(),
        [&](std::size_t i) {
            return plan.selection.selected[i] ? entry_work_bytes(entries[i]) : 0;
        },
        [&](std::size_t i, ItemWork& work) {
            // An entry that isn't selected keeps its bytes, and its file is not read.
            if (!plan.selection.selected[i]) return UpdateDecision{};
            return transform_entry(source, root, entries[i], plan.disks[i], plan.ownsFile[i],
                                   work);
        },
        [&](std::size_t i, UpdateDecision decision) {
            step = commit_entry(source, out, entries[i], plan, i, decision, console);
            return step == Step::next;
        });
    return step;
}

Step write_entries_and_directory(SourceArchive& source, const Folder& root, const UpdatePlan& plan,
                                 NewArchive& out, Console& console) {
    auto& entries = source.directory.entries;
    const auto count = static_cast<std::uint32_t>(entries.size());
    if (write_header(out, count, console) == Step::stop) return Step::stop;
    if (write_entries(source, root, plan, out, console) == Step::stop) return Step::stop;
    const Bytes directory =
        write_pak_directory(entries, out.file.position(), source.directory.bias);
    if (directory.empty()) return report_too_large(out, console);
    return write_checked(out, directory, console);
}

}  // namespace

void update_pak(const std::string& archivePath, std::span<const std::string> names,
                const Options& /*options*/, Console& console) {
    auto opened = open_selected_archive(archivePath, names, console);
    if (!opened) return;
    SourceArchive& source = opened->archive;
    SystemError error;
    auto tree = open_entry_tree(&error);
    if (!tree) {
        print_error(console, ErrorKind::cantOpen, ".", system_error_text(error));
        return;
    }
    const UpdatePlan plan = plan_update(source, tree->root, std::move(opened->selection));
    NewArchive out{{}, archivePath + ".new", {}};
    // The new archive is made beside the old one, from a handle of that folder.
    auto parent = open_parent_folder(out.name, &error);
    auto file =
        parent ? create_output_replacing(parent->folder, parent->name, &error) : std::nullopt;
    if (!file) {
        print_error(console, ErrorKind::cantCreate, out.name, system_error_text(error));
        return;
    }
    out.file = std::move(*file);
    if (write_entries_and_directory(source, tree->root, plan, out, console) == Step::stop) return;
    if (!out.file.commit())
        print_error(console, ErrorKind::cantWrite, out.name, system_error_text(out.file.error()));
}

}  // namespace mirevolt
