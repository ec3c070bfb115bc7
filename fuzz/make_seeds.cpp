// Writes the seed corpora of the fuzz targets, one folder per target, from content of the
// project's own making: mirevolt_fuzz_seeds fuzz/corpus
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "codec/texture.hpp"
#include "tools/pak_writer.hpp"
#include "tools/sample_archive.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirevolt;
using namespace mirevolt::pakwriter;

// Replaces a seed of the same name through trunc, so names must be unique within one folder: a
// repeated one would silently take the place of the first. Binary mode matters because text mode
// on Windows would turn each 0x0A byte into two.
void write_seed(const fs::path& dir, const std::string& name, ByteView bytes) {
    fs::create_directories(dir);
    std::ofstream out(dir / ("seed-" + name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void pak_directory_seeds(const fs::path& dir) {
    write_seed(dir, "sample", build_pak(sample_plan()));
    write_seed(dir, "empty", build_pak({}));
    PakPlan two;
    two.bias = 18520;
    two.entries = {
        {.name = "\\a.txt", .stored = envelope_of(to_bytes("some text")), .trailer = true},
        {.name = "b", .stored = to_bytes("plain")}};
    write_seed(dir, "two-entries", build_pak(two));
    // Starts as a copy of the plan above, so only the two directory fields set below differ from
    // an archive that holds together. The size 0xFFFFFFF0 is 16 short of 2^32, so adding an offset
    // of 16 or more passes 32 bits; a reader has to form the end in 64 bits. The name length 3 is
    // shorter than the six characters of the first name.
    PakPlan lying = two;
    lying.entries[1].size = 0xFFFFFFF0u;
    lying.entries[0].nameLength = 3;
    write_seed(dir, "lying-sizes", build_pak(lying));
}

// A gzip member with every optional header field (extra, name, comment, header CRC).
Bytes member_with_all_fields(ByteView payload) {
    // Ten fixed bytes, then the extra field. Flags 0x1E are 2 + 4 + 8 + 16: header CRC, extra
    // field, name and comment. The extra length 4, 0 covers one subfield with the ID "xy" and a
    // data length of zero. The gzip format fixes the order extra, name, comment, CRC, so the steps
    // below can't be swapped.
    Bytes member = {0x1F, 0x8B, 8, 0x1E, 0, 0, 0, 0, 0, 3, 4, 0, 'x', 'y', 0, 0};
    for (const char c : std::string("name.txt"))
        member.push_back(static_cast<std::uint8_t>(c));
    // The loop over the string leaves out its terminator, and a gzip name ends only at a zero
    // byte.
    member.push_back(0);
    for (const char c : std::string("comment"))
        member.push_back(static_cast<std::uint8_t>(c));
    member.push_back(0);
    // Taken once the comment's terminator is in place, since it covers every header byte before
    // it. Gzip stores only the low 16 bits of the CRC-32, low byte first.
    const auto headerCrc = crc32(0, member.data(), static_cast<uInt>(member.size()));
    member.push_back(static_cast<std::uint8_t>(headerCrc));
    member.push_back(static_cast<std::uint8_t>(headerCrc >> 8));
    const Bytes envelope = envelope_of(payload);  // take its deflate data and trailer
    // Skips the two u32 fields of the envelope (8 bytes) and the fixed gzip header (10 bytes),
    // which holds only while envelope_of writes a header without optional fields. The gzip trailer
    // stays valid under the new header because it covers the payload alone.
    member.insert(member.end(), envelope.begin() + 8 + 10, envelope.end());
    return member;
}

// The second field is measured from the member bytes, but rawSize is written as the caller gives
// it, so the caller has to work it out or may choose one that doesn't fit.
Bytes envelope_over(std::uint32_t rawSize, ByteView member) {
    Bytes out;
    append_u32le(out, rawSize);
    append_u32le(out, static_cast<std::uint32_t>(member.size()));
    append_bytes(out, member);
    return out;
}

void decode_envelope_seeds(const fs::path& dir) {
    const Bytes text = sample_bytes(2000, 1, true);
    write_seed(dir, "empty-payload", envelope_of({}));
    write_seed(dir, "text", envelope_of(text));
    write_seed(dir, "noise", envelope_of(sample_bytes(300, 2, false)));
    const Bytes one = envelope_of(to_bytes("first "));
    const Bytes two = envelope_of(to_bytes("second"));
    Bytes members(one.begin() + 8, one.end());
    members.insert(members.end(), two.begin() + 8, two.end());
    // Both texts are 6 bytes long, so the two members together decode to 12.
    write_seed(dir, "two-members", envelope_over(12, members));
    Bytes behind(one.begin() + 8, one.end());
    append_bytes(behind, to_bytes("bytes behind"));
    // The member decodes to 6 bytes and 12 plain bytes follow it; 18 counts both.
    write_seed(dir, "bytes-behind", envelope_over(18, behind));
    write_seed(dir, "all-header-fields", envelope_over(2000, member_with_all_fields(text)));
    write_seed(dir, "plain", to_bytes("not compressed at all"));
}

// Raw deflate data of `payload` (no wrapper) at a zlib level and strategy.
Bytes raw_deflate(ByteView payload, int level, int strategy) {
    z_stream stream{};
    // Negative window bits ask zlib for raw deflate data, with no zlib or gzip header and no
    // checksum.
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy);
    // deflateBound needs the initialised stream, as its answer depends on level and strategy. With
    // that much room, the single Z_FINISH call below can write the whole stream without a loop.
    Bytes out(deflateBound(&stream, static_cast<uLong>(payload.size())));
    stream.next_in = const_cast<Bytef*>(payload.data());
    stream.avail_in = static_cast<uInt>(payload.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The first byte picks the member's header fields and rawSize; deflate data follows.
void envelope_decoders_seeds(const fs::path& dir) {
    const Bytes text = sample_bytes(3000, 5, true);
    struct Seed {
        const char* name;
        std::uint8_t control;
        Bytes data;
    };
    // Level and strategy vary the block forms: level 0 writes stored blocks, Z_FIXED rules out
    // dynamic codes, Z_HUFFMAN_ONLY finds no matches, and Z_RLE matches only at distance one,
    // which suits 5000 equal bytes.
    const Seed seeds[] = {
        {"dynamic", 0x00, raw_deflate(text, 6, Z_DEFAULT_STRATEGY)},
        {"fixed-name-comment", 0x01, raw_deflate(text, 6, Z_FIXED)},
        {"stored-extra-cut", 0x26, raw_deflate(sample_bytes(500, 6, false), 0, Z_DEFAULT_STRATEGY)},
        {"huffman-only-behind", 0x0B, raw_deflate(text, 6, Z_HUFFMAN_ONLY)},
        {"empty-two-members", 0x0C, raw_deflate({}, 6, Z_DEFAULT_STRATEGY)},
        {"rle-two-members", 0x1C, raw_deflate(Bytes(5000, 'a'), 9, Z_RLE)},
    };
    for (const auto& seed : seeds) {
        Bytes input = {seed.control};
        append_bytes(input, seed.data);
        write_seed(dir, seed.name, input);
    }
}

void payload_to_file_seeds(const fs::path& dir) {
    write_seed(dir, "s3tc", texture_payload(kMagicS3tc, fourcc("DXT1"), 4, 4, Bytes(8, 0x55)));
    // Sizes round up to whole 4x4 blocks: 5x3 takes 2 by 1 blocks of 16 bytes, hence 32.
    write_seed(dir, "dxt5", texture_payload(kMagicS3tc, fourcc("DXT5"), 5, 3, Bytes(32, 0x11)));
    write_seed(dir, "bgr", texture_payload(kMagicBgr, 0, 2, 2, sample_bytes(12, 3, false)));
    write_seed(dir, "abgr", texture_payload(kMagicAbgr, 0, 2, 2, sample_bytes(16, 4, false)));
    Bytes shortTexture = texture_payload(kMagicAbgr, 0, 2, 2, sample_bytes(16, 4, false));
    // The full payload is a 32-byte header and 16 pixel bytes; cut at 40, it keeps 8 of them.
    shortTexture.resize(40);
    write_seed(dir, "short-texture", shortTexture);
    write_seed(dir, "text", to_bytes("[video]\r\nwidth=1024\r\n"));
}

// Builds the 18-byte TGA header, with 16-bit values low byte first. The first map index and the
// image origin are always zero.
Bytes tga_header(std::uint8_t idLength, std::uint8_t colourMapType, std::uint8_t type,
                 std::uint16_t mapLength, std::uint8_t mapEntryBits, std::uint16_t width,
                 std::uint16_t height, std::uint8_t depth, std::uint8_t descriptor) {
    Bytes out = {idLength, colourMapType, type, 0, 0};
    out.push_back(static_cast<std::uint8_t>(mapLength));
    out.push_back(static_cast<std::uint8_t>(mapLength >> 8));
    out.push_back(mapEntryBits);
    out.insert(out.end(), 4, 0);
    out.push_back(static_cast<std::uint8_t>(width));
    out.push_back(static_cast<std::uint8_t>(width >> 8));
    out.push_back(static_cast<std::uint8_t>(height));
    out.push_back(static_cast<std::uint8_t>(height >> 8));
    out.push_back(depth);
    out.push_back(descriptor);
    return out;
}

// The 128 bytes are the 4-byte magic and a 124-byte header, in which height comes before width.
// Fields not set here stay zero, the mipmap count among them.
Bytes dds_file(std::uint32_t fourCC, std::uint32_t width, std::uint32_t height, ByteView pixels) {
    Bytes out(128, 0);
    store_u32le(out.data(), fourcc("DDS "));
    store_u32le(out.data() + 4, 124);
    store_u32le(out.data() + 12, height);
    store_u32le(out.data() + 16, width);
    // Marks the four-character code as present, even when fourCC is 0.
    store_u32le(out.data() + 80, 4);
    store_u32le(out.data() + 84, fourCC);
    append_bytes(out, pixels);
    return out;
}

void file_to_payload_seeds(const fs::path& dir) {
    Bytes plain = tga_header(0, 0, 2, 0, 0, 3, 2, 24, 8);
    append_bytes(plain, sample_bytes(18, 5, false));
    write_seed(dir, "tga24", plain);
    // Descriptor 0x28 is 0x20, rows from the top, plus 8 alpha bits.
    Bytes topLeft = tga_header(0, 0, 2, 0, 0, 2, 2, 32, 0x28);
    append_bytes(topLeft, sample_bytes(16, 6, false));
    write_seed(dir, "tga32-top-left", topLeft);
    // Run-length encoded: a run of three pixels, then a raw packet of one.
    Bytes rle = tga_header(0, 0, 10, 0, 0, 2, 2, 24, 8);
    // In 0x82 the high bit marks a run and the low bits give the count less one: 2 + 1 = 3 pixels.
    // Rows are 2 pixels wide, so the run crosses into the second row.
    append_bytes(rle, Bytes{0x82, 1, 2, 3, 0x00, 4, 5, 6});
    write_seed(dir, "tga-rle", rle);
    // An image ID of 3 bytes and a colour map of two 24-bit entries before the pixels.
    Bytes idAndMap = tga_header(3, 1, 2, 2, 24, 1, 1, 24, 8);
    // The pixel starts at 18 + 3 + 6 = 27; a true-colour image doesn't use the map, but its bytes
    // still have to be stepped over.
    append_bytes(idAndMap, Bytes{'i', 'd', '!', 9, 9, 9, 8, 8, 8, 1, 2, 3});
    write_seed(dir, "tga-id-and-map", idAndMap);
    write_seed(dir, "dds-dxt1", dds_file(fourcc("DXT1"), 4, 4, Bytes(8, 0x33)));
    // 20 bytes for the extended header that a DX10 code announces, then one 16-byte block.
    write_seed(dir, "dds-dx10", dds_file(fourcc("DX10"), 4, 4, Bytes(20 + 16, 0)));
    write_seed(dir, "dds-no-fourcc", dds_file(0, 4, 4, Bytes(64, 0x21)));
    // 8x8 in DXT5 needs four 16-byte blocks, 64 bytes, so this is one byte short.
    write_seed(dir, "dds-cut-short", dds_file(fourcc("DXT5"), 8, 8, Bytes(63, 0x44)));
    write_seed(dir, "short", to_bytes("DDS "));
}

void output_dirs_seeds(const fs::path& dir) {
    // The "link" and "victim.txt" names meet the symbolic links that the output_dirs target places
    // in its scratch folder. "\a\..\x" goes down and back up without passing its start, while
    // "..." and "a..b" hold dots that are no parent step.
    const char* names[] = {"\\data\\tex\\wall.texture",
                           "data\\a.bin",
                           "C:\\x\\y.bin",
                           "\\maps\\a.textures\\b.bin",
                           "\\a\\..\\x",
                           "\\a//b\\\\c/d.txt",
                           ".\\x",
                           "\\...\\a..b",
                           "\\d\\notes.txt:hidden",
                           "\\d\\CON:",
                           "\\d\\COM\xB9.bin",
                           "\\link\\x.bin",
                           "link\\x.bin",
                           "\\victim.txt",
                           "\\d\\a.txt.12-3.part"};
    int i = 0;
    // Seeds are numbered by position because the names hold separators and colons that can't serve
    // as file names; inserting one in the middle renumbers those after it.
    for (const char* name : names)
        write_seed(dir, std::to_string(i++), to_bytes(name));
}

// A pattern, a NUL, then a stored name.
void entry_select_seeds(const fs::path& dir) {
    // The row of "*a" ending in "b" faces a name without any "b": it can't match, and a matcher
    // that backtracks without limit would try a huge number of splits before giving up.
    const std::pair<const char*, const char*> cases[] = {
        {"textures\\ui\\*", "\\textures\\ui\\icon.tga"},
        {"*.TGA", "\\textures\\ui\\cursor.tga"},
        {"./textures/walls/brick.texture.dds", "\\textures\\walls\\brick.texture"},
        {"?ata*a.bin", "data\\a.bin"},
        {"*a*a*a*a*a*a*a*a*b",
         "\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"\\readme\\notes.txt", "\\README\\NOTES.TXT"},
    };
    int i = 0;
    for (const auto& [pattern, name] : cases) {
        Bytes seed = to_bytes(pattern);
        seed.push_back(0);
        append_bytes(seed, to_bytes(name));
        write_seed(dir, std::to_string(i++), seed);
    }
}

}  // namespace

// Each subfolder name has to match the target that reads it. A wrong argument count returns 2
// before anything is written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mirevolt_fuzz_seeds <corpus folder>\n");
        return 2;
    }
    const fs::path root = argv[1];
    pak_directory_seeds(root / "pak_directory");
    decode_envelope_seeds(root / "decode_envelope");
    envelope_decoders_seeds(root / "envelope_decoders");
    payload_to_file_seeds(root / "payload_to_file");
    file_to_payload_seeds(root / "file_to_payload");
    output_dirs_seeds(root / "output_dirs");
    entry_select_seeds(root / "entry_select");
    return 0;
}
