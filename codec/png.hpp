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

// Why a PNG file gives no picture, or why a picture can't be packed into an entry.
struct PngFault {
    enum class Kind {
        none,
        noSignature,  // not a PNG file
        outOfMemory,
        unreadable,  // libspng's error `libraryError`: damaged, or an unreadable form
        tooLarge,    // more than `maxPixels` pixels
        cutShort,    // too few bytes for its pixels
        noTexture,   // the entry holds no texture that a picture is packed into
    };
    Kind kind = Kind::none;
    int libraryError = 0;
    std::uint32_t width = 0;  // tooLarge, cutShort: the picture's size
    std::uint32_t height = 0;
    std::uint64_t maxPixels = 0;  // tooLarge
};

// libspng's own words for one of its errors.
std::string png_library_error_text(int libraryError);

struct DecodedPng {
    std::optional<Image> image;
    PngFault fault;  // when there is no image: what is wrong
};

// Any PNG that libspng reads (every colour type and bit depth, interlaced or not) as 8-bit
// RGBA; a PNG without alpha gets 255, a PNG of 16 bits keeps the high byte. No image, and a
// reason, when the file is no PNG, is damaged or cut, or has more than `maxPixels` pixels.
DecodedPng decode_png(ByteView file, std::uint64_t maxPixels);

// Whether the bytes begin with the PNG signature.
bool has_png_signature(ByteView file);

}  // namespace mirevolt
