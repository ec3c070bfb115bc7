/*
 * Checks how the rows of an archive listing are made. The formatting tests pass ready values to
 * the formatters and compare whole lines, so column widths are part of what they pin. The others
 * build stored bytes in memory, run them through read_listed_head and then describe_entry, and
 * look at the resulting ListedEntry. There is no archive directory here: a source holds one
 * entry's stored bytes alone. Compressed inputs are an 8-byte prefix, raw size then total member
 * size as little-endian u32, followed by gzip members, and the damage cases depend on those
 * offsets.
 */
#include "commands/list.hpp"

#include <gtest/gtest.h>

#include "tools/pak_writer.hpp"

namespace mirevolt {
namespace {

using pakwriter::envelope_of;
using pakwriter::sample_bytes;
using pakwriter::texture_payload;
using pakwriter::to_bytes;

TextureHeader texture(std::uint32_t magic, std::uint32_t fourCC, std::uint32_t width,
                      std::uint32_t height, std::uint32_t dataSize = 0) {
    return {
        .magic = magic, .fourCC = fourCC, .width = width, .height = height, .dataSize = dataSize};
}

TEST(ListFormat, OneLinePerEntry) {
    struct Case {
        ListedEntry entry;
        const char* path;
        const char* line;
    };
    // The 10 of the DXT5 row is a mipmap count that follows from dataSize: at 16 bytes per 4x4
    // block, 512x256 takes 131072 bytes, and the ten levels down to 1x1 add up to 174800. With a
    // dataSize of 0 the count is 1, and 24- and 32-bit textures show a dash. Text wider than its
    // column, such as 4294967295x1 or #0A203141, pushes the rest of the row right but keeps one
    // space after it.
    const Case cases[] = {
        {{.payloadSize = 53, .storedSize = 53},
         ".\\data\\config\\settings.ini",
         "        53         53 --- file    -           -  .\\data\\config\\settings.ini"},
        {{.payloadSize = 216,
          .storedSize = 239,
          .compressed = true,
          .content = ListedContent::texture,
          .texture = texture(kMagicS3tc, fourcc("DXT5"), 512, 256, 174800)},
         ".\\t\\wall.texture.dds",
         "       216        239 c-- DXT5    512x256     10 .\\t\\wall.texture.dds"},
        {{.payloadSize = 128,
          .storedSize = 128,
          .hasTrailer = true,
          .content = ListedContent::texture,
          .texture = texture(kMagicBgr, 0, 8, 4)},
         ".\\icon.tga",
         "       128        128 -t- BGR24   8x4         -  .\\icon.tga"},
        {{.payloadSize = 4294967295u,
          .storedSize = 4294967295u,
          .compressed = true,
          .hasTrailer = true,
          .content = ListedContent::texture,
          .texture = texture(kMagicAbgr, 0, 4294967295u, 1)},
         ".\\big.tga",
         "4294967295 4294967295 ct- ABGR32  4294967295x1 -  .\\big.tga"},
        // A FourCC that isn't four printable characters is shown in hex, as one word.
        {{.content = ListedContent::texture, .texture = texture(kMagicS3tc, 0x0A203141u, 1, 1)},
         ".\\odd.texture.dds",
         "         0          0 --- #0A203141 1x1         1  .\\odd.texture.dds"},
        {{.payloadSize = 9,
          .storedSize = 30,
          .compressed = true,
          .refused = true,
          .content = ListedContent::damaged},
         "..\\a b.txt",
         "         9         30 c-r damaged -           -  ..\\a b.txt"},
    };
    for (const auto& c : cases) {
        ListedEntry entry = c.entry;
        entry.diskPath = c.path;
        EXPECT_EQ(format_list_line(entry), c.line);
    }
}

TEST(ListFormat, ClosingLine) {
    EXPECT_EQ(format_list_total(0, 0, 0), "         0          0 0 entries");
    EXPECT_EQ(format_list_total(1, 5, 7), "         5          7 1 entry");
    // The payload total is above 4294967295, so it must be summed in 64 bits; its 11 digits also
    // outgrow the 10-character column without being cut.
    EXPECT_EQ(format_list_total(3, 12345678901ull, 42), "12345678901         42 3 entries");
}

// Takes its bytes by value, so a shared input such as bgr stays intact for the other cases. The
// four bytes at pos must already exist, since nothing is appended.
Bytes with_u32(Bytes bytes, std::size_t pos, std::uint32_t value) {
    store_u32le(bytes.data() + pos, value);
    return bytes;
}

// Two members whose payloads, one after the other, are `payload`, split after `first` bytes.
Bytes two_members(ByteView payload, std::size_t first) {
    // envelope_of gives each part a prefix of its own. Both are dropped below and one is written
    // for the pair, because a reader expects the second member right behind the first.
    const Bytes a = envelope_of(payload.first(first));
    const Bytes b = envelope_of(payload.subspan(first));
    Bytes out;
    append_u32le(out, static_cast<std::uint32_t>(payload.size()));
    // Counts the members alone, without the 8 prefix bytes, as the second field of a single
    // envelope does.
    append_u32le(out, static_cast<std::uint32_t>(a.size() - 8 + b.size() - 8));
    out.insert(out.end(), a.begin() + 8, a.end());
    out.insert(out.end(), b.begin() + 8, b.end());
    return out;
}

TEST(ListFormat, WhatAnEntryHolds) {
    const Bytes dxt1 = texture_payload(kMagicS3tc, fourcc("DXT1"), 8, 8, Bytes(32, 0x5A));
    const Bytes bgr = texture_payload(kMagicBgr, 0, 2, 2, Bytes(12, 1));
    Bytes overstated = with_u32(bgr, 16, 13);  // dataSize one more than the pixels
    const Bytes text = to_bytes("some text, some more text, and text again, long enough");
    Bytes badDeflate = envelope_of(dxt1);
    // Offset 18 is the first deflate byte, after the 8-byte prefix and the 10-byte gzip header.
    // 0xFF selects the reserved block type 3, so decoding fails before it yields a byte.
    badDeflate[8 + 10] = 0xFF;
    Bytes badCrc = envelope_of(dxt1);
    // A gzip member ends with a 4-byte CRC and a 4-byte length, so this flips a bit of the CRC and
    // leaves the deflate data decodable.
    badCrc[badCrc.size() - 8] ^= 1;
    struct Case {
        std::string what;
        Bytes stored;  // the whole stored bytes; the case reads what the list reads
        bool compressed;
        // Also used as a number: true takes one byte off the end of the archive.
        bool passesTheEnd;
        ListedContent content;
        std::uint32_t payloadSize;
        // 0 skips the checks of FourCC and width, which the 2x2 texture of 24 bits would fail.
        std::uint32_t fourCC = 0;
    };
    // A texture header is 32 bytes, which decides the cases around rawSize. With 31 no header can
    // fit, so the entry is a plain file; with 40 one could, but the data yields only the 5 bytes
    // of "short", so it is damaged. payloadSize repeats the stored rawSize even where that is
    // wrong. The member that passes the stored bytes has a size field of size - 7, one more than
    // the true size - 8.
    const Case cases[] = {
        {"plain text", text, false, false, ListedContent::file, 54},
        {"plain texture", dxt1, false, false, ListedContent::texture, 64, fourcc("DXT1")},
        {"plain texture of 24 bits", bgr, false, false, ListedContent::texture, 44},
        {"texture header that overstates its data", overstated, false, false, ListedContent::file,
         44},
        {"texture magic alone", to_bytes("S3TC"), false, false, ListedContent::file, 4},
        {"compressed texture", envelope_of(dxt1), true, false, ListedContent::texture, 64,
         fourcc("DXT1")},
        {"compressed text", envelope_of(text), true, false, ListedContent::file, 54},
        {"compressed, header across two members", two_members(dxt1, 10), true, false,
         ListedContent::texture, 64, fourcc("DXT1")},
        {"compressed, rawSize shorter than a header", with_u32(envelope_of(dxt1), 0, 31), true,
         false, ListedContent::file, 31},
        // Only the head is decoded: a fault behind it is left to t.
        {"compressed, CRC wrong", badCrc, true, false, ListedContent::texture, 64, fourcc("DXT1")},
        {"compressed, deflate data damaged", badDeflate, true, false, ListedContent::damaged, 64},
        {"compressed, member passes the stored bytes",
         with_u32(envelope_of(dxt1), 4, static_cast<std::uint32_t>(envelope_of(dxt1).size() - 7)),
         true, false, ListedContent::damaged, 64},
        {"compressed, header needs more than rawSize gives",
         with_u32(envelope_of(to_bytes("short")), 0, 40), true, false, ListedContent::damaged, 40},
        {"stored bytes past the end", text, false, true, ListedContent::damaged, 54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The extension says nothing about textures, so the content found must come from the
        // bytes.
        const PakEntry entry{.size = static_cast<std::uint32_t>(c.stored.size()),
                             .name = "\\a\\b.bin",
                             .compressed = c.compressed};
        const ByteView archive = ByteView(c.stored).first(c.stored.size() - c.passesTheEnd);
        const ListedHead head = read_listed_head(memory_source(archive), entry);
        const ListedEntry listed = describe_entry(entry, head);
        EXPECT_EQ(head.damage.empty(), c.content != ListedContent::damaged) << head.damage;
        EXPECT_EQ(listed.content, c.content);
        EXPECT_EQ(listed.payloadSize, c.payloadSize);
        EXPECT_EQ(listed.storedSize, c.stored.size());
        EXPECT_EQ(listed.diskPath, ".\\a\\b.bin");
        EXPECT_FALSE(listed.refused);
        if (c.content == ListedContent::texture && c.fourCC != 0) {
            EXPECT_EQ(listed.texture.fourCC, c.fourCC);
            EXPECT_EQ(listed.texture.width, 8u);
        }
    }
    const PakEntry parent{.size = 1, .name = "\\..\\x.txt"};
    EXPECT_TRUE(describe_entry(parent, read_listed_head(memory_source(text), parent)).refused);
    // An empty head is enough here: the disk path, with .texture_1 turned into .texture.dds, comes
    // from the name.
    const PakEntry texture{.size = 0, .name = "\\w.texture_1"};
    EXPECT_EQ(describe_entry(texture, {}).diskPath, ".\\w.texture.dds");
}

TEST(ListedHead, ReadsOnlyWhatTheHeadNeeds) {
    // 4 MiB of noise, behind a texture header: the head is in the first bytes.
    Bytes payload = texture_payload(kMagicS3tc, fourcc("DXT1"), 8, 8, Bytes(32, 1));
    // Noise hardly shrinks under deflate, so the stored form stays near 4 MiB. Data that
    // compressed well could fit the read limit below as a whole and prove nothing.
    const Bytes noise = sample_bytes(4 << 20, 3, false);
    payload.insert(payload.end(), noise.begin(), noise.end());
    Bytes stored = envelope_of(payload);
    std::uint64_t bytesRead = 0;
    // Captures stored by reference, so the damage done further down is seen through this same
    // source. Those edits must keep the length, which is fixed here.
    const ArchiveSource counting{stored.size(),
                                 [&](std::uint64_t pos, std::span<std::uint8_t> out) {
                                     bytesRead += out.size();
                                     return memory_source(stored).read(pos, out);
                                 }};
    const PakEntry entry{
        .size = static_cast<std::uint32_t>(stored.size()), .name = "\\t.dds", .compressed = true};
    const ListedHead head = read_listed_head(counting, entry);
    EXPECT_EQ(describe_entry(entry, head).content, ListedContent::texture);
    EXPECT_LE(bytesRead, 256u << 10);

    // Damage far behind the head is left to t; damage in it is found from the first bytes too.
    stored[stored.size() / 2] ^= 0x40;
    EXPECT_EQ(describe_entry(entry, read_listed_head(counting, entry)).content,
              ListedContent::texture);
    // Byte 20 is the third byte of the deflate data, well within what must be decoded to reach the
    // texture header.
    stored[20] ^= 0xFF;
    bytesRead = 0;
    const ListedHead damaged = read_listed_head(counting, entry);
    EXPECT_EQ(describe_entry(entry, damaged).content, ListedContent::damaged);
    EXPECT_FALSE(damaged.damage.empty());
}

}  // namespace
}  // namespace mirevolt
