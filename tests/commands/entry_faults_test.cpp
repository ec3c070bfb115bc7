// Hostile working trees and files, through the executable: links in the tree, a file that
// would read back as compressed, images that can't be packed; and the reasons that standard
// error gives for error lines.
//
// The tests named  need the extract and update loops to call what they test
// (make_entry_folder's result, create_output_replacing, reads_as_compressed,
// file_to_payload_or_reason): they are enabled once those calls are in place.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

TEST(Reasons, ArchiveThatCantBeOpenedSaysWhyOnStandardError) {
    TempDir dir;
    for (const char* command : {"x", "u"}) {
        const auto result = run_tool({command, "missing.pak"}, dir.path());
        EXPECT_EQ(result.output, "Error: can't open file missing.pak\n");
        EXPECT_NE(result.errors.find("  reason: missing.pak: No such file or directory\n"),
                  std::string::npos)
            << result.errors;
        EXPECT_EQ(result.exitCode, 1);
    }
}

// "data -> ../outside" and "notes.txt -> ../outside/victim.txt" in the working folder: x makes
// nothing through the first and replaces the second with the extracted file.
TEST(EntryFaults, ExtractNeverWritesThroughALink) {
    if (testing_windows_build()) GTEST_SKIP() << "Wine shows POSIX links as plain folders";
    TempDir dir;
    write_file(dir.path() / "a.pak",
               build_pak(plain_plan(
                   {{"\\data\\a.txt", "a"}, {"\\notes.txt", "notes"}, {"\\ok.txt", "ok"}})));
    const fs::path work = dir.path() / "work";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(work);
    write_file(outside / "victim.txt", to_bytes("keep"));
    fs::create_directory_symlink(outside, work / "data");
    fs::create_symlink(outside / "victim.txt", work / "notes.txt");

    const auto result = run_tool({"x", "../a.pak"}, work);
    EXPECT_EQ(result.output,
              "033%: unpacking .\\data\\a.txt\n"
              "Error: can't create file \\data\\a.txt\n"
              "066%: unpacking .\\notes.txt\n"
              "100%: unpacking .\\ok.txt\n");
    EXPECT_NE(result.errors.find("  reason: .\\data\\a.txt: ./data is a link"), std::string::npos)
        << result.errors;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(fs::is_symlink(work / "notes.txt"));
    EXPECT_EQ(read_file(work / "notes.txt"), to_bytes("notes"));
    EXPECT_EQ(read_file(outside / "victim.txt"), to_bytes("keep"));
    EXPECT_EQ(snapshot_tree(outside).size(), 1u);
}

// An uncompressed entry whose new content has 1F 8B at bytes 8 and 9 would be read back as a
// compressed one: the file is not packed, and with nothing else taken from a file nothing is
// written, with --present too.
TEST(EntryFaults, UpdateRefusesAFileThatWouldReadBackAsCompressed) {
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "u --present" : "u");
        TempDir dir;
        const Bytes source = build_pak(plain_plan({{"\\a.bin", "plain bytes"}, {"\\b.bin", "b"}}));
        write_file(dir.path() / "a.pak", source);
        Bytes lookalike = to_bytes("12345678");
        append_bytes(lookalike, Bytes{0x1F, 0x8B, 8, 0, 0, 0});
        write_file(dir.path() / "a.bin", lookalike);

        const auto result = run_tool(present ? std::vector<std::string>{"u", "--present", "a.pak"}
                                             : std::vector<std::string>{"u", "a.pak"},
                                     dir.path());
        const std::string missing =
            present ? "" : "100%: packing .\\b.bin\nError: can't open file .\\b.bin\n";
        EXPECT_EQ(result.output, "050%: packing .\\a.bin\nError: unsupported file .\\a.bin\n" +
                                     missing + "Error: nothing to pack a.pak.new\n");
        EXPECT_NE(result.errors.find("  reason: "), std::string::npos);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_FALSE(fs::exists(dir.path() / "a.pak.new"));
    }
}

// A DDS file without a FourCC, as editors write uncompressed images: not packed, with what is
// needed on standard error.
TEST(EntryFaults, UpdateSaysWhyAnImageCantBePacked) {
    TempDir dir;
    const Bytes source = build_pak(plain_plan({{"\\t\\wall.texture", "old texture"}}));
    write_file(dir.path() / "a.pak", source);
    Bytes dds(128 + 64, 0);
    store_u32le(&dds[0], fourcc("DDS "));
    store_u32le(&dds[12], 4);
    store_u32le(&dds[16], 4);
    store_u32le(&dds[80], 0x40);  // uncompressed RGB, no FourCC
    write_file(dir.path() / "t" / "wall.texture.dds", dds);

    const auto result = run_tool({"u", "a.pak"}, dir.path());
    EXPECT_EQ(result.output,
              "100%: packing .\\t\\wall.texture.dds\n"
              "Error: unsupported file .\\t\\wall.texture.dds\n"
              "Error: nothing to pack a.pak.new\n");
    EXPECT_EQ(result.errors,
              "  reason: .\\t\\wall.texture.dds: DDS without a FourCC: save it block-compressed "
              "(DXT1 or DXT5)\n"
              "summary: 1 entry: 0 packed from changed files, 0 kept unchanged, 1 error; 11 "
              "bytes taken from the source\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(fs::exists(dir.path() / "a.pak.new"));
}

}  // namespace
}  // namespace mirevolt::test
