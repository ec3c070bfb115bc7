/*
 * Builds PNG files chunk by chunk, spoils them in chosen ways and checks that decode_png gives
 * either an image or a fault; then checks that what encode_png writes decodes to the same pixels.
 * PngParts holds the pieces of a file, so a case can change fields or image data before file()
 * joins them, while later damage is done to the finished bytes at offsets found by walking the
 * chunks. The noise comes from a generator with fixed seeds, so each run tests the same bytes.
 */
#include "codec/png.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>

#include "tools/pak_writer.hpp"

namespace mirevolt {
namespace {

// The file without its last `count` bytes. (Erased rather than resized: GCC's overflow warning
// misreads a vector shrunk by resize in the sanitized builds.)
void drop_last(Bytes& file, std::size_t count) {
    // A count larger than the file empties it; without the min the iterator would fall before the
    // beginning.
    file.erase(file.end() - static_cast<std::ptrdiff_t>(std::min(count, file.size())), file.end());
}

using pakwriter::append_png_chunk;

void append_big_endian(Bytes& out, std::uint32_t value) {
    // PNG stores its integers with the highest byte first. The shift is signed so that it can
    // reach -8 and end the loop.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

Bytes zlib_compressed(ByteView bytes) {
    // Holds the room in the buffer on the way into compress2 and the length written on the way
    // out, which the resize then uses.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 6),
              Z_OK);
    out.resize(size);
    return out;
}

// A PNG file and the chunks that make it, each of which a case may change.
struct PngParts {
    // noise_parts fills the first four fields by position, so their order here must stay width,
    // height, bit depth, colour type.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bitDepth = 8;
    std::uint8_t colourType = 6;
    std::uint8_t interlace = 0;
    // file() writes the stream and never looks at the rows. A case that changes the rows, the size
    // or the interlacing has to set a matching stream itself.
    Bytes rows;                 // filtered rows
    Bytes stream;               // their zlib stream
    std::size_t idatPiece = 0;  // the stream in IDAT chunks of this size (0: one chunk)
    std::vector<std::pair<std::string, Bytes>> before;   // chunks between IHDR and IDAT
    std::vector<std::pair<std::string, Bytes>> between;  // after the first IDAT chunk
    std::vector<std::pair<std::string, Bytes>> after;    // after the IDAT chunks
    bool end = true;                                     // IEND

    Bytes file() const {
        Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        Bytes header;
        append_big_endian(header, width);
        append_big_endian(header, height);
        // With the two sizes this makes the 13 bytes of IHDR; the two zeros are the compression
        // and filter methods, for which PNG defines no other value.
        header.insert(header.end(), {bitDepth, colourType, 0, 0, interlace});
        append_png_chunk(png, "IHDR", header);
        for (const auto& [type, data] : before)
            append_png_chunk(png, type.c_str(), data);
        // A stream of 250 bytes with pieces of 100 becomes chunks of 100, 100 and 50. An empty
        // stream makes the piece 0, but then the loop doesn't run, so it can't hang.
        const std::size_t piece = idatPiece ? idatPiece : stream.size();
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            append_png_chunk(png, "IDAT",
                             ByteView(stream).subspan(at, std::min(piece, stream.size() - at)));
            if (at == 0)
                for (const auto& [type, data] : between)
                    append_png_chunk(png, type.c_str(), data);
        }
        for (const auto& [type, data] : after)
            append_png_chunk(png, type.c_str(), data);
        if (end) append_png_chunk(png, "IEND", {});
        return png;
    }
};

// Rows of noise with every filter type in turn, `rowBytes` bytes each behind the filter byte.
PngParts noise_parts(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                     std::uint8_t colourType, std::size_t rowBytes) {
    PngParts parts{width, height, bitDepth, colourType};
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
        // The filter byte runs through 0 to 4, the five types PNG defines, so any row content is
        // valid whatever the noise behind it.
        parts.rows.push_back(static_cast<std::uint8_t>(y % 5));
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // The multiplication wraps, as unsigned arithmetic may. The byte is taken from bit 16
            // up because the low bits of such a generator repeat after a short period.
            state = state * 1103515245 + 12345;
            parts.rows.push_back(static_cast<std::uint8_t>(state >> 16));
        }
    }
    parts.stream = zlib_compressed(parts.rows);
    return parts;
}

Image noise_image(std::uint32_t width, std::uint32_t height) {
    Image image{width, height, Bytes(std::size_t{width} * height * 4)};
    std::uint32_t state = 7;
    for (std::uint8_t& byte : image.rgba) {
        state = state * 1103515245 + 12345;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return image;
}

PngParts rgba(std::uint32_t width, std::uint32_t height) {
    return noise_parts(width, height, 8, 6, std::size_t{width} * 4);
}

// The bytes of the seven passes of an interlaced picture, filter bytes included.
std::size_t interlaced_rows_bytes(std::uint32_t width, std::uint32_t height,
                                  std::size_t pixelBytes) {
    struct Pass {
        std::uint32_t x, y, dx, dy;
    };
    constexpr Pass kPasses[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::size_t bytes = 0;
    for (const Pass& pass : kPasses) {
        // Rounds up the number of pixels a pass takes from a row: for width 61 the first pass has
        // (61 - 0 + 7) / 8 = 8 columns. The comparison comes first because the subtraction is
        // unsigned and would wrap for a picture narrower than the pass's start.
        const std::size_t columns = width > pass.x ? (width - pass.x + pass.dx - 1) / pass.dx : 0;
        const std::size_t rows = height > pass.y ? (height - pass.y + pass.dy - 1) / pass.dy : 0;
        // A pass with no columns has no rows in the stream either, so its filter bytes must not be
        // counted. At width 1 the second pass, which starts at column 4, adds nothing.
        if (columns) bytes += rows * (1 + columns * pixelBytes);
    }
    return bytes;
}

Bytes palette_chunk() {
    Bytes palette;
    // 16 colours cover every value of a 4-bit index, so noise can't point outside the palette. The
    // largest value, 47 * 5 = 235, still fits a byte.
    for (int i = 0; i < 16 * 3; ++i)
        palette.push_back(static_cast<std::uint8_t>(i * 5));
    return palette;
}

// The offset of the first chunk of `type` in a file, at its length field.
std::size_t chunk_at(const Bytes& file, const char* type) {
    const std::string_view wanted(type, 4);
    // Starts behind the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and
    // a 4-byte CRC, so the next one begins 12 + length further on. The condition keeps the length
    // and type inside the file.
    for (std::size_t at = 8; at + 8 <= file.size();) {
        const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                   std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (std::string_view(reinterpret_cast<const char*>(&file[at + 4]), 4) == wanted) return at;
        at += 12 + length;
    }
    // Records a failure but doesn't stop the test, so the caller goes on with offset 0.
    ADD_FAILURE() << "no " << type << " chunk";
    return 0;
}

// One bit changed in the CRC of the `nth` chunk of `type`.
void break_crc(Bytes& file, const char* type, int nth = 0) {
    std::size_t at = chunk_at(file, type);
    // Steps over whole chunks without looking at their types, so nth is right only where chunks of
    // the type follow one another, as IDAT chunks do. Only the low two bytes of the length are
    // read, which is enough for chunks below 65536 bytes.
    for (; nth > 0; --nth) {
        const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
        at += 12 + length;
    }
    const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
    // The CRC begins behind the length, the type and the data.
    file[at + 8 + length] ^= 0x01;
}

// Well-formed pictures of every kind decode; a picture that is damaged anywhere (a wrong CRC,
// no IEND, cut short, image data that doesn't hold the rows) gives no image and a reason.
TEST(PngDecode, ReadsWholePicturesAndRefusesDamagedOnes) {
    struct Case {
        const char* name;
        bool decodes;
        std::function<void(PngParts&)> change;    // before the file is made
        std::function<void(Bytes&)> damage = {};  // after
    };
    const auto noChange = [](PngParts&) {};
    const Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
    const auto palette = [](PngParts& p) {
        // Replaces the whole picture, so it must come before the chunks are added. Two pixels
        // share a byte: (37 * 4 + 7) / 8 = 19 bytes a row. tRNS follows PLTE and gives alpha for
        // the first three colours; PNG treats the others as opaque.
        p = noise_parts(37, 21, 4, 3, (37 * 4 + 7) / 8);
        p.before.push_back({"PLTE", palette_chunk()});
        p.before.push_back({"tRNS", Bytes{0, 128, 255}});
    };
    const auto pieces = [](PngParts& p) { p.idatPiece = 100; };
    // The cuts at the end follow from IEND's 12 bytes: 4 of length, 4 of type, 4 of CRC. Dropping
    // 1 leaves part of the CRC, 4 removes it, 5 also takes the last letter of the type, and 12
    // removes the chunk. Cut to 20 bytes, the file ends after the width in IHDR.
    const Case cases[] = {
        {"RGBA, one IDAT chunk", true, noChange},
        {"RGBA, IDAT chunks of 100 bytes", true, pieces},
        {"text chunks before and after the image data", true,
         [&](PngParts& p) {
             p.before.push_back({"tEXt", text});
             p.after.push_back({"tEXt", text});
         }},
        {"palette with transparency", true, palette},
        {"1-bit grey", true, [](PngParts& p) { p = noise_parts(33, 9, 1, 0, 5); }},
        {"16-bit RGB", true, [](PngParts& p) { p = noise_parts(19, 11, 16, 2, 19 * 6); }},
        {"interlaced", true,
         [](PngParts& p) {
             p.interlace = 1;
             // Zeros will do for every pass, since a filter byte of 0 means an unfiltered row. The
             // total has to be right, because the passes have rows of different lengths and the
             // ordinary rows would not fit.
             p.stream = zlib_compressed(Bytes(interlaced_rows_bytes(p.width, p.height, 4), 0));
         }},
        {"wrong CRC in IHDR", false, noChange, [](Bytes& f) { break_crc(f, "IHDR"); }},
        {"wrong CRC in PLTE", false, palette, [](Bytes& f) { break_crc(f, "PLTE"); }},
        {"wrong CRC in the one IDAT", false, noChange, [](Bytes& f) { break_crc(f, "IDAT"); }},
        {"wrong CRC in the first IDAT of many", false, pieces,
         [](Bytes& f) { break_crc(f, "IDAT"); }},
        {"wrong CRC in the last IDAT of many", false, pieces,
         [](Bytes& f) {
             const std::size_t idats = chunk_at(f, "IEND") - chunk_at(f, "IDAT");
             break_crc(f, "IDAT", static_cast<int>(idats / 112) - 1);
         }},
        {"wrong CRC in IEND", false, noChange, [](Bytes& f) { break_crc(f, "IEND"); }},
        {"wrong CRC in a text chunk after the image data", false,
         [&](PngParts& p) {
             p.after.push_back({"tEXt", text});
         },
         [](Bytes& f) { break_crc(f, "tEXt"); }},
        {"no IEND", false, [](PngParts& p) { p.end = false; }},
        {"cut in IEND's CRC", false, noChange, [](Bytes& f) { drop_last(f, 1); }},
        {"cut after IEND's type", false, noChange, [](Bytes& f) { drop_last(f, 4); }},
        {"cut in IEND's head", false, noChange, [](Bytes& f) { drop_last(f, 5); }},
        {"cut before IEND", false, noChange, [](Bytes& f) { drop_last(f, 12); }},
        {"cut in the image data", false, noChange,
         [](Bytes& f) { drop_last(f, f.size() - f.size() / 2); }},
        {"cut in IHDR", false, noChange, [](Bytes& f) { drop_last(f, f.size() - 20); }},
        {"a wrong Adler-32", false, [](PngParts& p) { p.stream.back() ^= 1; }},
        {"a stream cut short", false, [](PngParts& p) { p.stream.resize(p.stream.size() / 2); }},
        {"a stream of too few rows", false,
         [](PngParts& p) {
             // A sound zlib stream with a correct checksum that simply holds 10 bytes less than
             // the rows need.
             p.stream = zlib_compressed(ByteView(p.rows).first(p.rows.size() - 10));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so no change carries over to the next. Changes come before
        // file() and damage after it.
        PngParts parts = rgba(61, 17);
        c.change(parts);
        Bytes file = parts.file();
        if (c.damage) c.damage(file);
        const DecodedPng decoded = decode_png(file, 1u << 20);
        EXPECT_EQ(decoded.image.has_value(), c.decodes) << static_cast<int>(decoded.fault.kind);
        // Together with the line above, this demands that image and fault exclude each other: a
        // picture has no fault, and a refusal names one.
        EXPECT_EQ(decoded.fault.kind == PngFault::Kind::none, c.decodes);
        if (decoded.image) {
            EXPECT_EQ(decoded.image->width, parts.width);
            EXPECT_EQ(decoded.image->height, parts.height);
        }
    }
}

// A picture whose rows each favour another filter: flat, a ramp across, a ramp down, a
// diagonal ramp, and noise, in bands.
Image banded_picture(std::uint32_t width, std::uint32_t height) {
    Image image{width, height, Bytes(std::size_t{width} * height * 4)};
    std::uint32_t state = 99;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            state = state * 1103515245 + 12345;
            // The patterns for one pixel, in the order flat, across, down, diagonal, noise.
            const std::uint32_t values[] = {7, x * 3, y * 5, x + y * 2, state >> 16};
            // Bands are three rows high, and each channel is one pattern ahead of the last. In row
            // 4, channel 2 takes (1 + 2) % 5 = 3, the diagonal ramp. Alpha varies too, so dropping
            // it makes a visible difference.
            for (std::uint32_t c = 0; c < 4; ++c)
                image.rgba[(std::size_t{y} * width + x) * 4 + c] =
                    static_cast<std::uint8_t>(values[(y / 3 + c) % 5] + c);
        }
    return image;
}

std::size_t count_chunks(const Bytes& file, std::string_view type) {
    std::size_t count = 0;
    // The same walk as in chunk_at, but to the end of the file; finding none is a valid answer
    // here.
    for (std::size_t at = 8; at + 8 <= file.size();) {
        const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                   std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (std::string_view(reinterpret_cast<const char*>(&file[at + 4]), 4) == type) ++count;
        at += 12 + length;
    }
    return count;
}

// Every picture comes back with its pixels (RGB ones opaque), whatever filters its rows take,
// in one IDAT chunk or, for image data past 1 MiB, in several.
TEST(PngEncode, WritesPicturesThatDecodeToTheirPixels) {
    struct Case {
        std::uint32_t width, height;
        std::size_t idatChunks;
    };
    for (const Case& c : {Case{1, 1, 1}, Case{1, 9, 1}, Case{9, 1, 1}, Case{61, 17, 1},
                          Case{300, 200, 1}, Case{600, 600, 2}}) {
        // The banded picture would shrink too much to need a second chunk. Noise of 600x600 hardly
        // shrinks: 600 * 2401 = 1440600 bytes as RGBA and 600 * 1801 = 1080600 as RGB, both
        // between 1 and 2 MiB, hence two chunks either way.
        const Image image =
            c.idatChunks > 1 ? noise_image(c.width, c.height) : banded_picture(c.width, c.height);
        for (const bool alpha : {true, false}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                         (alpha ? " RGBA" : " RGB"));
            const auto png = encode_png(image, alpha);
            ASSERT_TRUE(png);
            // Offset 25 is 8 bytes of signature, 8 of chunk length and type, 8 of width and
            // height, and 1 of bit depth.
            EXPECT_EQ((*png)[25], alpha ? 6 : 2);  // the colour type
            EXPECT_EQ(count_chunks(*png, "IDAT"), c.idatChunks);
            const DecodedPng back = decode_png(*png, 1u << 23);
            ASSERT_TRUE(back.image) << static_cast<int>(back.fault.kind);
            // Without alpha the file holds no such channel and the decoder fills in 255, so the
            // same is done to the copy before comparing.
            Image expected = image;
            if (!alpha)
                for (std::size_t i = 3; i < expected.rgba.size(); i += 4)
                    expected.rgba[i] = 255;
            EXPECT_EQ(back.image->rgba, expected.rgba);
        }
    }
}

}  // namespace
}  // namespace mirevolt
