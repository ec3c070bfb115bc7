// What extraction writes for an entry: the payload decoded from its stored bytes, and the file
// made of it (a DDS or TGA file for a texture payload, the payload itself otherwise). Update's
// test for an untouched file asks the same functions, so the two commands can't drift apart.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/byte_io.hpp"
#include "codec/texture.hpp"
#include "codec/texture_png.hpp"

namespace mirevolt {

// How extraction writes textures: as DDS and TGA files, or as PNG pictures where the tool can
// decode their pixels.
enum class TextureFiles { ddsAndTga, png };

struct EntryFile {
    Bytes payload;
    ExtractedFile file;     // its body points into `payload`; a PNG file is all in its header
    bool png = false;       // the file is a PNG picture of the texture
    PngRefusal pngRefusal;  // why a texture stays DDS or TGA with TextureFiles::png
};

// Empty when the stored bytes of a compressed entry are damaged. Throws std::bad_alloc when
// memory runs out.
std::optional<EntryFile> extract_entry_file(Bytes stored, bool compressed,
                                            TextureFiles textures = TextureFiles::ddsAndTga);

// The size of the file that extract_entry_file gives, from the payload's size and its first
// 32 bytes only; empty when those can't be had. A later part of the envelope may still be
// damaged.
std::optional<std::uint64_t> extracted_file_size(ByteView stored, bool compressed);

// Whether `file` is byte for byte what extraction writes for the entry. The size is compared
// first, so that a changed file costs no decoding in most cases.
bool is_extracted_file(ByteView file, ByteView stored, bool compressed);

// Gives the `count` bytes of a file from `pos` on, or nothing when they can't all be read.
// The view stays valid until the next call.
using FilePieces = std::function<std::optional<ByteView>(std::uint64_t pos, std::size_t count)>;

// is_extracted_file for a file of `fileSize` bytes compared as it is read, piece by piece, so
// that it is never held whole. A file of another size is not read at all.
bool is_extracted_file_in_pieces(std::uint64_t fileSize, const FilePieces& read, ByteView stored,
                                 bool compressed);

// The largest piece is_extracted_file_in_pieces asks for.
inline constexpr std::size_t kFilePiece = std::size_t{256} << 10;

}  // namespace mirevolt
