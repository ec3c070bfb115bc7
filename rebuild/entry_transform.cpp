#include "rebuild/entry_transform.hpp"

#include <algorithm>
#include <memory>
#include <new>

#include "codec/entry_file.hpp"
#include "codec/envelope.hpp"
#include "codec/texture.hpp"
#include "codec/texture_pixels.hpp"
#include "rebuild/file_tree.hpp"
#include "rebuild/tree_writer.hpp"
#include "run/listed_entry.hpp"
#include "run/run_limits.hpp"
#include "run/thread_pool.hpp"

namespace mirevolt {

namespace {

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
    return png_to_texture(std::move(*payload), file.bytes, run_in_parallel).outcome ==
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
// `stamp` gets what the system said of the file before and after it was compared, where that
// stayed the same.
bool is_untouched_file(const SourceArchive& source, const Folder& root, const PakEntry& entry,
                       const DiskPath& disk, ItemWork& work, std::optional<FileStamp>& stamp) {
    std::string reason;
    const auto opened = open_tree_file(root, disk, reason);
    if (!opened || is_own_archive(own_archives(source), opened->id)) return false;
    stamp = file_stamp(*opened);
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
    if (read_at(*opened, opened->size, {&extra, 1}) != 0) return false;
    if (stamp != file_stamp(*opened)) stamp.reset();
    return true;
}

// What x writes for the entry without --png, as the record names it.
std::string extracted_form(const SourceArchive& source, const PakEntry& entry) {
    try {
        const ListedHead read = read_listed_head(file_source(source.file), entry);
        if (read.head.status != HeadStatus::complete || !read.payloadSize)
            return written_form(std::nullopt, false);
        return written_form(read_texture_header(read.head.head, *read.payloadSize), false);
    } catch (const std::bad_alloc&) {
        return written_form(std::nullopt, false);
    }
}

// Whether the entry takes its disk file alone: no PNG picture beside it, no entry sharing it,
// not a zip's file held in memory.
bool takes_its_file_alone(const FileTree& tree, const EntryFiles& files,
                          const PlannedEntry& planned) {
    return !tree.held && files.takesDisk && planned.disk && !(files.takesPng && planned.png) &&
           tree.files.groups[files.group].size() == 1;
}

// Whether the tree's record of what x wrote vouches that the one file the entry takes, alone
// in its group, is still the file x wrote for it: then it is untouched without being read.
bool is_vouched_for(const FileTree& tree, const EntryFiles& files, const PlannedEntry& planned,
                    std::size_t index) {
    if (!tree.index || tree.held || tree.files.groups[files.group].size() != 1) return false;
    const bool disk = files.takesDisk && planned.disk;
    const bool png = files.takesPng && planned.png;
    if (disk == png) return false;
    const auto found = tree.index->byEntry.find(index);
    if (found == tree.index->byEntry.end()) return false;
    const IndexedFile& recorded = found->second;
    const DiskPath& path = png ? *files.png : files.disk;
    const PathRules rules = host_path_rules();
    if ((recorded.form == "png") != png ||
        path_key(recorded.path, rules) != path_key(path.path, rules))
        return false;
    const EntryFolder place = find_entry_folder(tree.folder, path);
    if (!place.folder) return false;
    const auto now = name_stamp(*place.folder, place.fileName);
    return now && vouches_for(recorded.stamp, *now, tree.index->written, tree.index->tick);
}

EntryOutcome decide_from_tree(const SourceArchive& source, const PakEntry& entry,
                              const RebuildPlan& plan, std::size_t index, ItemWork& work) {
    const PlannedEntry& planned = plan.entries[index];
    const FileTree& tree = plan.trees[planned.tree];
    const EntryFiles& files = tree.files.entries[index];
    std::optional<Bytes> stored;
    const UpdateInput input{.entry = entry,
                            .disk = files.disk,
                            .sourceStored = stored,
                            .parallel = run_in_parallel,
                            .readSourceStored = [&] { return read_stored_bytes(source, entry); }};
    if (!update_reads_file(input)) return {decide_update(input, {}), false};
    if (is_vouched_for(tree, files, planned, index))
        return {{}, true, tree.index->byEntry.at(index)};
    std::optional<FileStamp> stamp;
    if (takes_its_file_alone(tree, files, planned) &&
        is_untouched_file(source, tree.folder, entry, files.disk, work, stamp)) {
        if (!stamp) return {{}, true};
        return {
            {}, true, IndexedFile{index, extracted_form(source, entry), files.disk.path, *stamp}};
    }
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

}  // namespace

EntryOutcome transform_entry(const SourceArchive& source, const PakEntry& entry,
                             const RebuildPlan& plan, std::size_t i, ItemWork& work) {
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

EntryOutcome transform_added(const SourceArchive& source, const RebuildPlan& plan,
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
                                            added.fullChain, run_in_parallel);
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

}  // namespace mirevolt
