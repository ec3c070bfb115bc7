// Byte buffers, the common currency of every room.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace mirevolt {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace mirevolt
