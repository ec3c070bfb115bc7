/*
 * Checks that the archive checked in under examples still equals, byte for byte, what build_pak
 * makes from sample_plan today, and that it stays within 64 KiB.
 */
#include "tools/sample_archive.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace mirevolt {
namespace {

TEST(SampleArchive, ShippedFileMatchesItsPlan) {
    std::ifstream in(MIREVOLT_SOURCE_DIR "/examples/sample.pak", std::ios::binary);
    ASSERT_TRUE(in);
    const Bytes shipped{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(shipped, pakwriter::build_pak(pakwriter::sample_plan()))
        << "regenerate it with mirevolt_make_sample examples/sample.pak";
    EXPECT_LE(shipped.size(), 64u * 1024);
}

}  // namespace
}  // namespace mirevolt
