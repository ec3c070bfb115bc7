#include "codec/texture.hpp"

#include <algorithm>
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
    const std::uint32_t blockBytes = texture.fourCC == fourcc("DXT1") ? 8 : 16;
    const std::uint32_t linearSize =
        (texture.height + 3) / 4 * ((texture.width + 3) / 4) * blockBytes;
    Bytes out(kDdsFileHeaderSize, 0);
    store_u32le(&out[0], kDdsMagic);
    store_u32le(&out[4], 124);
    store_u32le(&out[8], 0xA1007);
    store_u32le(&out[12], texture.height);
    store_u32le(&out[16], texture.width);
    store_u32le(&out[20], linearSize);
    store_u32le(&out[28], 10);  // mipmap count, the same for every size
    store_u32le(&out[76], 32);
    store_u32le(&out[80], 4);
    store_u32le(&out[84], texture.fourCC);
    store_u32le(&out[108], 0x00401008);
    store_u32le(&out[112], 0x10000);
    return out;
}

Bytes tga_header(const TextureHeader& texture) {
    Bytes out(kTgaHeaderSize, 0);
    out[2] = 2;  // uncompressed true-colour
    store_u16le(&out[12], static_cast<std::uint16_t>(texture.width));
    store_u16le(&out[14], static_cast<std::uint16_t>(texture.height));
    out[16] = texture.magic == kMagicBgr ? 24 : 32;
    out[17] = 8;  // 8 attribute bits, origin at the bottom left
    return out;
}

// The DDS file becomes the payload in its own buffer: the 32-byte header goes over the end of
// the DDS header, and the 96 bytes in front of it are dropped.
std::optional<Bytes> dds_to_payload(Bytes file) {
    if (file.size() < kDdsFileHeaderSize || load_u32le(file.data()) != kDdsMagic)
        return std::nullopt;
    const std::uint32_t fourCC = load_u32le(file.data() + 84);
    if (fourCC == fourcc("DX10") || file.size() - kDdsFileHeaderSize > kMaxPayloadData)
        return std::nullopt;
    const std::uint32_t width = load_u32le(file.data() + 16);
    const std::uint32_t height = load_u32le(file.data() + 12);
    const auto dataSize = static_cast<std::uint32_t>(file.size() - kDdsFileHeaderSize);
    constexpr std::size_t drop = kDdsFileHeaderSize - kPayloadHeaderSize;
    store_payload_header(file.data() + drop, kMagicS3tc, fourCC, width, height, dataSize);
    file.erase(file.begin(), file.begin() + drop);
    return file;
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

std::optional<TgaImage> read_tga_header(ByteView file) {
    if (file.size() < kTgaHeaderSize) return std::nullopt;
    TgaImage image;
    image.type = file[2];
    const std::uint8_t depth = file[16];
    if ((image.type != 2 && image.type != 10) || (depth != 24 && depth != 32)) return std::nullopt;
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
    if (image.pixelStart > file.size() || image.dataSize > kMaxPayloadData) return std::nullopt;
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

std::optional<Bytes> tga_to_payload(ByteView file) {
    const auto image = read_tga_header(file);
    if (!image) return std::nullopt;
    const ByteView pixels = file.subspan(image->pixelStart);
    if (!can_hold_pixels(*image, pixels.size())) return std::nullopt;
    Bytes payload(kPayloadHeaderSize + image->dataSize);
    const auto dataSize = static_cast<std::uint32_t>(image->dataSize);
    store_payload_header(payload.data(), image->pixelBytes == 3 ? kMagicBgr : kMagicAbgr, 0,
                         image->width, image->height, dataSize);
    std::uint8_t* data = payload.data() + kPayloadHeaderSize;
    if (image->type == 2) {
        copy_rows(*image, pixels, data);
    } else {
        if (!decode_rle(*image, pixels, data)) return std::nullopt;
        if (image->topLeft) reverse_rows(data, image->rowBytes, image->height);
    }
    return payload;
}

}  // namespace

std::uint64_t extracted_size(ByteView head, std::uint64_t payloadSize) {
    const auto texture = read_texture_header(head, payloadSize);
    if (!texture) return payloadSize;
    const std::size_t header = texture->magic == kMagicS3tc ? kDdsFileHeaderSize : kTgaHeaderSize;
    return header + std::uint64_t{texture->dataSize};
}

std::optional<TextureHeader> read_texture_header(ByteView head, std::uint64_t payloadSize) {
    const auto magic = read_u32le(head, 0);
    if (!magic || (*magic != kMagicS3tc && *magic != kMagicBgr && *magic != kMagicAbgr))
        return std::nullopt;
    if (head.size() < kPayloadHeaderSize || payloadSize < kPayloadHeaderSize) return std::nullopt;
    TextureHeader header;
    header.magic = *magic;
    header.fourCC = load_u32le(head.data() + 4);
    header.width = load_u32le(head.data() + 8);
    header.height = load_u32le(head.data() + 12);
    header.dataSize = load_u32le(head.data() + 16);
    if (header.dataSize > payloadSize - kPayloadHeaderSize) return std::nullopt;
    return header;
}

ExtractedFile payload_to_file(ByteView payload) {
    const auto texture = read_texture_header(payload, payload.size());
    if (!texture) return {{}, payload};
    Bytes header = texture->magic == kMagicS3tc ? dds_header(*texture) : tga_header(*texture);
    return {std::move(header), payload.subspan(kPayloadHeaderSize, texture->dataSize)};
}

std::optional<Bytes> file_to_payload(Bytes file, std::string_view lowerPath) {
    if (lowerPath.find(".tga") != std::string_view::npos) return tga_to_payload(file);
    if (lowerPath.find(".texture.dds") != std::string_view::npos)
        return dds_to_payload(std::move(file));
    return file;
}

}  // namespace mirevolt
