/*
 * Decodes archive entries into the files they stand for, one at a time or as an ordered batch, and
 * reports damage in the result. Both ways end in the decode_entry that takes an ItemWork, through
 * which memory use is charged: a single entry brings an AloneWork, a batch gets its work from
 * run_in_order. The path to write is chosen after decoding, since it depends on whether a PNG
 * picture came out.
 */
#include "run/decode_run.hpp"

#include <new>

#include "run/ordered_pipeline.hpp"
#include "run/run_limits.hpp"

namespace mirevolt {
namespace {

// The error kind and reason are filled in even when decoding succeeds, so a caller must test entry
// before reading them.
DecodedEntry decode_entry(const SourceArchive& archive, const PakEntry& entry,
                          TextureFiles textures, ItemWork& work) {
    try {
        auto stored = read_stored_bytes(archive, entry);
        if (!stored)
            return {std::nullopt, ErrorKind::damagedEntry,
                    "its stored bytes pass the end of the archive"};
        // The stored bytes are charged from the start; a payload as its size becomes known.
        const std::uint64_t claimed = entry.compressed ? claimed_payload_bytes(*stored) : 0;
        // The claim is charged before extraction makes the payload. It is only what the data says
        // of itself, so the real size is compared with it afterwards.
        work.charge(claimed);
        DecodedEntry decoded{extract_entry_file(std::move(*stored), entry.compressed, textures),
                             ErrorKind::damagedEntry,
                             "its compressed data is cut short or corrupt"};
        // Only the excess is added: a claim of 1000 bytes and a payload of 1200 charge 200 more.
        if (decoded.entry && entry.compressed && decoded.entry->payload.size() > claimed)
            work.charge(decoded.entry->payload.size() - claimed);
        return decoded;
    } catch (const std::bad_alloc&) {
        if (!work.alone()) throw;  // run again with nothing else in flight
        return {std::nullopt, ErrorKind::outOfMemory, "not enough memory for this entry"};
    }
}

}  // namespace

DecodedEntry decode_entry(const SourceArchive& archive, const PakEntry& entry) {
    return decode_entry(archive, entry, TextureFiles::ddsAndTga);
}

DecodedEntry decode_entry(const SourceArchive& archive, const PakEntry& entry,
                          TextureFiles textures) {
    pipeline_detail::AloneWork work;
    return decode_entry(archive, entry, textures, work);
}

// The names are passed in directory order; decode_tree_file relies on this when it uses one index
// for both the files and the entries.
DirectoryFiles archive_entry_files(const std::vector<PakEntry>& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const PakEntry& entry : entries)
        names.push_back(entry.name);
    return entry_files(names, host_path_rules());
}

bool writes_png_picture(const EntryFiles& files, bool png) {
    return png && files.png.has_value();
}

// Returns a reference into files, which must outlive it. A decoded picture requires files.png to
// be set, so PNG may be asked for only where writes_png_picture holds. A failed entry gets its
// ordinary path.
const DiskPath& written_path(const EntryFiles& files, const DecodedEntry& decoded) {
    return decoded.entry && decoded.entry->png ? *files.png : files.disk;
}

DecodedTreeFile decode_tree_file(const SourceArchive& archive, const DirectoryFiles& files,
                                 std::size_t index, bool png) {
    const EntryFiles& entry = files.entries[index];
    const TextureFiles textures =
        writes_png_picture(entry, png) ? TextureFiles::png : TextureFiles::ddsAndTga;
    DecodedEntry decoded = decode_entry(archive, archive.directory.entries[index], textures);
    DiskPath path = written_path(entry, decoded);
    return {std::move(path), std::move(decoded)};
}

// The indices come out ascending; selection.count only sizes the reservation.
std::vector<std::size_t> selected_indices(const EntrySelection& selection) {
    std::vector<std::size_t> indices;
    indices.reserve(selection.count);
    for (std::size_t i = 0; i < selection.selected.size(); ++i)
        if (selection.selected[i]) indices.push_back(i);
    return indices;
}

// The n of the pipeline is a position in indices, not in the directory: commit gets it as the
// ordinal, and the directory index beside it.
void decode_in_order(const SourceArchive& archive, const std::vector<std::size_t>& indices,
                     const std::function<bool(std::size_t index)>& wanted,
                     const std::function<void(std::uint32_t ordinal, std::size_t index,
                                              DecodedEntry& decoded)>& commit,
                     const std::function<TextureFiles(std::size_t index)>& textures,
                     const std::function<void(std::size_t index, DecodedEntry& decoded)>& stage) {
    const auto& entries = archive.directory.entries;
    run_in_order(
        indices.size(), run_limits(),
        [&](std::size_t n) { return entry_work_bytes(entries[indices[n]]); },
        [&](std::size_t n, ItemWork& work) {
            const std::size_t index = indices[n];
            // An unwanted entry is not read, but its empty result still goes to commit, which has
            // to expect one.
            if (!wanted(index)) return DecodedEntry{};
            const TextureFiles files = textures ? textures(index) : TextureFiles::ddsAndTga;
            DecodedEntry decoded = decode_entry(archive, entries[index], files, work);
            // The stage is part of the item's work and comes before its commit, so changes it
            // makes to the decoded entry are what commit sees.
            if (stage) stage(index, decoded);
            return decoded;
        },
        [&](std::size_t n, DecodedEntry decoded) {
            commit(static_cast<std::uint32_t>(n), indices[n], decoded);
            return true;
        });
}

}  // namespace mirevolt
