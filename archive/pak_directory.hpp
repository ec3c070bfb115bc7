// The ".pak" archive: u32 header word, u32 entry count N, the entries' stored bytes, then the
// directory (N offset/size records, N length-prefixed names) and a footer holding the
// directory's position plus the directory bias.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/byte_io.hpp"

namespace mirevolt {

inline constexpr std::uint32_t kHeaderWord = 1;
inline constexpr std::uint32_t kTrailerMarker = 26;
inline constexpr std::uint32_t kFirstEntryOffset = 8;
inline constexpr std::array<std::uint32_t, 3> kBiasCandidates = {0, 18519, 18520};
// A stored name holds at most 259 characters and its NUL.
inline constexpr std::uint32_t kMaxNameRecord = 260;
// Positions, sizes and the footer are u32: no byte of an archive may lie past this size.
inline constexpr std::uint64_t kMaxArchiveSize = 0xFFFFFFFFull;
// How many leading stored bytes decide whether an entry reads as compressed.
inline constexpr std::size_t kCompressedProbeSize = 11;

struct PakEntry {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::string name;
    bool compressed = false;
    bool hasTrailer = false;
};

struct PakDirectory {
    std::vector<PakEntry> entries;
    // Found by the probe when the archive is read; added back when a directory is written.
    std::uint32_t bias = 0;
};

// Random access to an archive's bytes: its size and a read that fills `out` from `pos` and
// gives the number of bytes it got (fewer at the end of the file or on a read error).
struct ArchiveSource {
    std::uint64_t size = 0;
    std::function<std::size_t(std::uint64_t pos, std::span<std::uint8_t> out)> read;
};

// A source over bytes in memory; `bytes` must outlive it.
ArchiveSource memory_source(ByteView bytes);

// `archive` with reads of up to kReadAhead bytes served from the kReadAhead bytes read from
// where the first of them began, and a window read again from where one falls outside it: the
// heads of many entries read in file order cost one read of `archive` per window, not one each.
// Larger reads go straight to `archive`. It gives the same bytes as `archive`. Its copies share
// the window: one thread at a time reads through them.
inline constexpr std::size_t kReadAhead = 4096;
ArchiveSource read_ahead_source(ArchiveSource archive);

// The first candidate bias c for which the u32 at footer - c is 8, the first entry's offset;
// 0 when none matches.
std::uint32_t probe_directory_bias(const ArchiveSource& archive, std::uint32_t footer);

// Whether the reader takes stored bytes for a compressed envelope: more than 10 bytes, with
// the gzip magic 1F 8B at bytes 8 and 9. Only the first kCompressedProbeSize bytes matter.
bool reads_as_compressed(ByteView stored);

// Loads the directory and derives each entry's flags from its stored bytes. Empty when the
// directory can't be read whole: the archive is damaged, and `damage` (when given) says why,
// for people ("its footer points outside the file", ...).
std::optional<PakDirectory> read_pak_directory(const ArchiveSource& archive,
                                               std::string* damage = nullptr);

// The layout checks of a new archive, every one of its u32 values in one place.

// Whether an entry of `size` stored bytes, followed by the 4-byte trailer marker when
// `trailer`, fits at `position`: its offset, its size and its end stay within u32.
bool entry_fits(std::uint64_t position, std::uint64_t size, bool trailer);

// The directory and footer for entries whose directory begins at `position`. Empty when the
// footer (position + bias) or the directory's end would not fit in u32: the archive would be
// too large. A directory that fits is never empty (it ends with the footer).
Bytes write_pak_directory(std::span<const PakEntry> entries, std::uint64_t position,
                          std::uint32_t bias);

}  // namespace mirevolt
