// Textures as PNG pictures: the PNG file `x --png` writes for a texture, and the texture
// payload `u` makes of an edited PNG, in the entry's own format, keeping every block the edit
// did not touch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/byte_io.hpp"
#include "codec/image.hpp"
#include "codec/png.hpp"
#include "codec/texture.hpp"

namespace mirevolt {

// PNG files larger than this are refused before anything is allocated for their pixels.
inline constexpr std::uint64_t kMaxPngPixels = std::uint64_t{1} << 28;  // 16384 x 16384

// The PNG file of a texture payload's top level: RGBA when the texture has alpha, else RGB.
// Empty when the payload is no texture whose pixels the tool can decode. Throws
// std::bad_alloc when memory runs out.
std::optional<Bytes> texture_to_png(ByteView payload);

// Why a texture payload is not written as a PNG file: its blocks are of a FourCC that isn't
// decoded, or its pixel data is shorter than its top level; none for a payload that is no
// texture or that texture_to_png writes.
struct PngRefusal {
    enum class Kind { none, undecodedFourCC, shortPixelData };
    Kind kind = Kind::none;
    TextureHeader texture;  // the texture's header
};
PngRefusal texture_png_refusal(ByteView payload);

// The memory that packing the PNG file `png` into a texture holds at once besides the file:
// its pixels, the marks of what changed, the mipmap levels and the texture and envelope made
// of them, about 9 bytes per pixel of the size its header gives (libspng inflates the image
// data a row at a time).
std::uint64_t png_packing_bytes(ByteView png);

// Calls task(i) for every i below `count`, on any threads, and returns when all are done: how
// pieces of one picture's work run in parallel, handed in by the caller (codec/ starts no
// thread). The tasks never wait for one another.
using ParallelFor =
    std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

// Runs the tasks one after another on the calling thread.
void run_serially(std::size_t count, const std::function<void(std::size_t)>& task);

// What became of the picture's alpha where the texture can't hold it as it is.
enum class PictureAlpha {
    kept,               // as the texture holds it (DXT1: pixels below 128 transparent, or none)
    transparencyAdded,  // a DXT1 texture that had no transparent pixel gets some
    dropped,            // a 24-bit texture: pixels with alpha below 255 become opaque
};

struct PngTexture {
    enum class Outcome { keepSource, payload, unsupported };
    Outcome outcome = Outcome::keepSource;
    Bytes payload;                            // payload
    PngFault fault;                           // unsupported: what is wrong with the PNG file
    PictureAlpha alpha = PictureAlpha::kept;  // keepSource, payload
};

// The payload of a PNG file for an entry whose payload is `source` (a texture that
// texture_to_png writes), in the source's kind: its FourCC or bit depth, the PNG's size, as
// many mipmap levels as the source holds (fewer where the new size has fewer). keepSource when
// the pixels look like the source's top level (same_visible_pixel: colour under alpha 0 is no
// edit). Where the size is unchanged, the source payload is the start: every block whose
// pixels (or, below the top level, whose area in the top level) are unchanged keeps its bytes, and
// the header stays as it is. The other blocks are encoded by libsquish from levels made by
// next_mip_level, through `parallel`. A DXT1 texture takes the picture's pixels with alpha below
// 128 as its transparent pixels, the others as opaque; a 24-bit texture makes every pixel
// opaque; `alpha` says when that adds transparency or drops alpha.
PngTexture png_to_texture(Bytes source, ByteView png, const ParallelFor& parallel);

// The same with the source payload from `decodeSource`, which runs beside the PNG file's
// decoding (on another thread where `parallel` has one). No source is no texture.
PngTexture png_to_texture(const std::function<std::optional<Bytes>()>& decodeSource, ByteView png,
                          const ParallelFor& parallel);

// The payload of a PNG file for a new entry: for a texture (`tga` false) DXT1 when every pixel
// is opaque, else DXT5, with the full mipmap chain when `fullChain` and the top level alone
// otherwise; for a TGA picture (`tga`) 24 bits when every pixel is opaque, else 32.
PngTexture png_to_new_texture(ByteView png, bool tga, bool fullChain, const ParallelFor& parallel);

}  // namespace mirevolt
