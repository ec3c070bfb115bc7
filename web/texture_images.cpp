/*
 * Decodes one mipmap level of a texture payload and encodes it as a PNG file, giving nothing where
 * texture_layout finds no layout.
 */
#include "web/texture_images.hpp"

#include "codec/png.hpp"
#include "codec/texture_pixels.hpp"

namespace mirevolt {

std::optional<Bytes> texture_level_png(ByteView payload, std::size_t level) {
    const auto layout = texture_layout(payload);
    // Checked here, so that decode_level gets only a level the layout has.
    if (!layout || level >= layout->levels.size()) return std::nullopt;
    return encode_png(decode_level(*layout, payload, level), true);
}

std::optional<Bytes> payload_png_file(ByteView payload) {
    const auto layout = texture_layout(payload);
    if (!layout) return std::nullopt;
    return encode_png(decode_level(*layout, payload, 0), texture_has_alpha(*layout, payload));
}

}  // namespace mirevolt
