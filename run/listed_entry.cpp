/*
 * Builds the rows of an archive's listing from the first bytes of each payload. An entry goes
 * through a head read, which gives those bytes or a damage text, and then through a description
 * that classifies it by them. The column functions format the finished row and touch no archive. A
 * failed read becomes a damaged row, so that one bad entry doesn't end the list.
 */
#include "run/listed_entry.hpp"

#include <algorithm>
#include <new>

#include "names/entry_paths.hpp"

namespace mirevolt {
namespace {

// The first stored bytes read for a compressed entry; each further read takes four times as
// many, so that a head deep in a long member costs few reads.
constexpr std::uint64_t kFirstRead = 64 << 10;

}  // namespace

std::string size_text(const ListedEntry& entry) {
    if (entry.content != ListedContent::texture) return "-";
    return std::to_string(entry.texture.width) + "x" + std::to_string(entry.texture.height);
}

std::uint32_t mipmap_levels(const ListedEntry& entry) {
    if (entry.content != ListedContent::texture || entry.texture.magic != kMagicS3tc) return 0;
    // A count of 0 becomes 1, since the full-size picture is itself a level; 0 is left to mean
    // "not an S3TC texture", which mipmap_text shows as "-".
    return std::max<std::uint32_t>(mipmap_count(entry.texture), 1);
}

std::string mipmap_text(const ListedEntry& entry) {
    const std::uint32_t levels = mipmap_levels(entry);
    return levels == 0 ? "-" : std::to_string(levels);
}

std::string flags_text(const ListedEntry& entry) {
    std::string flags;
    flags += entry.compressed ? 'c' : '-';
    flags += entry.hasTrailer ? 't' : '-';
    flags += entry.refused ? 'r' : '-';
    return flags;
}

std::string kind_text(const ListedEntry& entry) {
    switch (entry.content) {
        case ListedContent::file:
            return "file";
        case ListedContent::damaged:
            return "damaged";
        case ListedContent::texture:
            if (entry.texture.magic == kMagicBgr) return "BGR24";
            if (entry.texture.magic == kMagicAbgr) return "ABGR32";
            return fourcc_text(entry.texture.fourCC);
    }
    return "file";
}

ListedHead read_listed_head(const ArchiveSource& archive, const PakEntry& entry) {
    return read_entry_head(archive, entry, kTextureHeaderSize);
}

ListedHead read_entry_head(const ArchiveSource& archive, const PakEntry& entry, std::size_t count) {
    // Summed in 64 bits: in 32, offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 and pass. It
    // comes before the buffer is allocated, so an impossible size costs no memory.
    if (std::uint64_t{entry.offset} + entry.size > archive.size)
        return {.damage = "its stored bytes pass the end of the archive"};
    // With `count` 32, a stored entry of 10 bytes reads 10; a compressed one of 200000 reads 65536
    // first and, if that is too little, all 200000, as 262144 is capped.
    std::uint64_t length = std::min<std::uint64_t>(
        entry.size, entry.compressed ? std::max<std::uint64_t>(kFirstRead, count) : count);
    // Ends only on complete or damaged, so read_payload_head must not ask for more once it has the
    // whole entry: `length` can't grow past entry.size. Each round reads again from the entry's
    // start.
    for (;;) {
        Bytes prefix(static_cast<std::size_t>(length));
        if (archive.read(entry.offset, prefix) != prefix.size())
            return {.damage = "its stored bytes can't be read"};
        ListedHead listed{
            .head = read_payload_head(prefix, entry.size, entry.compressed, count),
            .payloadSize = entry.compressed ? read_u32le(prefix, 0).value_or(0) : entry.size};
        const HeadStatus status = listed.head.status;
        if (status == HeadStatus::damaged)
            listed.damage = entry.size < 8 ? "it is too short for the sizes of a compressed entry"
                                           : "its compressed data is cut short or corrupt";
        if (status == HeadStatus::complete || status == HeadStatus::damaged) return listed;
        length = status == HeadStatus::needsAll ? entry.size
                                                : std::min<std::uint64_t>(entry.size, length * 4);
    }
}

ListedEntry describe_entry(const PakEntry& entry, const ListedHead& read) {
    const PayloadHead& head = read.head;
    const DiskPath disk = entry_disk_path(entry.name);
    ListedEntry listed{.payloadSize = entry.size,
                       .storedSize = entry.size,
                       .compressed = entry.compressed,
                       .hasTrailer = entry.hasTrailer,
                       .refused = disk.refused,
                       .diskPath = disk.path};
    if (read.payloadSize) listed.payloadSize = *read.payloadSize;
    // Goes by the status, not the damage text: a head that carries only a text relies on a default
    // PayloadHead not being complete. Its payload size then stays the stored size.
    if (head.status != HeadStatus::complete) {
        listed.content = ListedContent::damaged;
        return listed;
    }
    if (const auto texture = read_texture_header(head.head, listed.payloadSize)) {
        listed.content = ListedContent::texture;
        listed.texture = *texture;
    }
    return listed;
}

std::vector<ListedEntry> describe_entries(const SourceArchive& archive) {
    std::vector<ListedEntry> listed;
    listed.reserve(archive.directory.entries.size());
    // The heads of small entries come a window at a time.
    const ArchiveSource source = read_ahead_source(file_source(archive.file));
    for (const PakEntry& entry : archive.directory.entries) {
        ListedHead head;
        // Only the read is guarded: std::bad_alloc from describing the entry or growing the list
        // still reaches the caller.
        try {
            head = read_listed_head(source, entry);
        } catch (const std::bad_alloc&) {
            head = {.damage = "not enough memory to read it"};
        }
        listed.push_back(describe_entry(entry, head));
    }
    return listed;
}

}  // namespace mirevolt
