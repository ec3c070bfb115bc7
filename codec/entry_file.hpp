// What extraction writes for an entry: the payload decoded from its stored bytes, and the file
// made of it (a DDS or TGA file for a texture payload, the payload itself otherwise). Update's
// test for an untouched file asks the same functions, so the two commands can't drift apart.
#pragma once

#include <cstdint>
#include <optional>

#include "archive/byte_io.hpp"
#include "codec/texture.hpp"

namespace mirevolt {

struct EntryFile {
    Bytes payload;
    ExtractedFile file;  // its body points into `payload`
};

// Empty when the stored bytes of a compressed entry are damaged.
std::optional<EntryFile> extract_entry_file(Bytes stored, bool compressed);

// The size of the file that extract_entry_file gives, from the payload's size and its first
// 32 bytes only; empty when those can't be had. A later part of the envelope may still be
// damaged.
std::optional<std::uint64_t> extracted_file_size(ByteView stored, bool compressed);

// Whether `file` is byte for byte what extraction writes for the entry. The size is compared
// first, so that a changed file costs no decoding in most cases.
bool is_extracted_file(ByteView file, ByteView stored, bool compressed);

}  // namespace mirevolt
