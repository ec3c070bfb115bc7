// Update keeps the stored bytes of every entry whose file is what extraction wrote for it, and
// encodes afresh every entry whose file changed. Both commands give the same lines, files and
// archive on one CPU as on all.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "codec/envelope.hpp"
#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

Bytes concat(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (const ByteView part : parts)
        append_bytes(out, part);
    return out;
}

std::uint32_t crc_of(ByteView bytes) {
    return static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Rewrites the last four bytes so that the whole has the CRC-32 `target`: for four bytes the
// register after them depends only on the register before them XOR the bytes, so running the
// register back from `target` over four zero bytes gives the value to XOR in.
void force_crc(Bytes& bytes, std::uint32_t target) {
    const std::uint32_t before =
        ~static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size() - 4)));
    const z_crc_t* table = get_crc_table();
    std::uint32_t state = ~target;
    for (int step = 0; step < 4; ++step) {
        std::uint32_t index = 0;
        while ((table[index] >> 24) != (state >> 24))
            ++index;
        state = ((state ^ table[index]) << 8) | index;
    }
    store_u32le(bytes.data() + bytes.size() - 4, state ^ before);
}

Bytes tga_file(std::uint16_t width, std::uint16_t height, std::uint8_t depth) {
    Bytes file{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, depth, 8};
    store_u16le(&file[12], width);
    store_u16le(&file[14], height);
    append_bytes(file, sample_bytes(std::size_t{width} * height * depth / 8, width, false));
    return file;
}

// Entries whose envelopes and payloads a fresh encode would not give back.
PakPlan unusual_plan() {
    const Bytes text = sample_bytes(3000, 1, true);
    const Bytes half = Bytes(text.begin(), text.begin() + 1000);
    const Bytes rest = Bytes(text.begin() + 1000, text.end());
    Bytes reserved =
        texture_payload(fourcc(" BGR"), fourcc("DXT5"), 4, 2, sample_bytes(24, 2, false));
    store_u32le(&reserved[24], 77);
    PakPlan plan;
    plan.bias = 18519;
    plan.entries = {
        {.name = "\\text\\level1.txt",
         .stored = envelope_around(3000, gzip_member(text, {.level = 1}))},
        {.name = "\\text\\level9.txt",
         .stored = envelope_around(3000, gzip_member(text, {.level = 9})),
         .trailer = true},
        {.name = "\\text\\named.txt",
         .stored = envelope_around(3000, gzip_member(text, {.os = 3, .fileName = "named.txt"}))},
        {.name = "\\text\\two members.txt",
         .stored = envelope_around(3000, concat({gzip_member(half), gzip_member(rest)}))},
        {.name = "\\text\\bytes behind.txt",
         .stored = envelope_around(1005, concat({gzip_member(half), to_bytes("tail!")}))},
        {.name = "\\text\\longer member.txt", .stored = envelope_around(500, gzip_member(text))},
        {.name = "\\ui\\raw image.tga", .stored = tga_file(3, 2, 24)},
        {.name = "\\ui\\texture.bin",
         .stored = texture_payload(fourcc("ABGR"), 0, 2, 2, sample_bytes(16, 3, false))},
        {.name = "\\ui\\reserved.tga", .stored = envelope_of(reserved)},
        {.name = "\\ui\\wide.tga",
         .stored = texture_payload(fourcc(" BGR"), 0, 70000, 1, sample_bytes(210000, 4, false))},
        {.name = "\\walls\\caps.TEXTURE",
         .stored =
             texture_payload(fourcc("S3TC"), fourcc("DXT1"), 4, 4, sample_bytes(8, 5, false))},
        {.name = "\\walls\\shared.texture",
         .stored =
             texture_payload(fourcc("S3TC"), fourcc("DXT1"), 4, 4, sample_bytes(8, 6, false))},
        {.name = "\\walls\\shared.texture.old",
         .stored = envelope_of(
             texture_payload(fourcc("S3TC"), fourcc("DXT5"), 4, 4, sample_bytes(16, 7, false))),
         .trailer = true},
        {.name = "\\text\\only libdeflate.txt",
         .stored = envelope_around(259, pakwriter::member_only_libdeflate_reads())},
    };
    return plan;
}

TEST(UpdateKeep, UntouchedTreeGivesTheSourceArchiveBack) {
    TempDir dir;
    const Bytes source = build_pak(unusual_plan());
    write_file(dir.path() / "a.pak", source);
    ASSERT_EQ(run_tool({"x", "a.pak"}, dir.path()).exitCode, 0);
    const auto result = run_tool({"u", "a.pak"}, dir.path());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.find("Error"), std::string::npos) << result.output;
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), source);
}

// One decoding rule: a member that only libdeflate decodes is sound for l, t, x and the keep
// rule alike.
TEST(UpdateKeep, EveryCommandReadsAMemberThatOnlyLibdeflateDecodes) {
    const Bytes source = build_pak(
        {.entries = {{.name = "\\a.txt",
                      .stored = envelope_around(259, pakwriter::member_only_libdeflate_reads())}}});
    const auto listed = run_read_only("l", source);
    EXPECT_EQ(listed.output,
              "       259         30 c-- file    -           -  .\\a.txt\n"
              "       259         30 1 entry\n");
    EXPECT_EQ(listed.exitCode, 0);
    const auto tested = run_read_only("t", source);
    EXPECT_EQ(tested.output, "100%: testing .\\a.txt\n");
    EXPECT_EQ(tested.exitCode, 0);
    TempDir dir;
    write_file(dir.path() / "a.pak", source);
    ASSERT_EQ(run_tool({"x", "a.pak"}, dir.path()).exitCode, 0);
    EXPECT_EQ(read_file(dir.path() / "a.txt"), Bytes(259, 'a'));
    EXPECT_EQ(run_tool({"u", "a.pak"}, dir.path()).exitCode, 0);
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), source);
}

TEST(UpdateKeep, ChangedFilesAreEncodedAfresh) {
    TempDir dir;
    PakPlan plan = unusual_plan();
    write_file(dir.path() / "a.pak", build_pak(plan));
    ASSERT_EQ(run_tool({"x", "a.pak"}, dir.path()).exitCode, 0);

    // The same size and CRC-32 as the extracted file, other bytes.
    Bytes sameCrc = sample_bytes(3000, 1, true);
    sameCrc[0] ^= 0x20;
    force_crc(sameCrc, crc_of(sample_bytes(3000, 1, true)));
    ASSERT_EQ(crc_of(sameCrc), crc_of(sample_bytes(3000, 1, true)));
    write_file(dir.path() / "text/level1.txt", sameCrc);
    // An unusual envelope is not kept for an edited file: it gets the fixed header.
    const Bytes edited = to_bytes("a new text for a member that had a file name");
    write_file(dir.path() / "text/named.txt", edited);
    // The shared file belongs to the last entry that names it; the first keeps its bytes.
    const Bytes sharedFile = read_file(dir.path() / "walls/shared.texture.dds");
    Bytes newDds = sharedFile;
    newDds.back() ^= 0xFF;
    write_file(dir.path() / "walls/shared.texture.dds", newDds);

    const auto result = run_tool({"u", "a.pak"}, dir.path());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    PakPlan expected = plan;
    expected.entries[0].stored = encode_envelope(sameCrc);
    expected.entries[2].stored = encode_envelope(edited);
    const Bytes newPayload =
        texture_payload(fourcc("S3TC"), fourcc("DXT5"), 4, 4, ByteView(newDds).subspan(128));
    expected.entries[12].stored = encode_envelope(newPayload);
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), build_pak(expected));

    // Extracting the new archive gives the edited tree.
    TempDir again;
    fs::copy_file(dir.path() / "a.pak.new", again.path() / "a.pak");
    ASSERT_EQ(run_tool({"x", "a.pak"}, again.path()).exitCode, 0);
    EXPECT_EQ(read_file(again.path() / "text/level1.txt"), sameCrc);
    EXPECT_EQ(read_file(again.path() / "text/named.txt"), edited);
    EXPECT_EQ(read_file(again.path() / "walls/shared.texture.dds"), newDds);
}

// x writes a 24-bit or 32-bit texture of a ".texture" entry as TGA bytes into its ".texture.dds"
// file; an edit of that image packs back as a texture of the same kind.
TEST(UpdateKeep, EditedTgaInATextureDdsFilePacksBack) {
    TempDir dir;
    PakPlan plan;
    for (const std::uint32_t magic : {fourcc(" BGR"), fourcc("ABGR")}) {
        const std::uint32_t depth = magic == fourcc(" BGR") ? 3 : 4;
        std::string name = "\\t\\x";
        name += std::to_string(depth);
        name += ".texture";
        plan.entries.push_back({.name = name,
                                .stored = envelope_of(texture_payload(
                                    magic, 0, 2, 2, sample_bytes(4 * depth, 8, false)))});
    }
    write_file(dir.path() / "a.pak", build_pak(plan));
    ASSERT_EQ(run_tool({"x", "a.pak"}, dir.path()).exitCode, 0);
    PakPlan expected = plan;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        std::string fileName = "x";
        fileName += std::to_string(3 + i);
        fileName += ".texture.dds";
        const fs::path file = dir.path() / "t" / fileName;
        Bytes tga = read_file(file);
        ASSERT_EQ(tga[2], 2) << "an uncompressed TGA file";
        tga.back() ^= 0x5A;
        write_file(file, tga);
        const ByteView pixels = ByteView(tga).subspan(18);
        expected.entries[i].stored = encode_envelope(
            texture_payload(i == 0 ? fourcc(" BGR") : fourcc("ABGR"), 0, 2, 2, pixels));
    }
    const auto result = run_tool({"u", "a.pak"}, dir.path());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), build_pak(expected));
}

// Good, damaged, refused, missing, changed and unchanged entries.
PakPlan mixed_plan() {
    PakPlan plan;
    Bytes cut = envelope_of(sample_bytes(5000, 9, true));
    cut.resize(cut.size() - 20);
    store_u32le(&cut[4], static_cast<std::uint32_t>(cut.size() - 8));
    for (int i = 0; i < 40; ++i) {
        const std::string name = "\\dir" + std::to_string(i % 4) + "\\file" + std::to_string(i);
        Bytes payload = sample_bytes(1000 + i * 997, i, i % 3 != 0);
        plan.entries.push_back({.name = name + ".txt",
                                .stored = i % 2 ? envelope_of(payload) : payload,
                                .trailer = i % 5 == 0});
    }
    plan.entries[7].stored = cut;
    plan.entries[13].name = "\\..\\outside.txt";
    plan.entries[21].size = 0xFFFFFF;  // passes the end of the archive
    return plan;
}

void edit_tree(const fs::path& root) {
    fs::remove(root / "dir1/file9.txt");
    write_file(root / "dir2/file10.txt", to_bytes("changed"));
    write_file(root / "dir3/file11.txt", to_bytes("changed too"));
}

TEST(UpdateKeep, OneCpuAndAllCpusDoTheSame) {
    TempDir one;
    TempDir all;
    const Bytes source = build_pak(mixed_plan());
    write_file(one.path() / "a.pak", source);
    write_file(all.path() / "a.pak", source);
    const auto xOne = run_tool({"x", "a.pak"}, one.path(), {.oneCpu = true});
    const auto xAll = run_tool({"x", "a.pak"}, all.path());
    EXPECT_EQ(xOne.output, xAll.output);
    EXPECT_EQ(xOne.exitCode, 1);
    EXPECT_EQ(xAll.exitCode, 1);
    EXPECT_EQ(snapshot_tree(one.path()), snapshot_tree(all.path()));

    edit_tree(one.path());
    edit_tree(all.path());
    const auto uOne = run_tool({"u", "a.pak"}, one.path(), {.oneCpu = true});
    const auto uAll = run_tool({"u", "a.pak"}, all.path());
    EXPECT_EQ(uOne.output, uAll.output);
    EXPECT_EQ(uOne.exitCode, 1);
    EXPECT_EQ(uAll.exitCode, 1);
    EXPECT_EQ(read_file(one.path() / "a.pak.new"), read_file(all.path() / "a.pak.new"));
}

}  // namespace
}  // namespace mirevolt::test
