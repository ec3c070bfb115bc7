#include "codec/png.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "codec/png_image_data.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt {
namespace {

using pakwriter::append_png_chunk;

void append_big_endian(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

Bytes zlib_compressed(ByteView bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 6),
              Z_OK);
    out.resize(size);
    return out;
}

// A PNG file and the chunks that make it, each of which a case may change.
struct PngParts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bitDepth = 8;
    std::uint8_t colourType = 6;
    std::uint8_t interlace = 0;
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
        header.insert(header.end(), {bitDepth, colourType, 0, 0, interlace});
        append_png_chunk(png, "IHDR", header);
        for (const auto& [type, data] : before)
            append_png_chunk(png, type.c_str(), data);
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
        parts.rows.push_back(static_cast<std::uint8_t>(y % 5));
        for (std::size_t i = 0; i < rowBytes; ++i) {
            state = state * 1103515245 + 12345;
            parts.rows.push_back(static_cast<std::uint8_t>(state >> 16));
        }
    }
    parts.stream = zlib_compressed(parts.rows);
    return parts;
}

PngParts rgba(std::uint32_t width, std::uint32_t height) {
    return noise_parts(width, height, 8, 6, std::size_t{width} * 4);
}

Bytes stored_file(ByteView file, const InflatedImageData& data) {
    Bytes whole(stored_file_size(file, data));
    EXPECT_TRUE(read_stored_file(file, data, 0, whole.data(), whole.size()));
    return whole;
}

// Files of every kind, plain and not: libdeflate inflates the plain ones, and each gives the
// pixels, or the reason, that zlib through libspng gives.
TEST(PngInflate, GivesWhatLibspngGivesForPlainAndOddFiles) {
    struct Case {
        const char* name;
        bool plain;
        std::function<void(PngParts&)> change;
    };
    const auto noChange = [](PngParts&) {};
    const Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
    const Case cases[] = {
        {"RGBA, one IDAT chunk", true, noChange},
        {"RGBA, IDAT chunks of 100 bytes", true, [](PngParts& p) { p.idatPiece = 100; }},
        {"a text chunk before and after the image data", true,
         [&](PngParts& p) {
             p.before.push_back({"tEXt", text});
             p.after.push_back({"tEXt", text});
         }},
        {"palette with transparency", true,
         [](PngParts& p) {
             p = noise_parts(37, 21, 4, 3, (37 * 4 + 7) / 8);
             Bytes palette;
             for (int i = 0; i < 16 * 3; ++i)
                 palette.push_back(static_cast<std::uint8_t>(i * 5));
             p.before.push_back({"PLTE", palette});
             p.before.push_back({"tRNS", Bytes{0, 128, 255}});
         }},
        {"1-bit grey", true, [](PngParts& p) { p = noise_parts(33, 9, 1, 0, 5); }},
        {"16-bit RGB", true, [](PngParts& p) { p = noise_parts(19, 11, 16, 2, 19 * 6); }},
        {"interlaced", false,
         [](PngParts& p) {
             p.interlace = 1;
             p.stream = zlib_compressed(Bytes(2000, 0));
         }},
        {"another chunk between IDAT chunks", false,
         [&](PngParts& p) {
             p.idatPiece = 100;
             p.between.push_back({"tEXt", text});
         }},
        {"bytes after the zlib stream", false,
         [](PngParts& p) {
             p.stream.insert(p.stream.end(), {1, 2, 3});
         }},
        {"a stream of too few rows", false,
         [](PngParts& p) {
             p.stream = zlib_compressed(ByteView(p.rows).first(p.rows.size() - 10));
         }},
        {"a stream of too many rows", false,
         [](PngParts& p) {
             Bytes more = p.rows;
             more.resize(more.size() + 10, 0);
             p.stream = zlib_compressed(more);
         }},
        {"a wrong Adler-32", false, [](PngParts& p) { p.stream.back() ^= 1; }},
        {"a stream cut short", false, [](PngParts& p) { p.stream.resize(p.stream.size() / 2); }},
        {"no IEND", false, [](PngParts& p) { p.end = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngParts parts = rgba(61, 17);
        c.change(parts);
        const Bytes file = parts.file();
        EXPECT_EQ(inflate_image_data(file, parts.rows.size()).has_value(), c.plain);
        const DecodedPng fast = decode_png(file, 1u << 20);
        const DecodedPng zlib = decode_png(file, 1u << 20, PngInflater::libspng);
        EXPECT_EQ(fast.why, zlib.why);
        ASSERT_EQ(fast.image.has_value(), zlib.image.has_value());
        if (fast.image) {
            EXPECT_EQ(fast.image->rgba, zlib.image->rgba);
        }
    }
}

// What the decoding holds besides the pixels is charged from the header alone: the inflated rows
// and the IDAT chunks copied together; nothing where it inflates no rows at once.
TEST(PngInflate, ChargesTheRowsAndTheDataCopiedTogether) {
    PngParts parts = rgba(61, 17);
    parts.idatPiece = 100;
    const Bytes file = parts.file();
    EXPECT_EQ(png_decoding_bytes(file, 61 * 17), parts.rows.size() + file.size());
    EXPECT_EQ(png_decoding_bytes(file, 61 * 17 - 1), 0u);
    parts.interlace = 1;
    EXPECT_EQ(png_decoding_bytes(parts.file(), 1u << 20), 0u);
    EXPECT_EQ(png_decoding_bytes(ByteView(file).first(28), 1u << 20), 0u);
}

TEST(PngInflate, RefusesFilesWithAWrongCrcOrCutShort) {
    const Bytes file = rgba(8, 8).file();
    const std::size_t rowsSize = 8 * (1 + 8 * 4);
    ASSERT_TRUE(inflate_image_data(file, rowsSize));
    for (const std::size_t at : {std::size_t{20}, std::size_t{45}, file.size() - 2}) {
        Bytes damaged = file;
        damaged[at] ^= 0x10;  // in IHDR, in IDAT, in IEND's CRC
        EXPECT_FALSE(inflate_image_data(damaged, rowsSize)) << at;
        EXPECT_EQ(decode_png(damaged, 1000).why,
                  decode_png(damaged, 1000, PngInflater::libspng).why);
    }
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{8}, std::size_t{30}, file.size() - 1})
        EXPECT_FALSE(inflate_image_data(ByteView(file).first(size), rowsSize)) << size;
}

// The file as libspng reads it: read in pieces of any size from anywhere, the same bytes; its
// rows in stored blocks across more than one 1 MiB chunk; nothing read past its end.
TEST(PngInflate, StoredFileReadsTheSameInAnyPieces) {
    PngParts parts = rgba(700, 400);  // 1.1 MB of rows
    parts.before.push_back({"tEXt", Bytes{'a', 0, 'b'}});
    parts.after.push_back({"tEXt", Bytes{'c', 0, 'd'}});
    const Bytes file = parts.file();
    const auto data = inflate_image_data(file, parts.rows.size());
    ASSERT_TRUE(data);
    const Bytes whole = stored_file(file, *data);
    // The chunks before and after the image data are the file's.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(data->begin),
                           whole.begin()));
    const std::size_t tail = file.size() - data->end;
    EXPECT_TRUE(std::equal(file.end() - static_cast<std::ptrdiff_t>(tail), file.end(),
                           whole.end() - static_cast<std::ptrdiff_t>(tail)));
    // Two IDAT chunks, holding the zlib header, the rows in stored blocks and the Adler-32.
    const std::size_t blocks = (parts.rows.size() + 65534) / 65535;
    EXPECT_EQ(whole.size(), file.size() - (data->end - data->begin) + 2 * 12 + 2 +
                                parts.rows.size() + blocks * 5 + 4);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096},
                                    std::size_t{65540}, std::size_t{1} << 20}) {
        Bytes pieces(whole.size());
        for (std::size_t at = 0; at < pieces.size(); at += piece) {
            const std::size_t size = std::min(piece, pieces.size() - at);
            ASSERT_TRUE(read_stored_file(file, *data, at, pieces.data() + at, size)) << at;
        }
        EXPECT_EQ(pieces, whole) << piece;
    }
    std::uint8_t byte = 0;
    EXPECT_TRUE(read_stored_file(file, *data, whole.size() - 1, &byte, 1));
    EXPECT_FALSE(read_stored_file(file, *data, whole.size(), &byte, 1));
    EXPECT_FALSE(read_stored_file(file, *data, whole.size() - 1, &byte, 2));
    // And it decodes to the pixels that the file decodes to.
    const DecodedPng fast = decode_png(file, 1u << 20);
    const DecodedPng zlib = decode_png(file, 1u << 20, PngInflater::libspng);
    ASSERT_TRUE(fast.image) << fast.why;
    ASSERT_TRUE(zlib.image) << zlib.why;
    EXPECT_EQ(fast.image->rgba, zlib.image->rgba);
}

}  // namespace
}  // namespace mirevolt
