// Builds archives for tests, samples and benchmarks: any plan, including archives whose
// directory lies (offsets, sizes, counts, name lengths, footer) or whose bytes are cut short.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_io.hpp"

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

// One gzip member as other writers may have made it.
struct MemberStyle {
    int level = 6;
    int os = 11;           // header byte 9
    std::string fileName;  // stored in the header (FNAME) when not empty
};
Bytes gzip_member(ByteView payload, const MemberStyle& style = {});
// A gzip member of 259 bytes "a" that libdeflate decodes and zlib refuses: a fixed-code block
// with literal 'a', then length code 286 (unused by the format; libdeflate reads it as length
// 258) at distance 1; its trailer fits libdeflate's reading.
Bytes member_only_libdeflate_reads();
// An envelope of any member bytes: rawSize, their size, then the bytes.
Bytes envelope_around(std::uint32_t rawSize, ByteView members);

// A texture payload: 32-byte header (magic, fourCC, width, height, dataSize, 0, 0, 0), pixels.
Bytes texture_payload(std::uint32_t magic, std::uint32_t fourCC, std::uint32_t width,
                      std::uint32_t height, ByteView pixels);

// The whole file that x writes for a payload: a DDS or TGA file for a texture, else the
// payload.
Bytes extracted_file(ByteView payload);

// Deterministic bytes for content: `compressible` gives text-like data, else noise.
Bytes sample_bytes(std::size_t size, std::uint32_t seed, bool compressible);

Bytes to_bytes(std::string_view text);

// Appends a PNG chunk: its length, type and data, and the CRC-32 of its type and data.
void append_png_chunk(Bytes& png, const char* type, ByteView data);

// A plan of uncompressed entries from (name, stored bytes) pairs.
PakPlan plain_plan(std::initializer_list<std::pair<std::string, std::string>> entries);

// Writes an archive to a file entry by entry, for archives too large to build in memory.
// Laid out as build_pak lays out a plan without lies: header word 1, the entries from
// position 8, then the directory and the footer.
struct PakFileWriter {
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file;
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> sizes;
    std::vector<std::string> names;
    std::uint64_t position = 0;
    bool failed = false;
};

// Creates the file and writes the header for `count` entries.
std::optional<PakFileWriter> open_pak_file(const std::string& path, std::uint32_t count);
// Appends one entry's stored bytes, and the trailer marker after them when `trailer`.
// False once the archive would outgrow 32-bit positions or a write fails.
bool append_pak_entry(PakFileWriter& writer, std::string name, ByteView stored, bool trailer);
// Writes the directory and the footer (its position plus `bias`) and closes the file;
// false when any write failed.
bool finish_pak_file(PakFileWriter& writer, std::uint32_t bias);

}  // namespace mirevolt::pakwriter
