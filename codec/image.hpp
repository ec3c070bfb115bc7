// A picture in memory: 8-bit red, green, blue and alpha per pixel, rows from the top.
#pragma once

#include <cstdint>

#include "base/byte_io.hpp"

namespace mirevolt {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes rgba;  // width * height * 4 bytes
};

}  // namespace mirevolt
