// Command t through the executable: x's decoding and lines, and nothing written.
#include <gtest/gtest.h>

#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"
#include "tools/sample_archive.hpp"

namespace mirevolt::test {
namespace {

// Leaving `names` empty tests the whole archive.
ToolResult test_archive(const Bytes& archive, std::vector<std::string> names = {}) {
    return run_read_only("t", archive, std::move(names));
}

// Percentages are cut, not rounded: of six entries the first gives 100 / 6 = 16 and the fourth 400
// / 6 = 66.
TEST(TestEntries, SampleArchiveIsSound) {
    const auto result = test_archive(build_pak(pakwriter::sample_plan()));
    EXPECT_EQ(result.output,
              "016%: testing .\\readme\\notes.txt\n"
              "033%: testing .\\data\\config\\settings.ini\n"
              "050%: testing .\\data\\scripts\\main.lua\n"
              "066%: testing .\\textures\\walls\\brick.texture.dds\n"
              "083%: testing .\\textures\\ui\\icon.tga\n"
              "100%: testing .\\textures\\ui\\cursor.tga\n");
    EXPECT_EQ(result.exitCode, 0);
}

// Three of the six entries are selected, so the steps are 33, 66 and 100. notes.txt comes first
// although it is named second, because the archive's order decides.
TEST(TestEntries, PercentagesCountTheSelectedEntries) {
    const Bytes sample = build_pak(pakwriter::sample_plan());
    const auto result = test_archive(sample, {"*.TGA", "readme/notes.txt"});
    EXPECT_EQ(result.output,
              "033%: testing .\\readme\\notes.txt\n"
              "066%: testing .\\textures\\ui\\icon.tga\n"
              "100%: testing .\\textures\\ui\\cursor.tga\n");
    EXPECT_EQ(result.exitCode, 0);
    const auto none = test_archive(sample, {"*.tga", "*.png"});
    EXPECT_EQ(none.output, "Error: no entry matches *.png\n");
    EXPECT_EQ(none.exitCode, 1);
}

TEST(TestEntries, DamagedEntriesAsExtractFindsThem) {
    const Bytes text = to_bytes("some text that compresses, some text that compresses");
    Bytes badCrc = envelope_of(text);
    // A gzip member ends with its CRC-32 and then its length, four bytes each, so this is the
    // first byte of the CRC. The compressed data and the length stay intact.
    badCrc[badCrc.size() - 8] ^= 1;  // only a full decode finds it
    PakPlan plan;
    // The first entry claims 1000 bytes where only 3 are stored, and the last is good, to show
    // that testing goes on after damage.
    plan.entries = {
        {.name = "\\past.txt", .stored = to_bytes("abc"), .size = 1000},
        {.name = "\\crc.txt", .stored = badCrc},
        {.name = "..\\up.txt", .stored = envelope_of(text)},
        {.name = "\\ok.txt", .stored = to_bytes("fine")},
    };
    const auto result = test_archive(build_pak(plan));
    EXPECT_EQ(result.output,
              "025%: testing .\\past.txt\n"
              "Error: damaged entry \\past.txt\n"
              "050%: testing .\\crc.txt\n"
              "Error: damaged entry \\crc.txt\n"
              "075%: testing ...\\up.txt\n"
              "100%: testing .\\ok.txt\n");
    // One damaged entry is enough for exit code 1, even though the last entry passed.
    EXPECT_EQ(result.exitCode, 1);
}

}  // namespace
}  // namespace mirevolt::test
