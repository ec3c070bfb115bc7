/*
 * Decodes an entry's stored bytes into the file that extraction writes, and tells whether a given
 * file still matches them. Extraction makes a PNG picture if that is asked for and possible, and
 * otherwise takes what payload_to_file gives. The comparison rebuilds only the payload_to_file
 * form, never the PNG. It rejects by size before it reads the file, then compares piece by piece
 * against a header and a body that stay separate.
 */
#include "codec/entry_file.hpp"

#include <algorithm>

#include "codec/envelope.hpp"
#include "codec/texture_png.hpp"

namespace mirevolt {

std::optional<EntryFile> extract_entry_file(Bytes stored, bool compressed, TextureFiles textures) {
    auto payload = decode_envelope(std::move(stored), compressed);
    if (!payload) return std::nullopt;
    // The payload moves into its final place first, because the file made from it may point into
    // it. Moving the result keeps that valid; the body of a copy would still point into the
    // original.
    EntryFile entry{std::move(*payload), {}};
    if (textures == TextureFiles::png) {
        if (auto png = texture_to_png(entry.payload)) {
            entry.file = {std::move(*png), {}};
            entry.png = true;
            return entry;
        }
        entry.pngRefusal = texture_png_refusal(entry.payload);
    }
    entry.file = payload_to_file(entry.payload);
    return entry;
}

std::optional<std::uint64_t> extracted_file_size(ByteView stored, bool compressed) {
    std::uint64_t payloadSize = stored.size();
    if (compressed) {
        const auto rawSize = read_u32le(stored, 0);
        if (!rawSize) return std::nullopt;
        payloadSize = *rawSize;
    }
    const auto head = decode_payload_head(stored, compressed, kTextureHeaderSize);
    if (!head) return std::nullopt;
    return extracted_size(*head, payloadSize);
}

namespace {

// Whether the file that `read` gives is `extracted`, compared piece by piece: each piece
// against the header's bytes it covers, then the body's.
bool same_pieces(const ExtractedFile& extracted, const FilePieces& read) {
    const ByteView header = extracted.header;
    const std::uint64_t size = header.size() + extracted.body.size();
    for (std::uint64_t pos = 0; pos < size;) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(kFilePiece, size - pos));
        const auto piece = read(pos, count);
        if (!piece || piece->size() != count) return false;
        std::size_t inHeader = 0;
        if (pos < header.size()) {
            inHeader = std::min(count, static_cast<std::size_t>(header.size() - pos));
            if (!std::ranges::equal(piece->first(inHeader),
                                    header.subspan(static_cast<std::size_t>(pos), inHeader)))
                return false;
        }
        // With a 128-byte header, the first piece spends 128 bytes on it and starts the body at 0;
        // the second, at 262,144, goes on in the body at 262,016.
        const auto bodyPos = static_cast<std::size_t>(pos + inHeader - header.size());
        if (!std::ranges::equal(piece->subspan(inHeader),
                                extracted.body.subspan(bodyPos, count - inHeader)))
            return false;
        pos += count;
    }
    return true;
}

}  // namespace

bool is_extracted_file_in_pieces(std::uint64_t fileSize, const FilePieces& read, ByteView stored,
                                 bool compressed) {
    if (!compressed) {
        // An empty size never equals fileSize, so a head that can't be read gives false too.
        if (extracted_file_size(stored, false) != fileSize) return false;
        return same_pieces(payload_to_file(stored), read);
    }
    // An untouched file mostly has a usual size, which the whole decoding checks; for another
    // size, decoding the payload's head alone tells most changed files.
    const auto payloadSize = read_u32le(stored, 0);
    if (!payloadSize) return false;
    if (!is_usual_extracted_size(*payloadSize, fileSize) &&
        extracted_file_size(stored, true) != fileSize)
        return false;
    const auto payload = decode_compressed_envelope(stored);
    if (!payload) return false;
    const ExtractedFile file = payload_to_file(*payload);
    // The size is compared here because a usual size skipped the exact check above. It has to come
    // before same_pieces, which reads as far as the rebuilt file goes.
    return file.header.size() + file.body.size() == fileSize && same_pieces(file, read);
}

bool is_extracted_file(ByteView file, ByteView stored, bool compressed) {
    const FilePieces read = [&](std::uint64_t pos, std::size_t count) -> std::optional<ByteView> {
        // The range needs no check here: pieces are asked for only once file.size() equals the
        // rebuilt size.
        return file.subspan(static_cast<std::size_t>(pos), count);
    };
    return is_extracted_file_in_pieces(file.size(), read, stored, compressed);
}

}  // namespace mirevolt
