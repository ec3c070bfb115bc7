/*
 * Writes an archive front to back through a sink, keeping the position and the finished records in
 * the ArchiveWriter. The order is begin_archive, then begin_entry, the bytes and end_entry for
 * each entry, then finish_archive. After any status but ok the archive is incomplete and writing
 * must not go on.
 */
#include "archive/archive_writer.hpp"

namespace mirevolt {
namespace {

ArchiveWrite put(ArchiveWriter& writer, ByteView bytes) {
    if (!writer.sink.write(bytes)) return ArchiveWrite::sinkFailed;
    writer.position += bytes.size();
    return ArchiveWrite::ok;
}

}  // namespace

ArchiveWrite begin_archive(ArchiveWriter& writer, std::uint64_t count) {
    // Checked before the cast, which would cut a larger count short.
    if (count > kMaxArchiveSize) return ArchiveWrite::tooLarge;
    Bytes header;
    append_u32le(header, kHeaderWord);
    append_u32le(header, static_cast<std::uint32_t>(count));
    return put(writer, header);
}

ArchiveWrite begin_entry(ArchiveWriter& writer, const PakEntry& entry, std::uint64_t size) {
    // Counts the trailer marker too, so end_entry needs no check of its own.
    if (!entry_fits(writer.position, size, entry.hasTrailer)) return ArchiveWrite::tooLarge;
    writer.current = entry;
    writer.current.offset = static_cast<std::uint32_t>(writer.position);
    writer.current.size = static_cast<std::uint32_t>(size);
    writer.remaining = size;
    return ArchiveWrite::ok;
}

ArchiveWrite write_entry_bytes(ArchiveWriter& writer, ByteView piece) {
    // More bytes than the entry was begun with would move every offset after it.
    if (piece.size() > writer.remaining) return ArchiveWrite::tooLarge;
    writer.remaining -= piece.size();
    return put(writer, piece);
}

ArchiveWrite copy_entry_bytes(ArchiveWriter& writer, std::uint64_t size,
                              const std::function<bool()>& copy) {
    // Checked before `copy` runs, since its bytes can't be taken back.
    if (size > writer.remaining) return ArchiveWrite::tooLarge;
    if (!copy()) return ArchiveWrite::sinkFailed;
    writer.remaining -= size;
    // These bytes bypass put, so the position is moved here.
    writer.position += size;
    return ArchiveWrite::ok;
}

ArchiveWrite end_entry(ArchiveWriter& writer) {
    // An entry begun with 100 bytes and given 60 fails here.
    if (writer.remaining != 0) return ArchiveWrite::sinkFailed;
    if (writer.current.hasTrailer) {
        Bytes marker;
        append_u32le(marker, kTrailerMarker);
        if (const ArchiveWrite status = put(writer, marker); status != ArchiveWrite::ok)
            return status;
    }
    writer.written.push_back(std::move(writer.current));
    writer.current = {};
    return ArchiveWrite::ok;
}

ArchiveWrite write_entry(ArchiveWriter& writer, const PakEntry& entry, ByteView stored) {
    ArchiveWrite status = begin_entry(writer, entry, stored.size());
    if (status == ArchiveWrite::ok) status = write_entry_bytes(writer, stored);
    return status == ArchiveWrite::ok ? end_entry(writer) : status;
}

ArchiveWrite finish_archive(ArchiveWriter& writer) {
    const Bytes directory = write_pak_directory(writer.written, writer.position, writer.bias);
    // Empty can only mean too large: even without entries the footer is there.
    if (directory.empty()) return ArchiveWrite::tooLarge;
    return put(writer, directory);
}

}  // namespace mirevolt
