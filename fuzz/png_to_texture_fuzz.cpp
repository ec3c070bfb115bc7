// png_to_texture over any file taken as an edited PNG picture of three textures (an 8x8 DXT5
// chain, an opaque 8x8 DXT1 chain and an 8x8 24-bit texture): the file is refused with a
// reason, or gives a texture whose pixels decode, in the entry's kind, with the source's header
// when the size is the same; only the 24-bit texture drops alpha, and only the DXT1 texture
// gains transparency.
#include "codec/texture_pixels.hpp"
#include "codec/texture_png.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using namespace mirevolt;

Bytes source_texture(std::uint32_t magic, std::uint32_t fourCC, std::uint32_t dataSize) {
    Bytes payload(32 + dataSize, 0x5A);
    std::fill_n(payload.begin(), 32, 0);
    store_u32le(&payload[0], magic);
    store_u32le(&payload[4], fourCC);
    store_u32le(&payload[8], 8);
    store_u32le(&payload[12], 8);
    store_u32le(&payload[16], dataSize);
    return payload;
}

void check(const Bytes& source, ByteView png) {
    using fuzz::require;
    const PngTexture result = png_to_texture(source, png, run_serially);
    if (result.outcome == PngTexture::Outcome::unsupported) {
        require(result.fault.kind != PngFault::Kind::none, "a refused PNG without a reason");
        return;
    }
    const auto before = texture_layout(source);
    require(result.alpha != PictureAlpha::dropped || before->format == PixelFormat::bgr24,
            "alpha dropped in a texture that holds it");
    require(result.alpha != PictureAlpha::transparencyAdded || before->format == PixelFormat::dxt1,
            "transparency added to a texture that is not DXT1");
    if (result.outcome == PngTexture::Outcome::keepSource) return;
    const auto layout = texture_layout(result.payload);
    require(layout.has_value(), "a packed PNG that is no decodable texture");
    require(layout->format == before->format, "a packed PNG of another kind");
    require(layout->levels.size() <= before->levels.size(), "more mipmap levels than the source");
    if (layout->header.width == 8 && layout->header.height == 8)
        require(std::equal(source.begin(), source.begin() + 32, result.payload.begin()),
                "the same size with another header");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Bytes dxt5 = source_texture(kMagicS3tc, fourcc("DXT5"), 64 + 16 + 16 + 16);
    // Blocks of 0x5A bytes use no index 3: no transparent pixel.
    static const Bytes dxt1 = source_texture(kMagicS3tc, fourcc("DXT1"), 32 + 8 + 8 + 8);
    static const Bytes bgr = source_texture(kMagicBgr, 0, 8 * 8 * 3);
    const ByteView png(data, size);
    check(dxt5, png);
    check(dxt1, png);
    check(bgr, png);
    return 0;
}
