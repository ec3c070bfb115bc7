// PNG files in and out, through libspng. Reading is built for files from anywhere: sizes and
// chunks are bounded, checksums are checked, and nothing is allocated before the size is known
// to be within the caller's bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/byte_io.hpp"
#include "codec/image.hpp"

namespace mirevolt {

// A PNG file of 8 bits per channel: RGBA when `withAlpha`, else RGB (the alpha is dropped).
// Empty only when libspng fails, which means memory ran out.
std::optional<Bytes> encode_png(const Image& image, bool withAlpha);

struct DecodedPng {
    std::optional<Image> image;
    std::string why;  // when there is no image: what is wrong, for people
};

// Any PNG that libspng reads (every colour type and bit depth, interlaced or not) as 8-bit
// RGBA; a PNG without alpha gets 255, a PNG of 16 bits keeps the high byte. No image, and a
// reason, when the file is no PNG, is damaged or cut, or has more than `maxPixels` pixels.
DecodedPng decode_png(ByteView file, std::uint64_t maxPixels);

// Whether the bytes begin with the PNG signature.
bool has_png_signature(ByteView file);

}  // namespace mirevolt
