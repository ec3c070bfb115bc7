// Pictures of texture payloads for the page: one mipmap level as a PNG file.
#pragma once

#include <cstddef>
#include <optional>

#include "archive/byte_io.hpp"

namespace mirevolt {

// The PNG file of mipmap level `level` of a texture payload; nothing when the payload is no
// texture that the decoder reads or has no such level.
std::optional<Bytes> texture_level_png(ByteView payload, std::size_t level);

// The file that `x --png` writes for the payload, when it writes a PNG file for it.
std::optional<Bytes> payload_png_file(ByteView payload);

}  // namespace mirevolt
