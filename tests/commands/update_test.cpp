/*
 * Runs the tool's "u" command on small archives built in temporary folders and checks the archive
 * it writes beside the source. A test usually describes its source as a plan, builds it, puts
 * files where the entries' paths lead and runs the command in that folder. Output, exit code and
 * the bytes of the ".new" file are then compared with expected ones. An entry that can't be packed
 * keeps its old bytes and turns the exit code to 1, but the new archive is still written.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codec/envelope.hpp"
#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"
#include "tools/sample_archive.hpp"

namespace mirevolt::test {
namespace {

// "033%: ", the head of line `ordinal` (from 1) of `count`.
std::string percent_prefix(std::size_t ordinal, std::size_t count) {
    char text[32];
    std::snprintf(text, sizeof text, "%03zu%%: ", ordinal * 100 / count);
    return text;
}

TEST(Update, SampleRoundTripsByteForByte) {
    TempDir dir;
    const Bytes sample = build_pak(pakwriter::sample_plan());
    write_file(dir.path() / "sample.pak", sample);
    ASSERT_EQ(run_tool({"x", "sample.pak"}, dir.path()).exitCode, 0);
    // Taken before tmp.bin and the new archive exist, so it holds just the source archive and what
    // was extracted from it. The second folder below never gets those two files.
    const auto extracted = snapshot_tree(dir.path());
    write_file(dir.path() / "tmp.bin", to_bytes("the user's own"));

    const auto result = run_tool({"u", "sample.pak"}, dir.path());
    EXPECT_EQ(result.output,
              "016%: packing .\\readme\\notes.txt\n"
              "033%: packing .\\data\\config\\settings.ini\n"
              "050%: packing .\\data\\scripts\\main.lua\n"
              "066%: packing .\\textures\\walls\\brick.texture.dds\n"
              "083%: packing .\\textures\\ui\\icon.tga\n"
              "100%: packing .\\textures\\ui\\cursor.tga\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(read_file(dir.path() / "sample.pak.new"), sample);
    EXPECT_EQ(read_file(dir.path() / "sample.pak"), sample);
    EXPECT_EQ(read_file(dir.path() / "tmp.bin"), to_bytes("the user's own"));

    // The new archive extracts to the same files.
    TempDir again;
    write_file(again.path() / "sample.pak", read_file(dir.path() / "sample.pak.new"));
    ASSERT_EQ(run_tool({"x", "sample.pak"}, again.path()).exitCode, 0);
    // Both folders hold a sample.pak, and only the extracted files are to be compared. The
    // snapshot is const, so the archive is dropped from a copy.
    auto expected = extracted;
    std::erase_if(expected, [](const auto& file) { return file.first == "sample.pak"; });
    auto actual = snapshot_tree(again.path());
    std::erase_if(actual, [](const auto& file) { return file.first == "sample.pak"; });
    EXPECT_EQ(actual, expected);
}

TEST(Update, EditedFileIsPackedCompressedWithItsTrailer) {
    TempDir dir;
    PakPlan plan;
    // The expected plan below has the same bias, so the update has to recover this value from the
    // source and keep it in the new archive.
    plan.bias = 18520;
    plan.entries.push_back(
        {.name = "\\a.txt", .stored = pakwriter::envelope_of(to_bytes("old text, long enough"))});
    plan.entries.push_back({.name = "\\b.txt", .stored = to_bytes("plain"), .trailer = true});
    plan.entries.push_back({.name = "\\C.TGA.txt", .stored = to_bytes("caps")});
    write_file(dir.path() / "a.pak", build_pak(plan));
    write_file(dir.path() / "a.txt", to_bytes("new text"));
    write_file(dir.path() / "b.txt", to_bytes("plain, edited"));
    write_file(dir.path() / "C.TGA.txt", to_bytes("not a real image"));

    const auto result = run_tool({"u", "a.pak"}, dir.path());
    // ".tga" anywhere in the lower-cased path takes the image conversion, which refuses this file
    // and keeps the entry's bytes from the source archive.
    EXPECT_EQ(result.output,
              "033%: packing .\\a.txt\n"
              "066%: packing .\\b.txt\n"
              "100%: packing .\\C.TGA.txt\n"
              "Error: unsupported file .\\C.TGA.txt\n");
    EXPECT_EQ(result.exitCode, 1);

    // The copy carries over the bias, the names, the trailer flag and the third entry's bytes
    // "caps". Each edited entry keeps the form it had in the source: the first goes back into an
    // envelope, the second stays plain with its trailer.
    PakPlan expected = plan;
    expected.entries[0].stored = encode_envelope(to_bytes("new text"));
    expected.entries[1].stored = to_bytes("plain, edited");
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), build_pak(expected));
}

TEST(Update, EntryBeforeOneThatStartsWith26RoundTrips) {
    // A compressed entry of a 26-byte payload starts with the u32 26, just as a trailer marker
    // would, right behind the entry before it.
    TempDir dir;
    // Entry a has no trailer, but the bytes right behind it look like the start of one. If they
    // were taken for a trailer, the new archive would differ from the source. Entry c has a real
    // one, so both readings are tested in one archive.
    PakPlan plan;
    plan.entries.push_back({.name = "\\a.txt", .stored = to_bytes("no marker here")});
    plan.entries.push_back(
        {.name = "\\b.txt",
         .stored = pakwriter::envelope_of(to_bytes("twenty-six bytes of text!!"))});
    plan.entries.push_back({.name = "\\c.txt", .stored = to_bytes("marked"), .trailer = true});
    const Bytes source = build_pak(plan);
    write_file(dir.path() / "a.pak", source);
    ASSERT_EQ(run_tool({"x", "a.pak"}, dir.path()).exitCode, 0);
    const auto result = run_tool({"u", "a.pak"}, dir.path());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), source);
}

// Every kind of entry file that can't be opened: the entry keeps its stored bytes (and its
// trailer) with an error line, and the edited entry after them is packed.
TEST(Update, EntriesWhoseFileCantBeOpenedKeepTheirBytes) {
    struct Case {
        std::string what;
        std::string name;
        std::function<void(const fs::path& tree)> make;
    };
    const std::vector<Case> cases = {
        {"missing file", "\\gone.txt", [](const fs::path&) {}},
        {"folder", "\\folder.txt",
         [](const fs::path& tree) { fs::create_directories(tree / "folder.txt/inside"); }},
        {"dangling link", "\\dangling.txt",
         [](const fs::path& tree) { fs::create_symlink("nowhere", tree / "dangling.txt"); }},
        {"refused name", "\\x\\..\\..\\up.txt", [](const fs::path&) {}},
        {"file where a folder should be", "\\data\\x.txt",
         [](const fs::path& tree) { write_file(tree / "data", to_bytes("not a folder")); }},
    };
    TempDir dir;
    PakPlan plan;
    for (const Case& c : cases)
        plan.entries.push_back({.name = c.name, .stored = to_bytes("kept: " + c.what)});
    // The edited entry comes last, so it is packed only if the command goes on after five
    // failures.
    plan.entries.push_back({.name = "\\here.txt", .stored = to_bytes("old")});
    // This entry's file is missing, so its trailer has to come from the source along with the kept
    // bytes.
    plan.entries[0].trailer = true;
    write_file(dir.path() / "a.pak", build_pak(plan));
    for (const Case& c : cases)
        c.make(dir.path());
    write_file(dir.path() / "here.txt", to_bytes("new"));

    const auto result = run_tool({"u", "a.pak"}, dir.path());
    std::string lines;
    const std::size_t count = plan.entries.size();
    // Each failed entry prints two lines, its packing line first. With 6 entries the first is
    // "016%: packing .\gone.txt", from 100 / 6, and its error follows.
    for (std::size_t i = 0; i < cases.size(); ++i)
        lines += percent_prefix(i + 1, count) + "packing ." + cases[i].name +
                 "\nError: can't open file ." + cases[i].name + "\n";
    lines += percent_prefix(count, count) + "packing .\\here.txt\n";
    EXPECT_EQ(result.output, lines);
    EXPECT_EQ(result.exitCode, 1);
    PakPlan expected = plan;
    expected.entries.back().stored = to_bytes("new");
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), build_pak(expected));
    EXPECT_EQ(read_file(dir.path() / "data"), to_bytes("not a folder"));
}

TEST(Update, EmptyArchiveGetsHeaderCountAndFooter) {
    struct Case {
        std::uint32_t bias;
        // The footer is 8, the size of the two u32 values before it, plus the bias. The second
        // source has 18527 there, yet its new archive gets 8, since the bias found is 0.
        std::uint32_t newFooter;
    };
    // With no entries, a footer of 8 + 18519 matches no candidate: the bias found is 0.
    for (const Case c : {Case{0, 8}, Case{18519, 8}}) {
        // Each case has its own folder, so a new archive left by the first can't pass for the
        // second's.
        TempDir dir;
        PakPlan plan;
        plan.bias = c.bias;
        write_file(dir.path() / "a.pak", build_pak(plan));
        const auto result = run_tool({"u", "a.pak"}, dir.path());
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.exitCode, 0);
        Bytes expected;
        for (std::uint32_t v : {1u, 0u, c.newFooter})
            append_u32le(expected, v);
        EXPECT_EQ(read_file(dir.path() / "a.pak.new"), expected);
    }
}

TEST(Update, ExistingNewFileReplacedOnSuccessUntouchedOnFailure) {
    TempDir dir;
    const Bytes source = build_pak(plain_plan({{"\\a.txt", "a"}}));
    write_file(dir.path() / "a.pak", source);
    write_file(dir.path() / "a.txt", to_bytes("b"));
    write_file(dir.path() / "a.pak.new", to_bytes("previous"));
    ASSERT_EQ(run_tool({"u", "a.pak"}, dir.path()).exitCode, 0);
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), build_pak(plain_plan({{"\\a.txt", "b"}})));

    // A damaged source archive ends the command before anything is created.
    write_file(dir.path() / "a.pak.new", to_bytes("previous"));
    write_file(dir.path() / "bad.pak", to_bytes("not an archive at all"));
    write_file(dir.path() / "bad.pak.new", to_bytes("previous"));
    const auto result = run_tool({"u", "bad.pak"}, dir.path());
    EXPECT_EQ(result.output, "Error: damaged archive bad.pak\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(read_file(dir.path() / "bad.pak.new"), to_bytes("previous"));
    EXPECT_EQ(read_file(dir.path() / "a.pak"), source);
}

TEST(Update, NewArchiveThatCantBeCreated) {
    TempDir dir;
    // The archive's name is as long as a name may be, so no longer name fits beside it.
    const std::string name = std::string(250, 'a') + ".pak";
    write_file(dir.path() / name, build_pak(plain_plan({{"\\a.txt", "a"}})));
    // The archive's name has 250 + 4 = 254 bytes. With ".new" it would have 258, over the 255 that
    // file systems usually allow, so creation fails before any packing line is printed.
    const auto result = run_tool({"u", name}, dir.path());
    EXPECT_EQ(result.output, "Error: can't create file " + name + ".new\n");
    EXPECT_EQ(result.exitCode, 1);
    // The source is the only thing left in the folder: the failed run leaves no unfinished file
    // behind.
    EXPECT_EQ(snapshot_tree(dir.path()).size(), 1u);
}

}  // namespace
}  // namespace mirevolt::test
