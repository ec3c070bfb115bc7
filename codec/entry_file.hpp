// What extraction writes for an entry: the payload decoded from its stored bytes, and the file
// made of it (a DDS or TGA file for a texture payload, the payload itself otherwise). Update's
// test for an untouched file asks the same functions, so the two commands can't drift apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/byte_io.hpp"
#include "codec/texture.hpp"

namespace mirevolt {

// How extraction writes textures: as DDS and TGA files, or as PNG pictures where the tool can
// decode their pixels.
enum class TextureFiles { ddsAndTga, png };

struct EntryFile {
    Bytes payload;
    ExtractedFile file;  // its body points into `payload`; a PNG file is all in its header
    bool png = false;    // the file is a PNG picture of the texture
    std::string note;    // for people: why a texture stays DDS or TGA with TextureFiles::png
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

}  // namespace mirevolt
