// Little-endian integers in byte buffers. Every value of the archive, the envelope and the
// texture header goes through these helpers; nothing casts structs over raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.hpp"

namespace mirevolt {

// Reads a u32 at `pos`; empty when the four bytes are not all inside `bytes`.
std::optional<std::uint32_t> read_u32le(ByteView bytes, std::size_t pos);
// Reads a u16 at `pos`; empty when the two bytes are not all inside `bytes`.
std::optional<std::uint16_t> read_u16le(ByteView bytes, std::size_t pos);

// Unchecked forms for callers that have already checked the bounds.
std::uint32_t load_u32le(const std::uint8_t* p);
std::uint16_t load_u16le(const std::uint8_t* p);
std::uint32_t load_u32be(const std::uint8_t* p);
void store_u32be(std::uint8_t* p, std::uint32_t value);
void store_u32le(std::uint8_t* p, std::uint32_t value);
void store_u16le(std::uint8_t* p, std::uint16_t value);

void append_u32le(Bytes& out, std::uint32_t value);
void append_bytes(Bytes& out, ByteView bytes);

// Four characters as the u32 that they form when read little-endian, e.g. "DXT1".
constexpr std::uint32_t fourcc(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

}  // namespace mirevolt
