#include "codec/texture.hpp"

#include "codec/mipmaps.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace mirevolt {
namespace {

constexpr std::size_t kPayloadHeaderSize = kTextureHeaderSize;
constexpr std::size_t kDdsFileHeaderSize = 128;
constexpr std::size_t kTgaHeaderSize = 18;
constexpr std::uint32_t kDdsMagic = fourcc("DDS ");
// The payload's size, 32 + dataSize, is a 32-bit value like every size of an entry.
constexpr std::uint32_t kMaxPayloadData = std::numeric_limits<std::uint32_t>::max() - 32;

// The 32-byte header of a texture payload, without checking that the pixel data is there.
std::optional<TextureHeader> read_texture_head(ByteView payload) {
    const auto magic = read_u32le(payload, 0);
    if (!magic || (*magic != kMagicS3tc && *magic != kMagicBgr && *magic != kMagicAbgr))
        return std::nullopt;
    if (payload.size() < kPayloadHeaderSize) return std::nullopt;
    TextureHeader header;
    header.magic = *magic;
    header.fourCC = load_u32le(payload.data() + 4);
    header.width = load_u32le(payload.data() + 8);
    header.height = load_u32le(payload.data() + 12);
    header.dataSize = load_u32le(payload.data() + 16);
    return header;
}

FilePayload unsupported(const TextureFileFault& fault) {
    return {std::nullopt, fault};
}

void store_payload_header(std::uint8_t* out, std::uint32_t magic, std::uint32_t fourCC,
                          std::uint32_t width, std::uint32_t height, std::uint32_t dataSize) {
    std::memset(out, 0, kPayloadHeaderSize);
    store_u32le(out, magic);
    store_u32le(out + 4, fourCC);
    store_u32le(out + 8, width);
    store_u32le(out + 12, height);
    store_u32le(out + 16, dataSize);
}

Bytes dds_header(const TextureHeader& texture) {
    constexpr std::uint32_t kFlagMipmapCount = 0x20000;
    constexpr std::uint32_t kCapsComplexMipmap = 0x400008;
    const std::uint32_t blockBytes = texture.fourCC == fourcc("DXT1") ? 8 : 16;
    const std::uint32_t linearSize =
        (texture.height + 3) / 4 * ((texture.width + 3) / 4) * blockBytes;
    const auto levels = mipmap_count(texture);
    std::uint32_t flags = 0xA1007;
    std::uint32_t caps = 0x00401008;
    if (levels == 0) {  // not even the top level: a plain surface without a mipmap chain
        flags &= ~kFlagMipmapCount;
        caps &= ~kCapsComplexMipmap;
    }
    Bytes out(kDdsFileHeaderSize, 0);
    store_u32le(&out[0], kDdsMagic);
    store_u32le(&out[4], 124);
    store_u32le(&out[8], flags);
    store_u32le(&out[12], texture.height);
    store_u32le(&out[16], texture.width);
    store_u32le(&out[20], linearSize);
    store_u32le(&out[28], std::max<std::uint32_t>(levels, 1));
    store_u32le(&out[76], 32);
    store_u32le(&out[80], 4);
    store_u32le(&out[84], texture.fourCC);
    store_u32le(&out[108], caps);
    store_u32le(&out[112], 0x10000);
    return out;
}

Bytes tga_header(const TextureHeader& texture) {
    Bytes out(kTgaHeaderSize, 0);
    out[2] = 2;  // uncompressed true-colour
    store_u16le(&out[12], static_cast<std::uint16_t>(texture.width));
    store_u16le(&out[14], static_cast<std::uint16_t>(texture.height));
    out[16] = texture.magic == kMagicBgr ? 24 : 32;
    // Alpha bits: 0 for 24 bits, so that editors don't save the image back with alpha; the
    // origin is at the bottom left.
    out[17] = texture.magic == kMagicBgr ? 0 : 8;
    return out;
}

// Bytes of the top level of a block-compressed image: 4x4 blocks of 8 bytes for DXT1 and 16
// for every other FourCC. Saturates at the largest u64 instead of wrapping.
std::uint64_t top_level_bytes(std::uint32_t fourCC, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t blockBytes = fourCC == fourcc("DXT1") ? 8 : 16;
    const std::uint64_t blocks = (std::uint64_t{width} + 3) / 4 * ((std::uint64_t{height} + 3) / 4);
    if (blocks > std::numeric_limits<std::uint64_t>::max() / blockBytes)
        return std::numeric_limits<std::uint64_t>::max();
    return blocks * blockBytes;
}

// Why a DDS file can't be a texture payload; none when it can.
TextureFileFault dds_fault(const Bytes& file) {
    using enum TextureFileFault::Kind;
    if (file.size() < kDdsFileHeaderSize) return {ddsShorterThanHeader};
    constexpr std::uint32_t kHasFourCC = 0x4;  // pixel format flag: the FourCC field is valid
    const std::uint32_t formatFlags = load_u32le(file.data() + 80);
    const std::uint32_t fourCC = load_u32le(file.data() + 84);
    if ((formatFlags & kHasFourCC) == 0 || fourCC == 0) return {ddsWithoutFourCC};
    if (fourCC == fourcc("DX10")) return {ddsWithDx10Header};
    const std::uint64_t data = file.size() - kDdsFileHeaderSize;
    if (data > kMaxPayloadData) return {ddsPixelDataTooLarge};
    const std::uint32_t width = load_u32le(file.data() + 16);
    const std::uint32_t height = load_u32le(file.data() + 12);
    const std::uint64_t topLevel = top_level_bytes(fourCC, width, height);
    if (data < topLevel)
        return {.kind = ddsPixelDataShort,
                .width = width,
                .height = height,
                .fourCC = fourCC,
                .bytes = topLevel};
    return {};
}

// The DDS file becomes the payload in its own buffer: the 32-byte header goes over the end of
// the DDS header, and the 96 bytes in front of it are dropped.
FilePayload dds_to_payload(Bytes file) {
    if (const TextureFileFault fault = dds_fault(file); fault.kind != TextureFileFault::Kind::none)
        return unsupported(fault);
    const std::uint32_t fourCC = load_u32le(file.data() + 84);
    const std::uint32_t width = load_u32le(file.data() + 16);
    const std::uint32_t height = load_u32le(file.data() + 12);
    const auto dataSize = static_cast<std::uint32_t>(file.size() - kDdsFileHeaderSize);
    constexpr std::size_t drop = kDdsFileHeaderSize - kPayloadHeaderSize;
    store_payload_header(file.data() + drop, kMagicS3tc, fourCC, width, height, dataSize);
    file.erase(file.begin(), file.begin() + drop);
    return {std::move(file), {}};
}

struct TgaImage {
    std::uint8_t type = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pixelBytes = 0;  // 3 or 4
    bool topLeft = false;
    std::size_t pixelStart = 0;  // behind the image ID and the colour map
    std::size_t rowBytes = 0;
    std::size_t dataSize = 0;
};

// The image's layout, or why the header describes nothing that a texture can hold.
std::optional<TgaImage> read_tga_header(ByteView file, TextureFileFault& fault) {
    using enum TextureFileFault::Kind;
    if (file.size() < kTgaHeaderSize) {
        fault = {tgaShorterThanHeader};
        return std::nullopt;
    }
    TgaImage image;
    image.type = file[2];
    const std::uint8_t depth = file[16];
    if (image.type != 2 && image.type != 10) {
        fault = {.kind = tgaNotTrueColour, .tgaType = image.type};
        return std::nullopt;
    }
    if (depth != 24 && depth != 32) {
        fault = {.kind = tgaBitsPerPixel, .bitsPerPixel = depth};
        return std::nullopt;
    }
    image.width = load_u16le(&file[12]);
    image.height = load_u16le(&file[14]);
    image.pixelBytes = depth / 8u;
    image.topLeft = (file[17] & 0x20) != 0;
    // A colour map is there when its type (byte 1) is not 0; bytes 5 to 7 give its length and
    // entry size. True-colour pixels follow it and the image ID.
    const std::size_t colourMapBytes =
        file[1] == 0 ? 0 : std::size_t{load_u16le(&file[5])} * ((file[7] + 7u) / 8u);
    image.pixelStart = kTgaHeaderSize + file[0] + colourMapBytes;
    image.rowBytes = std::size_t{image.width} * image.pixelBytes;
    image.dataSize = image.rowBytes * image.height;
    if (image.pixelStart > file.size()) {
        fault = {tgaHeadPastEnd};
        return std::nullopt;
    }
    if (image.dataSize > kMaxPayloadData) {
        fault = {.kind = tgaTooLarge,
                 .width = image.width,
                 .height = image.height,
                 .bitsPerPixel = depth};
        return std::nullopt;
    }
    return image;
}

// Plain rows, at least dataSize bytes of them: the pixel data runs from the bottom row up.
void copy_rows(const TgaImage& image, ByteView pixels, std::uint8_t* out) {
    if (!image.topLeft) {
        if (image.dataSize > 0) std::memcpy(out, pixels.data(), image.dataSize);
        return;
    }
    for (std::size_t row = 0; row < image.height; ++row)
        std::memcpy(out + (image.height - 1 - row) * image.rowBytes,
                    pixels.data() + row * image.rowBytes, image.rowBytes);
}

// Run-length packets to plain pixels in file order. False when the packets end early or run
// past the declared pixel data.
bool decode_rle(const TgaImage& image, ByteView packets, std::uint8_t* out) {
    const std::size_t px = image.pixelBytes;
    std::size_t in = 0;
    std::size_t done = 0;
    while (done < image.dataSize) {
        if (in >= packets.size()) return false;
        const std::uint8_t head = packets[in++];
        const std::size_t count = (head & 0x7Fu) + 1u;
        const bool run = (head & 0x80u) != 0;
        const std::size_t takes = run ? px : count * px;
        if (packets.size() - in < takes || image.dataSize - done < count * px) return false;
        if (run) {
            for (std::size_t i = 0; i < count; ++i)
                std::memcpy(out + done + i * px, &packets[in], px);
        } else {
            std::memcpy(out + done, &packets[in], takes);
        }
        in += takes;
        done += count * px;
    }
    return true;
}

void reverse_rows(std::uint8_t* data, std::size_t rowBytes, std::size_t height) {
    for (std::size_t top = 0, bottom = height; top + 1 < bottom; ++top, --bottom)
        std::swap_ranges(data + top * rowBytes, data + (top + 1) * rowBytes,
                         data + (bottom - 1) * rowBytes);
}

// Whether the bytes behind the header can hold the declared pixels, checked before the payload
// is allocated. A run-length packet of at least 1 + pixelBytes bytes gives at most 128 pixels.
bool can_hold_pixels(const TgaImage& image, std::size_t available) {
    if (image.type == 2) return available >= image.dataSize;
    return available / (1 + image.pixelBytes) * 128 * image.pixelBytes >= image.dataSize;
}

TextureFileFault tga_pixels_short(const TgaImage& image) {
    using enum TextureFileFault::Kind;
    return {.kind = image.type == 10 ? tgaRunLengthMismatch : tgaPixelDataShort,
            .width = image.width,
            .height = image.height,
            .bytes = image.dataSize,
            .bitsPerPixel = image.pixelBytes * 8};
}

FilePayload tga_to_payload(ByteView file) {
    TextureFileFault fault;
    const auto image = read_tga_header(file, fault);
    if (!image) return unsupported(fault);
    const ByteView pixels = file.subspan(image->pixelStart);
    if (!can_hold_pixels(*image, pixels.size())) return unsupported(tga_pixels_short(*image));
    Bytes payload(kPayloadHeaderSize + image->dataSize);
    const auto dataSize = static_cast<std::uint32_t>(image->dataSize);
    store_payload_header(payload.data(), image->pixelBytes == 3 ? kMagicBgr : kMagicAbgr, 0,
                         image->width, image->height, dataSize);
    std::uint8_t* data = payload.data() + kPayloadHeaderSize;
    if (image->type == 2) {
        copy_rows(*image, pixels, data);
    } else {
        if (!decode_rle(*image, pixels, data)) return unsupported(tga_pixels_short(*image));
        if (image->topLeft) reverse_rows(data, image->rowBytes, image->height);
    }
    return {std::move(payload), {}};
}

bool begins_with_dds_magic(const Bytes& file) {
    return read_u32le(file, 0) == kDdsMagic;
}

// A ".texture.dds" file: a DDS file, or a TGA image where the file is no DDS file (extraction
// writes a 24 or 32-bit texture under that name as a TGA file).
FilePayload texture_file_to_payload(Bytes file) {
    if (begins_with_dds_magic(file)) return dds_to_payload(std::move(file));
    auto tga = tga_to_payload(file);
    if (tga.payload) return tga;
    return unsupported({TextureFileFault::Kind::neitherDdsNorTga});
}

bool same_kind_and_size(const TextureHeader& a, const TextureHeader& b) {
    return a.magic == b.magic && (a.magic != kMagicS3tc || a.fourCC == b.fourCC) &&
           a.width == b.width && a.height == b.height && a.dataSize == b.dataSize;
}

}  // namespace

std::string fourcc_text(std::uint32_t fourCC) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const auto c = static_cast<char>((fourCC >> shift) & 0xFF);
        if (c <= 0x20 || c > 0x7E) {  // blanks too: a list column holds no space
            char hex[16];
            std::snprintf(hex, sizeof hex, "#%08X", static_cast<unsigned>(fourCC));
            return hex;
        }
        text.push_back(c);
    }
    return text;
}

std::uint32_t mipmap_count(const TextureHeader& texture) {
    const std::uint32_t blockBytes = texture.fourCC == fourcc("DXT1") ? 8 : 16;
    return static_cast<std::uint32_t>(
        block_levels(blockBytes, texture.width, texture.height, texture.dataSize).size());
}

std::uint64_t extracted_size(ByteView head, std::uint64_t payloadSize) {
    const auto texture = read_texture_header(head, payloadSize);
    if (!texture) return payloadSize;
    const std::size_t header = texture->magic == kMagicS3tc ? kDdsFileHeaderSize : kTgaHeaderSize;
    return header + std::uint64_t{texture->dataSize};
}

bool is_usual_extracted_size(std::uint64_t payloadSize, std::uint64_t fileSize) {
    if (fileSize == payloadSize) return true;
    if (payloadSize < kPayloadHeaderSize) return false;
    const std::uint64_t pixelData = payloadSize - kPayloadHeaderSize;
    return fileSize == kDdsFileHeaderSize + pixelData || fileSize == kTgaHeaderSize + pixelData;
}

std::optional<TextureHeader> read_texture_header(ByteView head, std::uint64_t payloadSize) {
    const auto header = read_texture_head(head);
    if (!header || payloadSize < kPayloadHeaderSize ||
        header->dataSize > payloadSize - kPayloadHeaderSize)
        return std::nullopt;
    return header;
}

ExtractedFile payload_to_file(ByteView payload) {
    const auto texture = read_texture_header(payload, payload.size());
    if (!texture) return {{}, payload};
    Bytes header = texture->magic == kMagicS3tc ? dds_header(*texture) : tga_header(*texture);
    return {std::move(header), payload.subspan(kPayloadHeaderSize, texture->dataSize)};
}

FilePayload file_to_payload_or_reason(Bytes file, std::string_view lowerPath) {
    if (lowerPath.find(".tga") != std::string_view::npos) return tga_to_payload(file);
    if (lowerPath.find(".texture.dds") != std::string_view::npos)
        return texture_file_to_payload(std::move(file));
    return {std::move(file), {}};
}

std::optional<Bytes> file_to_payload(Bytes file, std::string_view lowerPath) {
    return std::move(file_to_payload_or_reason(std::move(file), lowerPath).payload);
}

std::optional<TextureChange> texture_change(ByteView payload, ByteView oldHead) {
    const auto now = read_texture_head(payload);
    const auto before = read_texture_head(oldHead);
    if (!now || !before || same_kind_and_size(*now, *before)) return std::nullopt;
    return TextureChange{*before, *now};
}

}  // namespace mirevolt
