/*
 * Checks the archives planned for benchmarks. One plan is written twice, entry by entry to a file
 * and in memory by build_pak, and both must agree byte for byte; the directory read back must then
 * show the planned names and flags. A second test compares plans made from equal and from
 * different seeds.
 */
#include "tools/bench_archive.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "archive/pak_directory.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt {
namespace {

using namespace benchdata;

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), {}};
}

// The streamed archive is the archive build_pak makes of the same entries, and loading it
// gives back every entry's planned flags: no stored bytes fake a gzip magic or a trailer.
TEST(BenchArchive, StreamedArchiveMatchesBuiltOneWithPlannedFlags) {
    const auto plan = plan_archive(12 << 20, 7);
    const auto path = std::filesystem::temp_directory_path() / "mirevolt_bench_archive_test.pak";
    auto writer = pakwriter::open_pak_file(path.string(), static_cast<std::uint32_t>(plan.size()));
    ASSERT_TRUE(writer);
    pakwriter::PakPlan built;
    for (const auto& item : plan) {
        const Bytes payload = make_payload(item);
        ASSERT_EQ(payload.size(), payload_size(item)) << item.name;
        Bytes stored = item.compressed ? pakwriter::envelope_of(payload) : payload;
        ASSERT_TRUE(pakwriter::append_pak_entry(*writer, item.name, stored, item.trailer));
        // `stored` may be moved from only now, after append_pak_entry has used it.
        built.entries.push_back(
            {.name = item.name, .stored = std::move(stored), .trailer = item.trailer});
    }
    ASSERT_TRUE(pakwriter::finish_pak_file(*writer, 18519));
    // The same value as finish_pak_file got, so that both archives come from equal inputs.
    built.bias = 18519;
    const Bytes streamed = read_file(path);
    std::filesystem::remove(path);
    EXPECT_EQ(streamed, pakwriter::build_pak(built));

    const auto directory = read_pak_directory(memory_source(streamed));
    ASSERT_TRUE(directory);
    ASSERT_EQ(directory->entries.size(), plan.size());
    int compressed = 0, trailers = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(directory->entries[i].name, plan[i].name);
        EXPECT_EQ(directory->entries[i].compressed, plan[i].compressed) << plan[i].name;
        EXPECT_EQ(directory->entries[i].hasTrailer, plan[i].trailer) << plan[i].name;
        compressed += plan[i].compressed;
        trailers += plan[i].trailer;
    }
    // The plan must mix compressed and plain entries and hold some trailers, or the flag checks
    // above would have passed without meeting each case.
    EXPECT_GT(compressed, 0);
    EXPECT_LT(compressed, static_cast<int>(plan.size()));
    EXPECT_GT(trailers, 0);
}

TEST(BenchArchive, SeedDeterminesPlanAndContent) {
    const auto a = plan_archive(8 << 20, 3), b = plan_archive(8 << 20, 3);
    ASSERT_EQ(a.size(), b.size());
    // Samples items 0, 7, 14 and so on, which saves making every payload twice.
    for (std::size_t i = 0; i < a.size(); i += 7) {
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(make_payload(a[i]), make_payload(b[i]));
    }
    const auto other = plan_archive(8 << 20, 4);
    // Another seed must show in the very first name already.
    EXPECT_NE(other.front().name, a.front().name);
}

}  // namespace
}  // namespace mirevolt
