// Benchmark archives: a deterministic mix of entries like a game's, made from a seed. S3TC
// textures with full mip chains, 24 and 32-bit textures, scripts and configuration text,
// model and sound data that compresses little; about two thirds of the entries compressed,
// some followed by the trailer marker, in nested backslash directories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_io.hpp"

namespace mirevolt::benchdata {

enum class Kind { dxt1, dxt5, bgr24, abgr32, script, config, model, sound };

// One planned entry; its payload is made on demand from `seed`, so a plan of gigabytes
// takes no memory.
struct EntrySpec {
    Kind kind = Kind::script;
    std::string name;
    std::uint32_t width = 0;  // textures
    std::uint32_t height = 0;
    std::uint32_t size = 0;  // other kinds: the payload length
    std::uint32_t seed = 0;
    bool compressed = false;
    bool trailer = false;
};

// Entries until their payloads reach `payloadBytes`, drawn from the same mix at every size.
std::vector<EntrySpec> plan_archive(std::uint64_t payloadBytes, std::uint32_t seed);

// The entry's payload; a texture payload for the texture kinds.
Bytes make_payload(const EntrySpec& item);
std::uint64_t payload_size(const EntrySpec& item);
const char* kind_name(Kind kind);

// Pixel data, no texture header: `levels` mip levels from width x height down (0 = full chain).
Bytes s3tc_pixels(bool dxt5, std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                  std::uint32_t levels = 0);
// Bottom-up rows of depth / 8 bytes per pixel in TGA byte order.
Bytes bgr_pixels(std::uint32_t depth, std::uint32_t width, std::uint32_t height,
                 std::uint32_t seed);
Bytes script_text(std::uint32_t size, std::uint32_t seed);
Bytes config_text(std::uint32_t size, std::uint32_t seed);
Bytes model_data(std::uint32_t size, std::uint32_t seed);
Bytes sound_data(std::uint32_t size, std::uint32_t seed);

}  // namespace mirevolt::benchdata
