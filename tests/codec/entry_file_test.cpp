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

}  // namespace
}  // namespace mirevolt
