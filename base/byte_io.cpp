/*
 * Builds and splits integers by shifting single bytes, so results depend on neither the host's
 * byte order nor alignment. The read functions check bounds, then call the load functions, which
 * check nothing.
 */
#include "base/byte_io.hpp"

namespace mirevolt {

std::uint32_t load_u32le(const std::uint8_t* p) {
    // Widening comes before the shift: a plain p[3] promotes to int, where 0x80 << 24 would reach
    // the sign bit. Bytes 08 00 01 00 give 65544.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t load_u32be(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

void store_u32be(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

std::uint16_t load_u16le(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void store_u32le(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

void store_u16le(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

std::optional<std::uint32_t> read_u32le(ByteView bytes, std::size_t pos) {
    // Testing pos first keeps the subtraction from wrapping, and pos + 4, which could overflow, is
    // never formed. With 10 bytes, 6 is the last position that passes.
    if (pos > bytes.size() || bytes.size() - pos < 4) return std::nullopt;
    return load_u32le(bytes.data() + pos);
}

std::optional<std::uint16_t> read_u16le(ByteView bytes, std::size_t pos) {
    if (pos > bytes.size() || bytes.size() - pos < 2) return std::nullopt;
    return load_u16le(bytes.data() + pos);
}

void append_u32le(Bytes& out, std::uint32_t value) {
    std::uint8_t le[4];
    store_u32le(le, value);
    out.insert(out.end(), le, le + 4);
}

void append_bytes(Bytes& out, ByteView bytes) {
    // `bytes` must not view `out` itself: vector's insert forbids a range from its own elements.
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace mirevolt
