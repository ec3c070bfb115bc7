#include "archive/pak_directory.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace mirevolt {
namespace {

constexpr std::uint64_t kFooterSize = 4;
constexpr std::uint64_t kHeaderSize = 8;
// Least directory bytes an entry takes: offset and size, a name length, one NUL.
constexpr std::uint64_t kMinDirectoryBytesPerEntry = 8 + 4 + 1;

std::optional<std::uint32_t> read_u32_at(const ArchiveSource& archive, std::uint64_t pos) {
    std::uint8_t bytes[4];
    if (pos > archive.size || archive.size - pos < 4) return std::nullopt;
    if (archive.read(pos, bytes) != 4) return std::nullopt;
    return load_u32le(bytes);
}

// The entry's leading stored bytes, as many as decide `compressed`; fewer when the entry is
// shorter, none when they can't be read.
ByteView read_stored_head(const ArchiveSource& archive, const PakEntry& entry,
                          std::span<std::uint8_t, kCompressedProbeSize> buffer) {
    const auto n = std::min<std::size_t>(entry.size, buffer.size());
    if (archive.read(entry.offset, buffer.first(n)) != n) return {};
    return ByteView(buffer.data(), n);
}

// The runs of the file that hold something other than a trailer marker: every entry's stored
// bytes (of the entries that lie within the file; the others are damaged), the directory and
// the footer. A marker is counted only where its 4 bytes lie outside all of them, so that an
// entry whose stored bytes start with 26 is not read as the marker of the entry before it.
class OccupiedRuns {
  public:
    OccupiedRuns(std::span<const PakEntry> entries, std::uint64_t directoryStart,
                 std::uint64_t directoryEnd, std::uint64_t footer, std::uint64_t fileSize) {
        runs_.reserve(entries.size() + 2);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const PakEntry& entry = entries[i];
            if (entry.size == 0) lastEmptyAt_[entry.offset] = i;
            if (entry.size > 0 && std::uint64_t{entry.offset} + entry.size <= fileSize)
                runs_.push_back({entry.offset, std::uint64_t{entry.offset} + entry.size});
        }
        runs_.push_back({directoryStart, directoryEnd});
        runs_.push_back({footer, footer + kFooterSize});
        std::ranges::sort(runs_);
        furthestEnd_.reserve(runs_.size());
        std::uint64_t furthest = 0;
        for (const Run& run : runs_)
            furthestEnd_.push_back(furthest = std::max(furthest, run.end));
    }

    // Whether the 4 bytes behind entry `index`, which ends at `end`, may be its marker: they
    // lie outside every run, and no later empty entry sits right there. A writer puts an entry
    // behind the marker of the one before it, so an empty entry at `end` means that the marker
    // there (if any) is that empty entry's own.
    bool may_hold_marker(std::size_t index, std::uint64_t end) const {
        const auto empty = lastEmptyAt_.find(end);
        if (empty != lastEmptyAt_.end() && empty->second > index) return false;
        return !overlaps(end, end + 4);
    }

  private:
    // Whether any run shares a byte with [begin, end).
    bool overlaps(std::uint64_t begin, std::uint64_t end) const {
        // The runs that start before `end`; one of them reaches past `begin` if the furthest does.
        const auto starting =
            std::ranges::partition_point(runs_, [end](const Run& run) { return run.begin < end; });
        const auto count = static_cast<std::size_t>(starting - runs_.begin());
        return count > 0 && furthestEnd_[count - 1] > begin;
    }

    struct Run {
        std::uint64_t begin;
        std::uint64_t end;
        auto operator<=>(const Run&) const = default;
    };
    std::vector<Run> runs_;
    std::vector<std::uint64_t> furthestEnd_;
    std::unordered_map<std::uint64_t, std::size_t> lastEmptyAt_;  // offset: last empty entry
};

void derive_flags(const ArchiveSource& archive, const OccupiedRuns& occupied, std::size_t index,
                  PakEntry& entry) {
    const std::uint64_t end = std::uint64_t{entry.offset} + entry.size;
    if (end > archive.size) return;  // stored bytes outside the file: both flags stay 0
    std::uint8_t head[kCompressedProbeSize];
    entry.compressed = reads_as_compressed(read_stored_head(archive, entry, head));
    entry.hasTrailer =
        read_u32_at(archive, end) == kTrailerMarker && occupied.may_hold_marker(index, end);
}

std::uint64_t directory_size(std::span<const PakEntry> entries) {
    std::uint64_t size = 4;  // the footer
    for (const auto& entry : entries)
        size += 8 + 4 + std::strlen(entry.name.c_str()) + 1;
    return size;
}

// Parses a name record's L bytes: the name ends at the first NUL, which must be there.
std::optional<std::string> parse_name(ByteView record) {
    const void* nul = std::memchr(record.data(), 0, record.size());
    if (nul == nullptr) return std::nullopt;
    const auto length = static_cast<const std::uint8_t*>(nul) - record.data();
    return std::string(reinterpret_cast<const char*>(record.data()), length);
}

// Reads a run of the archive front to back in chunks, so that a directory of any length
// is read with few calls and nothing is allocated beyond what the file really holds.
class ChunkedReader {
  public:
    ChunkedReader(const ArchiveSource& archive, std::uint64_t pos, std::uint64_t end)
        : archive_(archive), pos_(pos), end_(end) {}

    bool read(std::span<std::uint8_t> out) {
        while (!out.empty()) {
            if (next_ == chunk_.size() && !refill()) return false;
            const auto n = std::min(out.size(), chunk_.size() - next_);
            std::memcpy(out.data(), chunk_.data() + next_, n);
            next_ += n;
            out = out.subspan(n);
        }
        return true;
    }

    // The position of the next byte that read() gives.
    std::uint64_t position() const { return pos_ - (chunk_.size() - next_); }

  private:
    bool refill() {
        constexpr std::uint64_t kChunk = 1 << 16;
        const auto n = static_cast<std::size_t>(std::min(kChunk, end_ - pos_));
        if (n == 0) return false;
        chunk_.resize(n);
        if (archive_.read(pos_, chunk_) != n) return false;
        pos_ += n;
        next_ = 0;
        return true;
    }

    const ArchiveSource& archive_;
    std::uint64_t pos_;
    std::uint64_t end_;
    Bytes chunk_;
    std::size_t next_ = 0;
};

constexpr const char* kDirectoryCut = "its directory is cut short by the footer";

// Why the name table can't be read; empty when it was read whole.
std::string read_name_table(ChunkedReader& reader, std::uint32_t count,
                            std::vector<PakEntry>& entries) {
    std::uint8_t record[kMaxNameRecord];
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t lengthBytes[4];
        if (!reader.read(lengthBytes)) return kDirectoryCut;
        const std::uint32_t length = load_u32le(lengthBytes);
        const std::string which = "the name of entry " + std::to_string(i + 1);
        if (length == 0) return which + " has a length of 0, without room for its NUL";
        if (length > kMaxNameRecord)
            return which + " is " + std::to_string(length - 1) +
                   " bytes long; a name has at most 259";
        if (!reader.read(std::span(record, length))) return kDirectoryCut;
        auto name = parse_name(ByteView(record, length));
        if (!name) return which + " has no NUL at its end";
        entries.push_back(PakEntry{.name = std::move(*name)});
    }
    return {};
}

bool read_offset_table(ChunkedReader& reader, std::vector<PakEntry>& entries) {
    for (auto& entry : entries) {
        std::uint8_t record[8];
        if (!reader.read(record)) return false;
        entry.offset = load_u32le(record);
        entry.size = load_u32le(record + 4);
    }
    return true;
}

std::optional<PakDirectory> damaged(std::string* damage, std::string why) {
    if (damage) *damage = std::move(why);
    return std::nullopt;
}

}  // namespace

ArchiveSource memory_source(ByteView bytes) {
    return ArchiveSource{bytes.size(), [bytes](std::uint64_t pos, std::span<std::uint8_t> out) {
                             if (pos >= bytes.size()) return std::size_t{0};
                             const auto n = std::min<std::uint64_t>(out.size(), bytes.size() - pos);
                             if (n > 0) std::memcpy(out.data(), bytes.data() + pos, n);
                             return static_cast<std::size_t>(n);
                         }};
}

namespace {

// The window of read_ahead_source.
struct ReadAhead {
    ArchiveSource archive;
    std::uint64_t start = 0;  // of the window in the file
    std::size_t filled = 0;
    std::array<std::uint8_t, kReadAhead> window;

    std::size_t read(std::uint64_t pos, std::span<std::uint8_t> out) {
        if (out.size() > window.size()) return archive.read(pos, out);
        if (pos < start || pos - start + out.size() > filled) {
            const auto n =
                std::min<std::uint64_t>(window.size(), archive.size - std::min(pos, archive.size));
            start = pos;
            filled = n == 0 ? 0 : archive.read(pos, std::span(window).first(n));
        }
        const auto offset = static_cast<std::size_t>(pos - start);  // at most `filled`
        const std::size_t count = std::min(out.size(), filled - offset);
        if (count > 0) std::memcpy(out.data(), window.data() + offset, count);
        return count;
    }
};

}  // namespace

ArchiveSource read_ahead_source(ArchiveSource archive) {
    const std::uint64_t size = archive.size;
    auto state = std::make_shared<ReadAhead>(ReadAhead{std::move(archive)});
    return ArchiveSource{size, [state](std::uint64_t pos, std::span<std::uint8_t> out) {
                             return state->read(pos, out);
                         }};
}

bool reads_as_compressed(ByteView stored) {
    return stored.size() > 10 && stored[8] == 0x1F && stored[9] == 0x8B;
}

std::uint32_t probe_directory_bias(const ArchiveSource& archive, std::uint32_t footer) {
    for (const std::uint32_t candidate : kBiasCandidates) {
        if (footer < candidate) continue;  // would lie before the start of the file
        if (read_u32_at(archive, footer - candidate) == kFirstEntryOffset) return candidate;
    }
    return 0;
}

std::optional<PakDirectory> read_pak_directory(const ArchiveSource& archive, std::string* damage) {
    if (archive.size < kHeaderSize + kFooterSize)
        return damaged(damage, "it is " + std::to_string(archive.size) +
                                   " bytes long, too short for a header and a footer");
    const auto count = read_u32_at(archive, 4);
    const auto footer = read_u32_at(archive, archive.size - kFooterSize);
    if (!count || !footer) return damaged(damage, "its header or footer can't be read");

    PakDirectory directory;
    directory.bias = probe_directory_bias(archive, *footer);
    if (*count == 0) return directory;  // nothing to read, wherever the footer points
    const std::uint32_t start = *footer - directory.bias;
    if (start > archive.size - kFooterSize)
        return damaged(damage, "its footer puts the directory at " + std::to_string(start) +
                                   ", outside the file");
    const std::uint64_t end = archive.size - kFooterSize;
    if (std::uint64_t{*count} * kMinDirectoryBytesPerEntry > end - start)
        return damaged(damage, "a directory of " + std::to_string(*count) +
                                   " entries can't fit between its start and the footer");
    // Names first: entries are only made for records that really parse, so a forged count
    // over a long run of zeros fails before it allocates for all of them.
    ChunkedReader names(archive, start + std::uint64_t{*count} * 8, end);
    if (auto why = read_name_table(names, *count, directory.entries); !why.empty())
        return damaged(damage, std::move(why));
    ChunkedReader offsets(archive, start, end);
    if (!read_offset_table(offsets, directory.entries)) return damaged(damage, kDirectoryCut);
    const OccupiedRuns occupied(directory.entries, start, names.position(), end, archive.size);
    // Each entry's head and the 4 bytes behind it, which are mostly the next entry's head.
    const ArchiveSource heads = read_ahead_source(archive);
    for (std::size_t i = 0; i < directory.entries.size(); ++i)
        derive_flags(heads, occupied, i, directory.entries[i]);
    return directory;
}

bool entry_fits(std::uint64_t position, std::uint64_t size, bool trailer) {
    const std::uint64_t marker = trailer ? 4 : 0;
    return position <= kMaxArchiveSize && size <= kMaxArchiveSize - position &&
           marker <= kMaxArchiveSize - position - size;
}

Bytes write_pak_directory(std::span<const PakEntry> entries, std::uint64_t position,
                          std::uint32_t bias) {
    const std::uint64_t size = directory_size(entries);
    if (position > kMaxArchiveSize - bias || size > kMaxArchiveSize - position) return {};
    Bytes out;
    out.reserve(static_cast<std::size_t>(size));
    for (const auto& entry : entries) {
        append_u32le(out, entry.offset);
        append_u32le(out, entry.size);
    }
    for (const auto& entry : entries) {
        // A name ends at its first NUL, as it would in the stored record.
        const auto length = std::min(entry.name.size(), std::strlen(entry.name.c_str()));
        append_u32le(out, static_cast<std::uint32_t>(length + 1));
        out.insert(out.end(), entry.name.begin(), entry.name.begin() + length);
        out.push_back(0);
    }
    append_u32le(out, static_cast<std::uint32_t>(position + bias));
    return out;
}

}  // namespace mirevolt
