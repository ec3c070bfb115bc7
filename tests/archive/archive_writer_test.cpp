/*
 * Archives are written into a byte buffer through the writer's sink and then parsed with
 * read_pak_directory, so writer and reader are checked against each other. The round trip makes
 * its calls in the order begin_archive, entries, finish_archive. The size refusals near the u32
 * limit are reached by setting the writer's position by hand, which saves writing gigabytes.
 */
#include "archive/archive_writer.hpp"

#include <gtest/gtest.h>

namespace mirevolt {
namespace {

// The sink holds a reference to out, so the buffer has to outlive the writer.
ArchiveWriter memory_writer(Bytes& out, std::uint32_t bias = 0) {
    ArchiveWriter writer;
    writer.sink.write = [&out](ByteView bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return true;
    };
    writer.bias = bias;
    return writer;
}

// What the writer writes, the reader reads back: entries in pieces or whole, trailer markers,
// the bias.
TEST(ArchiveWriter, WritesWhatTheReaderReadsBack) {
    Bytes archive;
    ArchiveWriter writer = memory_writer(archive, 18519);
    ASSERT_EQ(begin_archive(writer, 3), ArchiveWrite::ok);
    const Bytes first{'f', 'i', 'r', 's', 't'};
    ASSERT_EQ(write_entry(writer, {.name = "\\a.txt", .hasTrailer = true}, first),
              ArchiveWrite::ok);
    // The size is given up front, and the pieces that follow add up to it: 2 + 2 = 4.
    ASSERT_EQ(begin_entry(writer, {.name = "\\b.txt"}, 4), ArchiveWrite::ok);
    ASSERT_EQ(write_entry_bytes(writer, Bytes{'b', 'y'}), ArchiveWrite::ok);
    ASSERT_EQ(write_entry_bytes(writer, Bytes{'t', 'e'}), ArchiveWrite::ok);
    ASSERT_EQ(end_entry(writer), ArchiveWrite::ok);
    ASSERT_EQ(write_entry(writer, {.name = "\\empty"}, {}), ArchiveWrite::ok);
    ASSERT_EQ(finish_archive(writer), ArchiveWrite::ok);
    EXPECT_EQ(writer.position, archive.size());

    const auto directory = read_pak_directory(memory_source(archive));
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->bias, 18519u);
    ASSERT_EQ(directory->entries.size(), 3u);
    const PakEntry& a = directory->entries[0];
    EXPECT_EQ(a.offset, kFirstEntryOffset);
    EXPECT_EQ(a.size, 5u);
    EXPECT_TRUE(a.hasTrailer);
    EXPECT_EQ(directory->entries[1].offset, kFirstEntryOffset + 5 + 4);
    EXPECT_EQ(directory->entries[1].name, "\\b.txt");
    EXPECT_EQ(directory->entries[2].size, 0u);
}

TEST(ArchiveWriter, RefusesWhatU32CantHoldAndReportsTheSink) {
    Bytes archive;
    ArchiveWriter writer = memory_writer(archive);
    EXPECT_EQ(begin_archive(writer, kMaxArchiveSize + 1), ArchiveWrite::tooLarge);
    // With 4 bytes left, a 4-byte entry just fits, but a marker behind it or a fifth byte goes
    // past the limit.
    writer.position = kMaxArchiveSize - 4;
    EXPECT_EQ(begin_entry(writer, {.name = "\\a"}, 4), ArchiveWrite::ok);
    EXPECT_EQ(begin_entry(writer, {.name = "\\a", .hasTrailer = true}, 4), ArchiveWrite::tooLarge);
    EXPECT_EQ(begin_entry(writer, {.name = "\\a"}, 5), ArchiveWrite::tooLarge);
    writer.position = kMaxArchiveSize - 3;
    EXPECT_EQ(finish_archive(writer), ArchiveWrite::tooLarge);  // no room for the footer

    ArchiveWriter small = memory_writer(archive);
    // Only one byte is announced here, so a piece of two is refused although the archive has
    // plenty of room.
    ASSERT_EQ(begin_entry(small, {.name = "\\a"}, 1), ArchiveWrite::ok);
    EXPECT_EQ(write_entry_bytes(small, Bytes{1, 2}), ArchiveWrite::tooLarge);

    ArchiveWriter refused;
    refused.sink.write = [](ByteView) { return false; };
    EXPECT_EQ(begin_archive(refused, 1), ArchiveWrite::sinkFailed);
}

}  // namespace
}  // namespace mirevolt
