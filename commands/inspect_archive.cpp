/*
 * Answers the page's requests on one opened archive: previews, level pictures, comparisons,
 * searches, downloads and uploads. Entry data is charged to a shared byte budget before it is
 * read, and the charge lives as long as the data, so a request lets go of one charge before it
 * waits for the next. Requests address entries by their directory position, which also indexes
 * `listed` and `changed`. Pictures of the source's levels are kept in a store under
 * `pictureMutex`, while upload marks have their own mutex. Pack's archive is opened afresh for
 * each request that needs it.
 */
#include "commands/inspect_archive.hpp"

#include <algorithm>
#include <limits>

#include "codec/png.hpp"
#include "codec/texture.hpp"
#include "codec/texture_pixels.hpp"
#include "names/ascii_case.hpp"
#include "rebuild/entry_transform.hpp"
#include "rebuild/file_tree.hpp"
#include "rebuild/plan.hpp"
#include "rebuild/tree_index.hpp"
#include "run/console.hpp"
#include "run/listed_entry.hpp"
#include "run/ordered_pipeline.hpp"
#include "run/run_limits.hpp"
#include "run/thread_pool.hpp"

namespace mirevolt {
namespace {

// Level pictures kept for the page; past this the store starts again.
constexpr std::size_t kPictureStoreBytes = 64u << 20;

// Empty for a payload that has no texture layout, which callers use as "no levels to show".
std::vector<LevelSize> level_sizes(ByteView payload) {
    std::vector<LevelSize> levels;
    if (const auto layout = texture_layout(payload))
        for (const MipLevel& level : layout->levels)
            levels.push_back({level.width, level.height});
    return levels;
}

// The bytes a read of the entry holds: its stored bytes and its payload.
std::uint64_t entry_read_bytes(const InspectedArchive& inspected, std::size_t index) {
    return entry_work_bytes(inspected.archive.directory.entries[index]) +
           std::uint64_t{inspected.listed[index].payloadSize};
}

// What comparing the entry with another side holds: both sides' entries and, for a texture,
// their top levels' pixels, charged at once (a read that waited for the budget while holding
// part of it could wait for itself).
std::uint64_t comparison_bytes(const InspectedArchive& inspected, std::size_t index) {
    const ListedEntry& listed = inspected.listed[index];
    // Widened to 64 bits before the product, which could overflow 32 bits for a large texture. A
    // 1024 x 1024 texture gives 8 MiB here, and the doubling below makes 16 MiB for the two sides.
    const std::uint64_t levelBytes =
        listed.content == ListedContent::texture
            ? std::uint64_t{listed.texture.width} * listed.texture.height * 8
            : 0;
    return 2 * (entry_read_bytes(inspected, index) + levelBytes);
}

std::shared_ptr<HeldEntry> hold_entry(InspectedArchive& inspected, std::size_t index,
                                      TextureFiles textures, const SourceArchive& from) {
    auto held = std::make_shared<HeldEntry>();
    // Taken before decoding, so that the memory is accounted for before it is used. The charge
    // sits in the same object as the decoded entry and is held for as long as anyone shares that
    // object. A caller must not hold another charge while it calls this.
    held->charge = inspected.budget.take(entry_read_bytes(inspected, index));
    held->decoded = decode_entry(from, from.directory.entries[index], textures);
    return held;
}

// The archive that Pack wrote, opened for one request (an open file would keep the next Pack
// from replacing it on Windows); nothing when it isn't there or its entries aren't the
// source's, as Pack writes them.
std::optional<SourceArchive> open_packed_archive(const InspectedArchive& inspected) {
    Console quiet;
    // Drops the captured lines: for the page, an archive that Pack hasn't written yet is a normal
    // state, told by the empty result.
    quiet.capture = [](const CapturedLine&) {};
    auto packed = open_source_archive(packed_archive_path(inspected), quiet);
    if (!packed) return std::nullopt;
    const auto& mine = inspected.archive.directory.entries;
    const auto& theirs = packed->directory.entries;
    // The sizes are compared first so that the loop can index both lists. Equal names at equal
    // positions are what lets callers use one index for both archives.
    if (theirs.size() != mine.size()) return std::nullopt;
    for (std::size_t i = 0; i < mine.size(); ++i)
        if (theirs[i].name != mine[i].name) return std::nullopt;
    return packed;
}

// Pack's archive when it holds other stored bytes for the entry than the source.
std::optional<SourceArchive> packed_if_differs(const InspectedArchive& inspected,
                                               std::size_t index) {
    auto packed = open_packed_archive(inspected);
    if (!packed) return std::nullopt;
    const auto& source = inspected.archive;
    const auto before = read_stored_bytes(source, source.directory.entries[index]);
    const auto after = read_stored_bytes(*packed, packed->directory.entries[index]);
    // A side that can't be read gives nothing, just as equal bytes do. Otherwise the archive is
    // handed back still open, so the caller reads its entry without opening it again.
    if (!before || !after || *before == *after) return std::nullopt;
    return packed;
}

std::optional<std::string> level_picture(ByteView payload, std::size_t level) {
    const auto layout = texture_layout(payload);
    // `level` may be past the end, so it is checked here before `decode_level` uses it.
    if (!layout || level >= layout->levels.size()) return std::nullopt;
    const auto png = encode_png(decode_level(*layout, payload, level), true);
    if (!png) return std::nullopt;
    return std::string(png->begin(), png->end());
}

// A texture's preview shows every level, which takes the whole payload.
EntryPreview preview_texture(InspectedArchive& inspected, std::size_t index) {
    EntryPreview preview;
    preview.kind = PreviewKind::image;
    {
        // The inner block ends the life of `held`, and with it the charge, before Pack's entry
        // asks for one of its own. What the preview needs is therefore copied out inside the
        // block.
        const auto held = hold_entry(inspected, index, TextureFiles::ddsAndTga, inspected.archive);
        if (!held->decoded.entry) {
            preview.damaged = true;
            preview.reason = held->decoded.reason;
            return preview;
        }
        const ExtractedFile& file = held->decoded.entry->file;
        preview.head = file.header;
        // The head is the whole file header and at most kHexPreviewBytes of the body, while `size`
        // below counts the full file.
        preview.head.insert(preview.head.end(), file.body.begin(),
                            file.body.begin() + static_cast<std::ptrdiff_t>(
                                                    std::min(file.body.size(), kHexPreviewBytes)));
        preview.levels = level_sizes(held->decoded.entry->payload);
        preview.size = file.header.size() + file.body.size();
    }
    // Pack's entry is read once the archive's is let go.
    if (const auto packed = packed_if_differs(inspected, index)) {
        const auto after = hold_entry(inspected, index, TextureFiles::ddsAndTga, *packed);
        // If Pack's entry can't be decoded, `packedLevels` stays empty and the source's preview
        // still stands.
        if (after->decoded.entry) preview.packedLevels = level_sizes(after->decoded.entry->payload);
    }
    return preview;
}

}  // namespace

// `listed` and `changed` are built from the member `archive`, because `opened` has been moved from
// by then. Members are initialised in the order of their declaration, so `archive` must stay
// declared before both.
InspectedArchive::InspectedArchive(std::string archivePath, SourceArchive opened, std::string dir)
    : path(std::move(archivePath)),
      archive(std::move(opened)),
      listed(describe_entries(archive)),
      treeDir(std::move(dir)),
      budget(run_limits().byteBudget),
      changed(archive.directory.entries.size(), 0) {}

// The suffix is added after the existing extension: "data.pak" gives "data.pak.new", in the same
// folder.
std::string packed_archive_path(const InspectedArchive& inspected) {
    return inspected.path + ".new";
}

// Judges everything but a texture by its first 4096 bytes at most. One zero byte makes it hex at
// once; other control characters, apart from tab, line feed, carriage return and form feed, are
// counted against a share of the bytes looked at.
PreviewKind preview_kind(const ListedEntry& listed, ByteView file) {
    if (listed.content == ListedContent::texture) return PreviewKind::image;
    const ByteView head = file.first(std::min<std::size_t>(file.size(), 4096));
    std::size_t controls = 0;
    for (const std::uint8_t c : head) {
        if (c == 0) return PreviewKind::hex;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ++controls;
    }
    // More than one control character in 50 means hex: of 4096 bytes, 81 still pass as text (4050)
    // and 82 don't (4100). An empty file gives 0 > 0 and is text.
    return controls * 50 > head.size() ? PreviewKind::hex : PreviewKind::text;
}

// Any other entry than a texture shows its first bytes, and only those are decoded.
EntryPreview preview_entry(InspectedArchive& inspected, std::size_t index) {
    const ListedEntry& listed = inspected.listed[index];
    if (listed.content == ListedContent::texture) return preview_texture(inspected, index);
    const PakEntry& entry = inspected.archive.directory.entries[index];
    EntryPreview preview;
    auto charge = inspected.budget.take(kTextPreviewBytes * 8);
    // Asks for one byte more than is shown: getting it proves that the entry goes on, which is how
    // `cut` is set before the head is trimmed.
    ListedHead read =
        read_entry_head(file_source(inspected.archive.file), entry, kTextPreviewBytes + 1);
    if (read.head.status != HeadStatus::complete) {
        // The reason t gives, which takes the whole entry (and the budget for it alone).
        charge.reset();
        const auto held = hold_entry(inspected, index, TextureFiles::ddsAndTga, inspected.archive);
        preview.damaged = true;
        // The whole entry may decode although its head did not; the reason found while reading the
        // head is then the one given.
        preview.reason = held->decoded.entry ? read.damage : held->decoded.reason;
        return preview;
    }
    Bytes& head = read.head.head;
    preview.cut = head.size() > kTextPreviewBytes;
    head.resize(std::min(head.size(), kTextPreviewBytes));
    preview.kind = preview_kind(listed, head);
    preview.size = listed.payloadSize;
    if (preview.kind == PreviewKind::hex) {
        // `cut` speaks of text alone, so it is cleared for a hex view, which is shorter by its own
        // limit.
        preview.cut = false;
        head.resize(std::min(head.size(), kHexPreviewBytes));
    } else if (const auto packed = packed_if_differs(inspected, index)) {
        // Read without the extra byte, since `cut` describes the source's text and nothing is
        // derived from this one's length.
        ListedHead after = read_entry_head(file_source(packed->file),
                                           packed->directory.entries[index], kTextPreviewBytes);
        if (after.head.status == HeadStatus::complete)
            preview.packedText = std::move(after.head.head);
    }
    preview.head = std::move(head);
    return preview;
}

std::optional<std::string> entry_level_picture(InspectedArchive& inspected, std::size_t index,
                                               std::size_t level, bool packed) {
    if (inspected.listed[index].content != ListedContent::texture) return std::nullopt;
    // Pictures from Pack's archive bypass the store: its key is only entry and level, and the next
    // Pack may put other pixels under the same pair.
    if (packed) {
        const auto archive = open_packed_archive(inspected);
        if (!archive) return std::nullopt;
        const auto held = hold_entry(inspected, index, TextureFiles::ddsAndTga, *archive);
        if (!held->decoded.entry) return std::nullopt;
        return level_picture(held->decoded.entry->payload, level);
    }
    const auto key = std::make_pair(index, level);
    {
        // Held for the lookup alone. Decoding and encoding run without the mutex, so a slow
        // picture doesn't block requests for stored ones.
        const std::lock_guard lock(inspected.pictureMutex);
        if (const auto found = inspected.pictures.find(key); found != inspected.pictures.end())
            return found->second;
    }
    std::optional<std::string> picture;
    {
        // The picture is a copy of its own, so the entry and its charge are let go before the
        // mutex is waited for.
        const auto held = hold_entry(inspected, index, TextureFiles::ddsAndTga, inspected.archive);
        if (held->decoded.entry) picture = level_picture(held->decoded.entry->payload, level);
    }
    if (!picture) return std::nullopt;
    const std::lock_guard lock(inspected.pictureMutex);
    // The store is emptied whole instead of dropping single pictures: with 60 MiB held, a picture
    // of 5 MiB clears it and the store goes on with 5 MiB. A picture larger than the limit is
    // still kept, alone, until the next one is added.
    if (inspected.pictureBytes + picture->size() > kPictureStoreBytes) {
        inspected.pictures.clear();
        inspected.pictureBytes = 0;
    }
    inspected.pictureBytes += picture->size();
    inspected.pictures[key] = *picture;
    return picture;
}

TreePreview preview_tree_file(InspectedArchive& inspected, std::size_t index) {
    // A picture is decoded beside the texture's top level, and its changed blocks encoded.
    const auto charge = inspected.budget.take(comparison_bytes(inspected, index));
    TreeEntryFile file = read_entry_tree_file(inspected.archive, inspected.treeDir, index);
    TreePreview preview;
    preview.path = file.path;
    // No file and an unreadable file both end here with `readable` left false; `path` and `reason`
    // tell them apart for the page.
    if (file.path.empty() || file.read.result != ReadResult::ok) {
        preview.reason = file.read.reason;
        return preview;
    }
    preview.readable = true;
    preview.png = file.png;
    const ListedEntry& listed = inspected.listed[index];
    // A PNG picture for a texture fills neither `levels` nor `text`; `png` tells the page what it
    // has.
    if (listed.content == ListedContent::texture && !file.png) {
        const auto payload = file_to_payload(file.read.bytes, ascii_lower(file.path));
        preview.levels = payload ? level_sizes(*payload) : std::vector<LevelSize>{};
    } else if (listed.content != ListedContent::texture) {
        const ByteView shown =
            ByteView(file.read.bytes).first(std::min(file.read.bytes.size(), kTextPreviewBytes));
        if (preview_kind(listed, shown) == PreviewKind::text)
            preview.text = Bytes(shown.begin(), shown.end());
    }
    // Last, because it moves `file` away: `shown` is a view into its bytes, and the levels are
    // read from them too.
    preview.same = tree_file_keeps_entry(inspected.archive, index, std::move(file));
    return preview;
}

std::optional<Bytes> tree_level_picture(InspectedArchive& inspected, std::size_t index,
                                        std::size_t level) {
    if (inspected.listed[index].content != ListedContent::texture) return std::nullopt;
    const auto charge = inspected.budget.take(entry_read_bytes(inspected, index));
    TreeEntryFile file = read_entry_tree_file(inspected.archive, inspected.treeDir, index);
    if (file.path.empty() || file.read.result != ReadResult::ok) return std::nullopt;
    if (file.png) {
        // A PNG file is sent as it lies on disk, without decoding it, so its signature is checked
        // first. It stands for the top level only, and a request for another level gets nothing.
        if (level == 0 && has_png_signature(file.read.bytes)) return std::move(file.read.bytes);
        return std::nullopt;
    }
    const auto payload = file_to_payload(file.read.bytes, ascii_lower(file.path));
    if (!payload) return std::nullopt;
    auto picture = level_picture(*payload, level);
    if (!picture) return std::nullopt;
    return Bytes(picture->begin(), picture->end());
}

std::optional<std::vector<LevelChanges>> block_changes(InspectedArchive& inspected,
                                                       std::size_t index, bool packed) {
    const ListedEntry& listed = inspected.listed[index];
    if (listed.content != ListedContent::texture) return std::nullopt;
    // One charge covers both sides, as neither `entry_levels` nor the read of the tree's file
    // takes any. Calling hold_entry below would ask for a second charge while this one is held.
    const auto charge = inspected.budget.take(comparison_bytes(inspected, index));
    const std::vector<Image> before = entry_levels(inspected.archive, index);
    std::vector<Image> after;
    if (!packed) {
        after = tree_file_levels(read_entry_tree_file(inspected.archive, inspected.treeDir, index),
                                 listed.texture);
    } else if (const auto archive = open_packed_archive(inspected)) {
        after = entry_levels(*archive, index);
    }
    // Also reached when Pack's archive couldn't be opened, which leaves `after` empty. No answer
    // is kept apart from a list of levels without changes.
    if (before.empty() || after.empty()) return std::nullopt;
    return level_changes(before, after);
}

std::optional<std::vector<std::uint8_t>> search_entries(const InspectedArchive& inspected,
                                                        std::string_view typed,
                                                        const std::function<bool()>& outdated) {
    const Search search = compile_search(typed);
    const auto& entries = inspected.archive.directory.entries;
    // Bytes and not vector<bool>, whose neighbouring flags share a word: the parts write their own
    // ranges at the same time without a lock.
    std::vector<std::uint8_t> selected(entries.size(), 0);
    std::atomic<bool> gaveUp = false;
    const auto match = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            // Asked only at positions divisible by 1024, to keep the check cheap beside the
            // matching. It is called from several threads at once, so `outdated` must allow that.
            if (i % 1024 == 0 && outdated()) {
                gaveUp = true;
                return;
            }
            selected[i] = search_selects(search, entries[i].name, inspected.listed[i].diskPath);
        }
    };
    // On every core, on the run's threads: the answer is wanted while the user types.
    const std::size_t parts = std::min<std::size_t>(run_pool().threads() + 1, 8);
    // Both divisions round up: 9 entries in 8 parts give 2 each and so 5 runs, the last with one
    // entry. The minimum of 1 keeps the next line from dividing by zero when there are no entries,
    // and then no part runs.
    const std::size_t each = std::max<std::size_t>(1, (entries.size() + parts - 1) / parts);
    run_in_parallel((entries.size() + each - 1) / each, [&](std::size_t part) {
        match(part * each, std::min(entries.size(), (part + 1) * each));
    });
    // A part that gave up leaves its remaining flags at 0, which would read as "not selected", so
    // the whole answer is dropped.
    if (gaveUp) return std::nullopt;
    return selected;
}

EntryDownload entry_download(InspectedArchive& inspected, std::size_t index, bool png) {
    if (png && inspected.listed[index].content != ListedContent::texture)
        return {FileRefusal::noSuchFile, nullptr};
    auto held = hold_entry(inspected, index, png ? TextureFiles::png : TextureFiles::ddsAndTga,
                           inspected.archive);
    if (!held->decoded.entry) return {FileRefusal::damaged, nullptr};
    // A texture can decode well and still have no PNG form, so this is reported as a missing file
    // and not as damage.
    if (png && !held->decoded.entry->png) return {FileRefusal::noSuchFile, nullptr};
    // The charge travels with the entry, so the budget stays taken until the receiver lets go of
    // the download.
    return {FileRefusal::none, std::move(held)};
}

UploadResult upload_tree_file(InspectedArchive& inspected, std::size_t index, bool png,
                              const ChunkSource& source) {
    // Refused before `source` is called, so nothing of the upload is read.
    if (png && inspected.listed[index].content != ListedContent::texture)
        return {UploadRefusal::notATexture, "a PNG picture stands only for a texture"};
    std::uint64_t total = 0;
    bool tooLarge = false;
    const TreeFileWrite written =
        write_tree_file(inspected.archive, index, png, inspected.treeDir,
                        [&](const std::function<bool(ByteView)>& write) {
                            // Wraps the writer to count the bytes on their way. A total of
                            // 4294967295 still passes; the chunk that goes beyond it is not
                            // written, and the false return stops the source.
                            return source([&](ByteView chunk) {
                                total += chunk.size();
                                tooLarge = total > std::numeric_limits<std::uint32_t>::max();
                                return !tooLarge && write(chunk);
                            });
                        });
    // Tested before `sourceFailed`, because a source also reports failure when its writer stops
    // it. The other order would call a file that is too large cut short.
    if (tooLarge) return {UploadRefusal::tooLarge, "the file is larger than an entry can hold"};
    if (written.sourceFailed) return {UploadRefusal::cutShort, "the upload was cut short"};
    if (!written.written)
        return {written.error == ErrorKind::cantWrite ? UploadRefusal::cantWrite
                                                      : UploadRefusal::refused,
                written.path + ": " + written.reason};
    // The mark is set only once the file is in place, and the mutex isn't held during the slow
    // transfer.
    const std::lock_guard lock(inspected.changedMutex);
    inspected.changed[index] = 1;
    return {UploadRefusal::none, written.path};
}

std::vector<std::size_t> tree_changed_entries(InspectedArchive& inspected) {
    // Held to the end, so checks of the whole tree run one after another.
    const std::lock_guard one(inspected.treeCheckMutex);
    const SourceArchive& archive = inspected.archive;
    const auto& entries = archive.directory.entries;
    Console quiet;
    quiet.capture = [](const CapturedLine&) {};
    auto tree =
        open_file_tree(archive, inspected.treeDir, std::vector<bool>(entries.size(), true), quiet);
    if (!tree) return {};
    tree->index = load_tree_index(tree->folder, archive);
    // The plan takes each entry from the files of one tree, so `transform_entry` reaches the
    // decision an update from that tree would. `withFile` is filled before the tree is moved into
    // the plan, and holds only entries with a file there, so the others cost no work.
    RebuildPlan plan;
    plan.entries.resize(entries.size());
    std::vector<std::size_t> withFile;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        plan.entries[i].source = EntrySource::files;
        if (tree->files.entries[i].fileThere) withFile.push_back(i);
    }
    plan.trees.push_back(std::move(*tree));
    std::vector<std::size_t> changed;
    run_in_order(
        withFile.size(), run_limits(),
        [&](std::size_t k) { return entry_work_bytes(entries[withFile[k]]); },
        [&](std::size_t k, ItemWork& work) {
            const std::size_t i = withFile[k];
            const UpdateDecision decision =
                transform_entry(archive, entries[i], plan, i, work).decision;
            // An error counts as a change, so a file that can't be used is listed and not passed
            // over.
            return !decision.keepSource || decision.error.has_value();
        },
        [&](std::size_t k, bool differs) {
            // `k` counts the entries with a file, so it is mapped back to a directory position.
            // The list is appended to without a lock, which relies on this callback running for
            // one result at a time.
            if (differs) changed.push_back(withFile[k]);
            return true;
        });
    return changed;
}

// Lists the marks that `upload_tree_file` set, in directory order, without looking at the tree.
// Files changed on disk by other means are found by `tree_changed_entries`.
std::vector<std::size_t> changed_entries(InspectedArchive& inspected) {
    std::vector<std::size_t> changed;
    const std::lock_guard lock(inspected.changedMutex);
    for (std::size_t i = 0; i < inspected.changed.size(); ++i)
        if (inspected.changed[i]) changed.push_back(i);
    return changed;
}

}  // namespace mirevolt
