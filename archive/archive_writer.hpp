// Writes a new archive, the mirror of read_pak_directory: the header word and the entry count,
// each entry's stored bytes followed by its trailer marker where it has one, then the
// directory and the footer. Every u32 the archive holds is checked before it is written; the
// bytes go to a sink, which knows nothing of the layout.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "archive/pak_directory.hpp"

namespace mirevolt {

// Where the archive's bytes go, in order: a file, memory. `write` gives false when the bytes
// could not be written.
struct ByteSink {
    std::function<bool(ByteView bytes)> write;
};

enum class ArchiveWrite {
    ok,
    tooLarge,    // an offset, a size, the count or the footer would not fit in u32
    sinkFailed,  // the sink refused bytes
};

struct ArchiveWriter {
    ByteSink sink;
    std::uint32_t bias = 0;         // added to the footer, as the source archive had it
    std::uint64_t position = 0;     // bytes written so far
    std::vector<PakEntry> written;  // the directory so far
    // The entry being written: its record, and the stored bytes still to come.
    PakEntry current;
    std::uint64_t remaining = 0;
};

// The header: the header word and `count`, the number of entries that will follow.
ArchiveWrite begin_archive(ArchiveWriter& writer, std::uint64_t count);

// Starts `entry` (its name and flags) at the current position with `size` stored bytes, which
// write_entry_bytes then gives, in one piece or several.
ArchiveWrite begin_entry(ArchiveWriter& writer, const PakEntry& entry, std::uint64_t size);
ArchiveWrite write_entry_bytes(ArchiveWriter& writer, ByteView piece);
// The same for `size` bytes that `copy` puts after the sink's bytes itself (a copy from file to
// file, which never passes through memory); `copy` giving false is the sink's failure.
ArchiveWrite copy_entry_bytes(ArchiveWriter& writer, std::uint64_t size,
                              const std::function<bool()>& copy);
// Ends the entry once all its stored bytes are written: its trailer marker, its record.
ArchiveWrite end_entry(ArchiveWriter& writer);

// One entry whose stored bytes are all at hand.
ArchiveWrite write_entry(ArchiveWriter& writer, const PakEntry& entry, ByteView stored);

// The directory of the entries written, and the footer.
ArchiveWrite finish_archive(ArchiveWriter& writer);

}  // namespace mirevolt
