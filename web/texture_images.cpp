#include "web/texture_images.hpp"

namespace mirevolt {

// The texture decoder and the PNG encoder are not in this build yet: no pictures.
std::optional<Bytes> texture_level_png(ByteView, std::size_t) {
    return std::nullopt;
}

std::optional<Bytes> payload_png_file(ByteView) {
    return std::nullopt;
}

}  // namespace mirevolt
