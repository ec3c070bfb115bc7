/*
 * Exports textures as PNG and packs an edited PNG back into a payload, encoding again only the
 * blocks an edit touches when the size is unchanged. png_to_texture decodes the source and the
 * picture, fits the picture's alpha to the format and compares it with the top level; it then
 * keeps the source, rewrites the rows, or has blocks_payload carry the changes down the mipmaps
 * and encode them. Tasks given to the caller's ParallelFor write to separate parts of shared
 * buffers, and it must not return before they have all finished, since the next step reads the
 * results. png_to_new_texture sends a blank texture down the same path.
 */
#include "codec/texture_png.hpp"

#include <squish.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/mipmaps.hpp"
#include "codec/png.hpp"
#include "codec/texture_pixels.hpp"

namespace mirevolt {
namespace {

// Blocks encoded by one task.
constexpr std::size_t kBlocksPerTask = 256;

// What fitting the picture's alpha to the texture found.
struct AlphaFit {
    bool transparent = false;  // DXT1: a pixel became transparent
    bool dropped = false;      // 24 bits: a pixel with alpha below 255 became opaque
};

// The rows [firstRow, endRow) of the picture with the alpha the texture holds: one bit for
// DXT1 (below 128 is transparent, the threshold the usual tools use), none for 24 bits, all of
// it for the others.
void fit_alpha(PixelFormat format, Image& image, std::uint32_t firstRow, std::uint32_t endRow,
               AlphaFit& fit) {
    // The other formats store alpha with more than one bit, so the picture stays as it is and both
    // flags stay false.
    if (format != PixelFormat::dxt1 && format != PixelFormat::bgr24) return;
    const std::size_t rowBytes = std::size_t{image.width} * 4;
    // Starts at the alpha byte of the first pixel in `firstRow`. For a picture 2 wide, row 1
    // starts at byte 8 and its first alpha is byte 11.
    for (std::size_t i = firstRow * rowBytes + 3; i < endRow * rowBytes; i += 4) {
        std::uint8_t& alpha = image.rgba[i];
        if (format == PixelFormat::bgr24) {
            // The flag has to be taken before the alpha is overwritten, or it would test the new
            // 255.
            fit.dropped |= alpha != 255;
            alpha = 255;
        } else {
            fit.transparent |= alpha < 128;
            // 127 becomes 0 and 128 becomes 255.
            alpha = alpha < 128 ? 0 : 255;
        }
    }
}

// Reads the source's own blocks, so it must run before the source is moved into the new payload.
// Transparency counts as added only where no level of the source used it; the scan is skipped when
// no pixel fell below the threshold.
PictureAlpha picture_alpha(const AlphaFit& fit, const TextureLayout& layout, ByteView source) {
    if (fit.dropped) return PictureAlpha::dropped;
    if (fit.transparent && !texture_has_alpha(layout, source))
        return PictureAlpha::transparencyAdded;
    return PictureAlpha::kept;
}

PngTexture unsupported(PngFault fault) {
    return {PngTexture::Outcome::unsupported, {}, fault};
}

PngTexture new_payload(Bytes payload, PictureAlpha alpha) {
    return {PngTexture::Outcome::payload, std::move(payload), {}, alpha};
}

void store_header(Bytes& payload, const TextureHeader& header) {
    std::fill_n(payload.begin(), kTextureHeaderSize, 0);
    store_u32le(&payload[0], header.magic);
    store_u32le(&payload[4], header.fourCC);
    store_u32le(&payload[8], header.width);
    store_u32le(&payload[12], header.height);
    store_u32le(&payload[16], header.dataSize);
}

// A 24 or 32-bit texture: blue, green, red (and alpha), rows from the bottom. Where the size
// is unchanged the source payload keeps its header and anything behind the rows.
Bytes rows_payload(const TextureLayout& layout, Bytes source, const Image& image, bool sameSize) {
    const std::size_t pixelBytes = layout.format == PixelFormat::bgr24 ? 3 : 4;
    const std::size_t rowBytes = std::size_t{image.width} * pixelBytes;
    Bytes payload;
    if (sameSize) {
        // Taking over the source's buffer keeps its header as it was, reserved words included;
        // just the rows below are overwritten.
        payload = std::move(source);
    } else {
        payload.resize(kTextureHeaderSize + rowBytes * image.height);
        TextureHeader header{layout.header.magic, 0, image.width, image.height,
                             static_cast<std::uint32_t>(rowBytes * image.height)};
        store_header(payload, header);
    }
    for (std::size_t y = 0; y < image.height; ++y) {
        const std::uint8_t* in = image.rgba.data() + y * std::size_t{image.width} * 4;
        // The reverse of the row order in decode_rows: in a picture 4 high, the top row is written
        // as stored row 3.
        std::uint8_t* out = payload.data() + kTextureHeaderSize + (image.height - 1 - y) * rowBytes;
        for (std::size_t x = 0; x < image.width; ++x, in += 4, out += pixelBytes) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (pixelBytes == 4) out[3] = in[3];
        }
    }
    return payload;
}

// One block to encode. `level` indexes both the level list and the level pictures, which therefore
// have to be in the same order.
struct BlockJob {
    std::uint32_t level = 0;
    std::uint32_t x = 0;  // in blocks
    std::uint32_t y = 0;
};

// Pixels compared or made by one task: a small texture is one task, run on the calling thread
// without starting threads.
constexpr std::size_t kPixelsPerTask = std::size_t{1} << 16;

// Rounds up, so 257 blocks at 256 a task make two tasks, and no items make none.
std::size_t task_count(std::size_t items, std::size_t perTask) {
    return (items + perTask - 1) / perTask;
}

// Calls work(first, end) on runs of rows [first, end) that together cover `rows` rows of
// `rowPixels` pixels each, about kPixelsPerTask pixels a run, through `parallel`.
void in_row_runs(std::uint32_t rows, std::size_t rowPixels, const ParallelFor& parallel,
                 const std::function<void(std::uint32_t first, std::uint32_t end)>& work) {
    // Rows 1024 pixels wide give 64 rows a run. Rows wider than 65536 pixels still get one each,
    // since a run of no rows would never advance, and the inner max avoids dividing by zero.
    const auto perTask = static_cast<std::uint32_t>(
        std::max<std::size_t>(1, kPixelsPerTask / std::max<std::size_t>(1, rowPixels)));
    parallel(task_count(rows, perTask), [&](std::size_t task) {
        const auto first = static_cast<std::uint32_t>(task * perTask);
        // The last run is cut to what is left: 100 rows at 64 a run give [0, 64) and [64, 100).
        work(first, std::min(rows, first + perTask));
    });
}

// Which pixels of the picture look different from the source's top level (same_visible_pixel),
// found block row by block row so that the source's top level is never held whole.
struct TopComparison {
    // A byte for each pixel rather than packed bits, so tasks can set neighbouring marks at the
    // same time.
    std::vector<std::uint8_t> marks;   // as ChangedPixels::marks
    // One rectangle for each block row, because tasks take whole block rows and so no two of them
    // write the same rectangle. finish_comparison unites them afterwards.
    std::vector<PixelRect> rowBounds;  // of the marks in each block row
};

TopComparison start_comparison(const Image& image) {
    return {std::vector<std::uint8_t>(std::size_t{image.width} * image.height),
            std::vector<PixelRect>((image.height + 3) / 4)};
}

// Compares the block rows [first, end); rows apart may be compared at once.
void compare_block_rows(const TextureLayout& layout, ByteView source, const Image& image,
                        std::uint32_t first, std::uint32_t end, TopComparison& comparison) {
    // The image must have the size of the source's top level: block positions in the source are
    // worked out from the image's width.
    const std::uint32_t blocksWide = (image.width + 3) / 4;
    const std::uint8_t* data = source.data() + kTextureHeaderSize + layout.levels[0].offset;
    const std::uint32_t blockBytes = block_bytes(layout.format);
    std::uint8_t decoded[64];
    for (std::uint32_t by = first; by < end; ++by)
        for (std::uint32_t bx = 0; bx < blocksWide; ++bx) {
            decode_block(layout.format, data + (std::size_t{by} * blocksWide + bx) * blockBytes,
                         decoded);
            for (std::uint32_t y = by * 4; y < std::min(by * 4 + 4, image.height); ++y)
                for (std::uint32_t x = bx * 4; x < std::min(bx * 4 + 4, image.width); ++x) {
                    const std::size_t at = std::size_t{y} * image.width + x;
                    const std::uint8_t* was = decoded + ((y % 4) * 4 + x % 4) * 4;
                    // decode_block is also what the export to PNG uses, so a picture exported and
                    // saved without an edit matches here and leaves no mark.
                    if (same_visible_pixel(&image.rgba[at * 4], was)) continue;
                    comparison.marks[at] = 1;
                    // Right and bottom are exclusive: a change at x 5, y 2 adds the rectangle {5,
                    // 2, 6, 3}.
                    comparison.rowBounds[by] =
                        unite(comparison.rowBounds[by], {x, y, x + 1, y + 1});
                }
        }
}

ChangedPixels finish_comparison(TopComparison comparison) {
    ChangedPixels changed{std::move(comparison.marks), {}};
    for (const PixelRect& bounds : comparison.rowBounds)
        changed.bounds = unite(changed.bounds, bounds);
    return changed;
}

ChangedPixels changed_top(const TextureLayout& layout, ByteView source, const Image& image,
                          const ParallelFor& parallel) {
    TopComparison comparison = start_comparison(image);
    const std::uint32_t blocksHigh = (image.height + 3) / 4;
    // Runs are counted in block rows, each costing 16 pixels a block. An image 1024 wide has 4096
    // pixels in a block row, so a task takes 16 of them.
    in_row_runs(blocksHigh, std::size_t{(image.width + 3) / 4} * 16, parallel,
                [&](std::uint32_t first, std::uint32_t end) {
                    compare_block_rows(layout, source, image, first, end, comparison);
                });
    return finish_comparison(std::move(comparison));
}

// Stops at the first marked pixel. The loops end at the image's edge, so an edge block is judged
// by the pixels it really shows.
bool block_changed(const ChangedPixels& changed, std::uint32_t width, std::uint32_t height,
                   std::uint32_t bx, std::uint32_t by) {
    for (std::uint32_t y = by * 4; y < std::min(by * 4 + 4, height); ++y)
        for (std::uint32_t x = bx * 4; x < std::min(bx * 4 + 4, width); ++x)
            if (changed.marks[std::size_t{y} * width + x]) return true;
    return false;
}

// Cluster fit, with colour weighted by alpha where alpha is a blend (DXT3, DXT5): the error
// under nearly transparent pixels counts for little, as it is hardly seen.
int squish_flags(PixelFormat format) {
    const int flags = squish::kColourClusterFit;
    if (format == PixelFormat::dxt1) return flags | squish::kDxt1;
    const int weighted = flags | squish::kWeightColourByAlpha;
    return weighted | (format == PixelFormat::dxt3 ? squish::kDxt3 : squish::kDxt5);
}

void encode_block(const Image& level, std::uint32_t bx, std::uint32_t by, int flags,
                  std::uint8_t* out) {
    std::uint8_t rgba[64] = {};
    int mask = 0;
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            const std::uint32_t px = bx * 4 + x;
            const std::uint32_t py = by * 4 + y;
            // Pixels outside the level stay out of the mask, so they don't pull the block's
            // colours towards the zeros in `rgba`. In a level 5 wide and at least 4 high, the
            // second block of the first row has one real column and the mask 0x1111.
            if (px >= level.width || py >= level.height) continue;
            std::memcpy(rgba + (y * 4 + x) * 4,
                        level.rgba.data() + (std::size_t{py} * level.width + px) * 4, 4);
            mask |= 1 << (y * 4 + x);
        }
    }
    squish::CompressMasked(rgba, mask, out, flags);
}

// What changed at each level: the top's marks carried down, or everything (`all`).
struct LevelChanges {
    // When this is set, `levels` stays empty, so it has to be tested before indexing `levels`.
    bool all = false;
    std::vector<ChangedPixels> levels;
};

// An empty `top` means there is no comparison to go by, as when the picture's size changed, so
// every block is to be encoded.
LevelChanges level_changes(std::optional<ChangedPixels> top, const std::vector<MipLevel>& levels) {
    LevelChanges changes;
    changes.all = !top;
    if (changes.all) return changes;
    changes.levels.push_back(std::move(*top));
    // Each level's marks come from the level directly above and that level's size, so this has to
    // go from the top down.
    for (std::size_t l = 1; l < levels.size(); ++l)
        changes.levels.push_back(
            changed_below(changes.levels.back(), levels[l - 1].width, levels[l - 1].height));
    return changes;
}

// Every level, each made whole from the one above, its rows divided over the cores: a block of
// a small level covers all of it, so any change needs every level whole.
std::vector<Image> make_levels(Image top, std::size_t count, AlphaUse alphaUse,
                               const ParallelFor& parallel) {
    // Measured while `top` is still here; the next statements move it away. Lower levels are then
    // fitted to the top's share, not to that of the level above them.
    const double share = alphaUse == AlphaUse::alphaTest ? opaque_share(top) : 0;
    std::vector<Image> images;
    images.push_back(std::move(top));
    while (images.size() < count) {
        // This reference points into `images`, and push_back may move the elements. The new level
        // is therefore built apart, and `above` isn't used after the push.
        const Image& above = images.back();
        Image below = level_below(above);
        in_row_runs(below.height, below.width, parallel,
                    [&](std::uint32_t first, std::uint32_t end) {
                        make_mip_rows(above, below, first, end);
                    });
        // Needs the whole level, so it waits until all the row runs are done. It comes before the
        // push, so the next level is made from the adjusted picture.
        if (alphaUse == AlphaUse::alphaTest) keep_opaque_share(below, share);
        images.push_back(std::move(below));
    }
    return images;
}

std::vector<BlockJob> block_jobs(const LevelChanges& changes, const std::vector<MipLevel>& levels) {
    std::vector<BlockJob> jobs;
    for (std::uint32_t l = 0; l < levels.size(); ++l) {
        const MipLevel& level = levels[l];
        // The bounds narrow the search and the marks decide. Two small edits in opposite corners
        // span the whole level, yet only the blocks they touch become jobs.
        const PixelRect area =
            changes.all ? whole_rect(level.width, level.height)
                        : block_rect(changes.levels[l].bounds, level.width, level.height);
        // Rounds outwards to whole blocks: an area from row 5 to row 9 (exclusive) covers block
        // rows 1 and 2.
        for (std::uint32_t by = area.top / 4; by < (area.bottom + 3) / 4; ++by)
            for (std::uint32_t bx = area.left / 4; bx < (area.right + 3) / 4; ++bx)
                if (changes.all ||
                    block_changed(changes.levels[l], level.width, level.height, bx, by))
                    jobs.push_back({l, bx, by});
    }
    return jobs;
}

// An empty `changedTop` stands for a new size: the payload is built afresh and every block
// encoded. Otherwise the source's buffer is reused, and blocks without a job keep their bytes
// exactly, which spares them another lossy encoding.
Bytes blocks_payload(const TextureLayout& layout, Bytes source, Image image,
                     std::optional<ChangedPixels> changedTop, const ParallelFor& parallel) {
    const std::uint32_t blockBytes = block_bytes(layout.format);
    const bool sameSize = changedTop.has_value();
    const std::vector<MipLevel> levels =
        sameSize ? layout.levels
                 : full_chain(blockBytes, image.width, image.height, layout.levels.size());
    Bytes payload;
    if (sameSize) {
        payload = std::move(source);
    } else {
        const MipLevel& last = levels.back();
        // The last level ends where the pixel data ends, so its offset and size give the total.
        const auto dataSize = static_cast<std::uint32_t>(last.offset + last.size);
        payload.resize(kTextureHeaderSize + dataSize);
        store_header(payload,
                     {kMagicS3tc, layout.header.fourCC, image.width, image.height, dataSize});
    }
    const AlphaUse alphaUse =
        layout.format == PixelFormat::dxt1 ? AlphaUse::alphaTest : AlphaUse::blend;
    const LevelChanges changes = level_changes(std::move(changedTop), levels);
    // Every level is needed as a picture before encoding starts, because a job may read from
    // whichever level it names.
    const std::vector<Image> images =
        make_levels(std::move(image), levels.size(), alphaUse, parallel);
    const std::vector<BlockJob> jobs = block_jobs(changes, levels);
    const int flags = squish_flags(layout.format);
    std::uint8_t* data = payload.data() + kTextureHeaderSize;
    // No two jobs name the same block, so tasks write separate bytes of the payload and only read
    // the pictures; no lock is needed.
    parallel(task_count(jobs.size(), kBlocksPerTask), [&](std::size_t task) {
        const std::size_t end = std::min(jobs.size(), (task + 1) * kBlocksPerTask);
        for (std::size_t j = task * kBlocksPerTask; j < end; ++j) {
            const BlockJob& job = jobs[j];
            const MipLevel& level = levels[job.level];
            const std::size_t blocksWide = (level.width + 3) / 4;
            std::uint8_t* out =
                data + level.offset + (std::size_t{job.y} * blocksWide + job.x) * blockBytes;
            encode_block(images[job.level], job.x, job.y, flags, out);
        }
    });
    return payload;
}

}  // namespace

// Gives 0 when the signature is wrong or the data ends before the height. The width is at byte 16:
// 8 bytes of signature, 4 of length and 4 of type come before it.
std::uint64_t png_packing_bytes(ByteView png) {
    // The IHDR chunk comes first: its length and type, then the width and height, big-endian.
    constexpr std::size_t kSizeEnd = 24;
    if (!has_png_signature(png) || png.size() < kSizeEnd) return 0;
    const std::uint64_t pixels =
        std::uint64_t{load_u32be(png.data() + 16)} * load_u32be(png.data() + 20);
    constexpr std::uint64_t kBytesPerPixel = 9;
    // The cap comes before the multiplication: two 32-bit sizes can give almost 2^64 pixels, and
    // nine times that would wrap. decode_png gets the same limit in this file.
    return std::min(pixels, kMaxPngPixels) * kBytesPerPixel;
}

// Stands in for a ParallelFor without threads: tasks run in order on the calling thread, and an
// exception from one ends the loop and reaches the caller.
void run_serially(std::size_t count, const std::function<void(std::size_t)>& task) {
    for (std::size_t i = 0; i < count; ++i)
        task(i);
}

std::optional<Bytes> texture_to_png(ByteView payload) {
    const auto layout = texture_layout(payload);
    if (!layout) return std::nullopt;
    auto png = encode_png(decode_level(*layout, payload, 0), texture_has_alpha(*layout, payload));
    // A failed encoding is thrown as lack of memory, so an empty result means that the payload has
    // no pixels to decode.
    if (!png) throw std::bad_alloc();
    return png;
}

PngRefusal texture_png_refusal(ByteView payload) {
    const auto header = read_texture_header(payload, payload.size());
    // Without a texture, or with one that decodes, there is nothing to refuse. Past this line the
    // header is valid but texture_layout turned the texture down.
    if (!header || texture_layout(payload)) return {};
    if (header->magic == kMagicS3tc && header->fourCC != fourcc("DXT1") &&
        header->fourCC != fourcc("DXT3") && header->fourCC != fourcc("DXT5"))
        return {PngRefusal::Kind::undecodedFourCC, *header};
    return {PngRefusal::Kind::shortPixelData, *header};
}

PngTexture png_to_texture(Bytes source, ByteView png, const ParallelFor& parallel) {
    // The function moves `source` out, so it gives the payload once; the overload below calls it a
    // single time.
    return png_to_texture([&] { return std::optional<Bytes>(std::move(source)); }, png, parallel);
}

PngTexture png_to_texture(const std::function<std::optional<Bytes>()>& decodeSource, ByteView png,
                          const ParallelFor& parallel) {
    DecodedPng decoded;
    std::optional<Bytes> decodedSource;
    // The source is decoded while the picture decodes.
    parallel(2, [&](std::size_t task) {
        if (task == 0)
            decoded = decode_png(png, kMaxPngPixels);
        else
            decodedSource = decodeSource();
    });
    const std::optional<TextureLayout> layout =
        decodedSource ? texture_layout(*decodedSource) : std::nullopt;
    // The source is judged before the picture, so when both are unusable the fault is noTexture.
    if (!layout) return unsupported({PngFault::Kind::noTexture});
    if (!decoded.image) return unsupported(decoded.fault);
    Bytes& source = *decodedSource;
    Image& image = *decoded.image;
    AlphaFit alphaFit;
    // Has to come before the comparison. A DXT1 pixel saved with alpha 200 would otherwise differ
    // from the source's 255 and force an encoding for something the texture can't hold.
    fit_alpha(layout->format, image, 0, image.height, alphaFit);
    const PictureAlpha alpha = picture_alpha(alphaFit, *layout, source);
    // Carries `alpha` too, so the caller learns of dropped alpha even when the payload stays as it
    // was.
    const PngTexture keep{PngTexture::Outcome::keepSource, {}, {}, alpha};
    const bool sameSize =
        image.width == layout->header.width && image.height == layout->header.height;
    if (!is_block_format(layout->format)) {
        // sameSize is tested first, as same_visible_pixels compares only lengths and decoding is
        // wasted on another size.
        if (sameSize && same_visible_pixels(decode_level(*layout, source, 0).rgba, image.rgba))
            return keep;
        return new_payload(rows_payload(*layout, std::move(source), image, sameSize), alpha);
    }
    // Left empty when the sizes differ, which is how blocks_payload knows to lay out a new chain.
    std::optional<ChangedPixels> changedTop;
    if (sameSize) {
        changedTop = changed_top(*layout, source, image, parallel);
        // Empty bounds mean that no pixel was marked, so the lower levels need no work either.
        if (changedTop->bounds.empty()) return keep;
    }
    return new_payload(blocks_payload(*layout, std::move(source), std::move(image),
                                      std::move(changedTop), parallel),
                       alpha);
}

namespace {

// A texture of the kind and size given whose pixel data is all zero: png_to_texture encodes a
// picture of that size into it.
Bytes blank_texture(std::uint32_t magic, std::uint32_t fourCC, std::uint32_t width,
                    std::uint32_t height, bool fullChain) {
    std::uint64_t dataSize = std::uint64_t{width} * height * (magic == kMagicAbgr ? 4 : 3);
    if (magic == kMagicS3tc) {
        const std::uint32_t blockBytes = fourCC == fourcc("DXT1") ? 8 : 16;
        dataSize = 0;
        // 64 is no real limit: halving a 32-bit size reaches 1 within 32 levels.
        const std::size_t maxLevels = fullChain ? std::size_t{64} : std::size_t{1};
        // An 8x8 DXT1 texture with its full chain takes 32 + 8 + 8 + 8 = 56 bytes, as levels below
        // 4x4 still fill a whole block.
        for (const MipLevel& level : full_chain(blockBytes, width, height, maxLevels))
            dataSize += level.size;
    }
    Bytes payload;
    // Eight 32-bit words make up the 32-byte header, in the order store_header uses; the last
    // three are the reserved ones.
    for (const std::uint32_t value :
         {magic, fourCC, width, height, static_cast<std::uint32_t>(dataSize), 0u, 0u, 0u})
        append_u32le(payload, value);
    payload.resize(payload.size() + static_cast<std::size_t>(dataSize), 0);
    return payload;
}

}  // namespace

PngTexture png_to_new_texture(ByteView png, bool tga, bool fullChain, const ParallelFor& parallel) {
    const DecodedPng decoded = decode_png(png, kMaxPngPixels);
    if (!decoded.image) return unsupported(decoded.fault);
    const Image& image = *decoded.image;
    bool opaque = true;
    for (std::size_t i = 3; i < image.rgba.size() && opaque; i += 4)
        opaque = image.rgba[i] == 255;
    // The kind follows from the alpha, so fit_alpha finds nothing to change later: opaque pictures
    // get a format without alpha or with one bit, the rest one that stores it in full. `fullChain`
    // matters for S3TC alone.
    const std::uint32_t magic = !tga ? kMagicS3tc : opaque ? kMagicBgr : kMagicAbgr;
    const std::uint32_t fourCC = tga ? 0 : fourcc(opaque ? "DXT1" : "DXT5");
    // A function, not a value, because the first blank is moved into png_to_texture and a second
    // may be needed below.
    const auto blank = [&] {
        return blank_texture(magic, fourCC, image.width, image.height, fullChain);
    };
    // The blank has the picture's size, so this runs as an edit of it. Blocks that look like zero
    // bytes decoded are left alone: in DXT5 these are fully transparent, in DXT1 opaque black.
    PngTexture made = png_to_texture(blank(), png, parallel);
    // A picture that is all zero is the blank texture itself.
    if (made.outcome == PngTexture::Outcome::keepSource)
        return {PngTexture::Outcome::payload, blank(), {}};
    return made;
}

}  // namespace mirevolt
