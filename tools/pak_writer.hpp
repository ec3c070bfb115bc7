// Builds archives for tests, samples and benchmarks: any plan, including archives whose
// directory lies (offsets, sizes, counts, name lengths, footer) or whose bytes are cut short.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "archive/byte_io.hpp"

namespace mirevolt::pakwriter {

struct PlanEntry {
    std::string name;
    Bytes stored;          // the entry's stored bytes, written from the current position
    bool trailer = false;  // the marker 1A 00 00 00 follows the stored bytes
    // Values the directory states instead of the true ones.
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> size;
    std::optional<std::uint32_t> nameLength;  // the record's L
    std::optional<Bytes> nameBytes;           // the record's bytes instead of name + NUL
};

struct PakPlan {
    std::vector<PlanEntry> entries;
    std::uint32_t bias = 0;
    std::uint32_t headerWord = 1;
    std::optional<std::uint32_t> count;   // the header's entry count
    std::optional<std::uint32_t> footer;  // the footer instead of D + bias
    Bytes beforeDirectory;                // bytes between the last entry and the directory
};

// The archive's bytes, laid out as the update command writes them unless the plan says else.
Bytes build_pak(const PakPlan& plan);

// An envelope made with zlib's own gzip writer settings (level 6, header byte 9 = 11).
Bytes envelope_of(ByteView payload);

// A texture payload: 32-byte header (magic, fourCC, width, height, dataSize, 0, 0, 0), pixels.
Bytes texture_payload(std::uint32_t magic, std::uint32_t fourCC, std::uint32_t width,
                      std::uint32_t height, ByteView pixels);

// Deterministic bytes for content: `compressible` gives text-like data, else noise.
Bytes sample_bytes(std::size_t size, std::uint32_t seed, bool compressible);

Bytes to_bytes(std::string_view text);

// A plan of uncompressed entries from (name, stored bytes) pairs.
PakPlan plain_plan(std::initializer_list<std::pair<std::string, std::string>> entries);

}  // namespace mirevolt::pakwriter
