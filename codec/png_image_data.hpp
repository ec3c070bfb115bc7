// A PNG file's image data inflated by libdeflate, about twice as fast as zlib, and the file
// read back with that data in stored deflate blocks, which libspng copies instead of inflating:
// libspng still reads every chunk, undoes the filters and converts the pixels.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "archive/byte_io.hpp"

namespace mirevolt {

struct InflatedImageData {
    std::unique_ptr<std::uint8_t[]> rows;  // the filtered rows, as the zlib stream holds them
    std::size_t rowsSize = 0;
    std::size_t begin = 0;  // where the file's first IDAT chunk begins
    std::size_t end = 0;    // where its last one ends
    std::array<std::uint8_t, 2> zlibHeader{};
    std::array<std::uint8_t, 4> adler32{};
};

// The image data of a file whose chunks are whole with right CRCs up to IEND, whose IDAT
// chunks follow one another, and whose zlib stream fills them and inflates to exactly
// `rowsSize` bytes. Nothing for any other file, which is decoded as it is (libspng then finds
// what is wrong), and nothing when memory runs out.
std::optional<InflatedImageData> inflate_image_data(ByteView file, std::size_t rowsSize);

// The size of the file with its IDAT chunks replaced by those holding the stored blocks.
std::uint64_t stored_file_size(ByteView file, const InflatedImageData& data);

// Copies `size` bytes from `at` of that file into `out`; false when they pass its end. The
// new IDAT chunks' CRCs are zero: the reader is told not to check them, as this file's were.
bool read_stored_file(ByteView file, const InflatedImageData& data, std::uint64_t at,
                      std::uint8_t* out, std::size_t size);

}  // namespace mirevolt
