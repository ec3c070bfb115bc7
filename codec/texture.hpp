// Texture payloads (a 32-byte header, then pixel data) and the DDS and TGA files that stand
// for them on disk. Only headers are rewritten here; codec/texture_pixels decodes pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_io.hpp"

namespace mirevolt {

struct TextureHeader {
    std::uint32_t magic = 0;
    std::uint32_t fourCC = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t dataSize = 0;
    std::uint32_t reserved[3] = {0, 0, 0};
};

// The texture header in front of a texture payload's pixel data.
inline constexpr std::size_t kTextureHeaderSize = 32;

inline constexpr std::uint32_t kMagicS3tc = fourcc("S3TC");
inline constexpr std::uint32_t kMagicBgr = fourcc(" BGR");
inline constexpr std::uint32_t kMagicAbgr = fourcc("ABGR");

// The extracted file's content: `header` followed by `body`, which points into the payload.
struct ExtractedFile {
    Bytes header;
    ByteView body;
};

// The texture header of a payload of `payloadSize` bytes, from its first bytes (`head`; a
// texture needs 32 of them). Empty when the payload is no texture: its magic is none of the
// three, or the pixel data it declares passes the payload's end. payload_to_file writes a
// DDS or TGA file exactly when this gives a header.
std::optional<TextureHeader> read_texture_header(ByteView head, std::uint64_t payloadSize);

// The number of mipmap levels an S3TC texture's pixel data holds (8-byte blocks for "DXT1",
// 16 for any other FourCC): the chain down to 1x1 that fills the data exactly, else the longest
// that fits; 0 when not even the top level fits.
std::uint32_t mipmap_count(const TextureHeader& texture);

// Chooses by the payload's first four bytes: a DDS file, a TGA file, or the payload itself.
ExtractedFile payload_to_file(ByteView payload);

// The size of what payload_to_file writes for a payload of `payloadSize` bytes that begins
// with `head` (its first 32 bytes, or all of it when it is shorter).
std::uint64_t extracted_size(ByteView head, std::uint64_t payloadSize);
// Whether `fileSize` is the size that payload_to_file most often gives for a payload of
// `payloadSize` bytes: the payload's own, or that of a texture's whole pixel data behind a DDS
// or TGA header.
bool is_usual_extracted_size(std::uint64_t payloadSize, std::uint64_t fileSize);

// Why a DDS or TGA file can't be packed as a texture payload.
struct TextureFileFault {
    enum class Kind {
        none,
        ddsShorterThanHeader,  // shorter than its 128-byte header
        ddsWithoutFourCC,
        ddsWithDx10Header,
        ddsPixelDataTooLarge,  // 4 GiB or more
        ddsPixelDataShort,     // shorter than its top level of `bytes` (width, height, fourCC)
        tgaShorterThanHeader,  // shorter than its 18-byte header
        tgaNotTrueColour,      // of image type `tgaType`
        tgaBitsPerPixel,       // of `bitsPerPixel`, neither 24 nor 32
        tgaHeadPastEnd,        // its image ID and colour map run past the end
        tgaTooLarge,           // width x height at bitsPerPixel is 4 GiB or more
        tgaPixelDataShort,     // shorter than the `bytes` its pixels need
        tgaRunLengthMismatch,  // run-length data ends before its pixels, or runs past them
        neitherDdsNorTga,      // a ".texture.dds" file that is neither
    };
    Kind kind = Kind::none;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fourCC = 0;
    std::uint64_t bytes = 0;
    std::uint32_t bitsPerPixel = 0;
    std::uint8_t tgaType = 0;
};

// A file's payload, or why the file can't be packed.
struct FilePayload {
    std::optional<Bytes> payload;
    TextureFileFault fault;  // when there is no payload
};

// Chooses by the lower-cased path: ".tga", then ".texture.dds", else the file is the payload.
// A ".texture.dds" file that does not begin with "DDS " is read as a TGA image. No payload
// when the file is an image that the payload can't hold (unsupported).
FilePayload file_to_payload_or_reason(Bytes file, std::string_view lowerPath);
// The same without the reason.
std::optional<Bytes> file_to_payload(Bytes file, std::string_view lowerPath);

// A FourCC as its four characters when they are all printable and not blank, else "#" and 8
// hex digits.
std::string fourcc_text(std::uint32_t fourCC);

// The texture a packed texture `payload` replaces (whose payload begins with `oldHead`, its
// 32-byte header) and the texture it becomes, where they differ in kind or size: another kind
// (24 or 32-bit, another FourCC), width, height or pixel data size. Allowed, but often a
// mistake. Nothing when they agree, or when either is not a texture.
struct TextureChange {
    TextureHeader before;
    TextureHeader now;
};
std::optional<TextureChange> texture_change(ByteView payload, ByteView oldHead);

}  // namespace mirevolt
