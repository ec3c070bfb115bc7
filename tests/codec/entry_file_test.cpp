#include "codec/entry_file.hpp"

#include <gtest/gtest.h>

#include "tools/pak_writer.hpp"

namespace mirevolt {
namespace {

using pakwriter::envelope_of;
using pakwriter::extracted_file;
using pakwriter::sample_bytes;
using pakwriter::texture_payload;

// The file compared in pieces, counting the bytes read.
bool matches_in_pieces(const Bytes& file, ByteView stored, bool compressed, std::size_t& read) {
    const FilePieces pieces = [&](std::uint64_t pos, std::size_t count) -> std::optional<ByteView> {
        EXPECT_LE(count, kFilePiece);
        if (pos + count > file.size()) return std::nullopt;
        read += count;
        return ByteView(file).subspan(static_cast<std::size_t>(pos), count);
    };
    return is_extracted_file_in_pieces(file.size(), pieces, stored, compressed);
}

// A DDS file of more than two pieces, stored compressed and not: a byte changed anywhere (in
// the header, at each side of the header's end and of a piece's) is a change, as it is for the
// whole-file comparison; a file of another size is not read at all.
TEST(EntryFile, FileComparedInPiecesAsWhole) {
    const Bytes pixels = sample_bytes(2 * kFilePiece + 1000, 9, false);
    const Bytes payload = texture_payload(kMagicS3tc, fourcc("DXT1"), 1024, 1024, pixels);
    const Bytes extracted = extracted_file(payload);
    ASSERT_EQ(payload_to_file(payload).header.size(), 128u);
    ASSERT_GT(extracted.size(), 2 * kFilePiece);
    const std::size_t changedAt[] = {
        0, 127, 128, kFilePiece - 1, kFilePiece, 2 * kFilePiece, extracted.size() - 1};
    for (const bool compressed : {false, true}) {
        const Bytes stored = compressed ? envelope_of(payload) : payload;
        std::size_t read = 0;
        EXPECT_TRUE(matches_in_pieces(extracted, stored, compressed, read));
        EXPECT_EQ(read, extracted.size());
        for (const std::size_t at : changedAt) {
            Bytes file = extracted;
            file[at] ^= 0x01;
            EXPECT_FALSE(matches_in_pieces(file, stored, compressed, read)) << at;
            EXPECT_FALSE(is_extracted_file(file, stored, compressed)) << at;
        }
        for (const Bytes& other : {Bytes(extracted.begin(), extracted.end() - 1), [&] {
                                       Bytes longer = extracted;
                                       longer.push_back(0);
                                       return longer;
                                   }()}) {
            read = 0;
            EXPECT_FALSE(matches_in_pieces(other, stored, compressed, read));
            EXPECT_EQ(read, 0u);
        }
    }
}

// Files of the sizes an untouched file mostly has (the payload's own, or a texture's pixel
// data behind a DDS or TGA header) and of others: each is what x writes exactly when it is that
// file, and one of another size than x writes is not read.
TEST(EntryFile, FileOfAnySizeComparedByWhatXWrites) {
    const Bytes text = sample_bytes(5000, 3, true);
    const Bytes dds =
        texture_payload(kMagicS3tc, fourcc("DXT1"), 64, 64, sample_bytes(2048, 4, false));
    const Bytes tga = texture_payload(kMagicBgr, 0, 16, 16, sample_bytes(768, 5, false));
    Bytes ddsWithTail = dds;  // bytes past the pixel data, which x doesn't write
    ddsWithTail.resize(dds.size() + 40, 7);
    const auto grown = [](Bytes file, std::size_t by) {
        file.resize(file.size() + by, 0);
        return file;
    };
    const struct {
        const char* what;
        const Bytes& payload;
        Bytes file;
        bool same;
    } cases[] = {
        {"text", text, text, true},
        {"text and a DDS header's worth more", text, grown(text, 96), false},
        {"text and a TGA header's worth less", text, Bytes(text.begin(), text.end() - 14), false},
        {"DDS", dds, extracted_file(dds), true},
        {"DDS payload as it is", dds, dds, false},
        {"TGA", tga, extracted_file(tga), true},
        {"DDS of a payload with a tail", ddsWithTail, extracted_file(ddsWithTail), true},
        {"the payload with a tail as it is", ddsWithTail, ddsWithTail, false},
    };
    for (const auto& c : cases) {
        for (const bool compressed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (compressed ? ", compressed" : ""));
            const Bytes stored = compressed ? envelope_of(c.payload) : c.payload;
            std::size_t read = 0;
            EXPECT_EQ(matches_in_pieces(c.file, stored, compressed, read), c.same);
            EXPECT_EQ(read, c.same ? c.file.size() : 0u);
            EXPECT_EQ(is_extracted_file(c.file, stored, compressed), c.same);
        }
    }
}

}  // namespace
}  // namespace mirevolt
