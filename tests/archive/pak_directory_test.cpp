/*
 * Archives built from a PakPlan are read back with read_pak_directory, and the entries, flags,
 * bias or damage message are compared with what the plan implies. The layout behind the numbers is
 * an 8-byte header, the stored bytes with optional 4-byte markers, then the directory: offset
 * table, name records and a footer holding the directory's position plus the bias. A plan can also
 * claim offsets, sizes, counts or lengths that differ from the bytes really stored, which is how
 * damaged archives are made. The remaining tests cover the limits of 32-bit positions and the
 * read-ahead source.
 */
#include "archive/pak_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "codec/envelope.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt {
namespace {

using pakwriter::build_pak;
using pakwriter::PakPlan;
using pakwriter::PlanEntry;
using pakwriter::to_bytes;

// Some tests pass a temporary archive and use the result after it is gone, so the directory must
// not refer to the archive's bytes.
std::optional<PakDirectory> read(const Bytes& archive) {
    return read_pak_directory(memory_source(archive));
}

// The entries occupy 8 to 13 and 13 to 19, the marker of the second ends at 23, and the directory
// starts there.
PakPlan two_entry_plan(std::uint32_t bias) {
    PakPlan plan;
    plan.bias = bias;
    plan.entries.push_back({.name = "\\data\\a.txt", .stored = to_bytes("hello")});
    plan.entries.push_back(
        {.name = "\\data\\b.bin", .stored = to_bytes("world!"), .trailer = true});
    return plan;
}

TEST(ReadPakDirectory, FindsEachBiasAndWritesItBack) {
    for (std::uint32_t bias : kBiasCandidates) {
        const Bytes archive = build_pak(two_entry_plan(bias));
        const auto directory = read(archive);
        ASSERT_TRUE(directory) << bias;
        EXPECT_EQ(directory->bias, bias);
        ASSERT_EQ(directory->entries.size(), 2u);
        EXPECT_EQ(directory->entries[0].name, "\\data\\a.txt");
        EXPECT_EQ(directory->entries[0].offset, 8u);
        EXPECT_EQ(directory->entries[0].size, 5u);
        EXPECT_EQ(directory->entries[1].offset, 13u);
        EXPECT_TRUE(directory->entries[1].hasTrailer);

        // The directory written back at the same position reproduces the archive's tail.
        const std::uint32_t start = 8 + 5 + 6 + 4;
        const Bytes tail = write_pak_directory(directory->entries, start, directory->bias);
        // Comparing the whole tail covers the offset table, the name records and the footer with
        // its bias at once.
        EXPECT_EQ(tail, Bytes(archive.begin() + start, archive.end())) << bias;
    }
}

TEST(ReadPakDirectory, CandidateZeroWinsWhenItAlsoMatches) {
    // Bias 18519, with a name table long enough that the footer's own value points into it,
    // where a name holds the u32 8.
    PakPlan plan;
    plan.bias = 18519;
    // The directory starts at 8 + 100 = 108, so the footer holds 108 + 18519 = 18627. The offset
    // table takes 800 bytes and each name record 4 + 251, so the names run from 908 to 26408 and
    // the footer's value lands inside one of them.
    for (int i = 0; i < 100; ++i)
        plan.entries.push_back({.name = std::string(250, 'a'), .stored = to_bytes("z")});
    Bytes archive = build_pak(plan);
    const std::uint32_t footer = load_u32le(archive.data() + archive.size() - 4);
    ASSERT_LT(footer + 4, archive.size());
    // An offset table normally begins with 8, the offset of the first entry. After this store both
    // positions look like a directory, the real one at 108 and the one the footer names without
    // any bias.
    store_u32le(archive.data() + footer, 8);
    EXPECT_EQ(probe_directory_bias(memory_source(archive), footer), 0u);
    const auto directory = read(archive);
    // The bytes at the false position are mostly name text, so reading them as a directory may
    // well fail. Either outcome is accepted, but a directory that is read must have bias 0.
    if (directory) {
        EXPECT_EQ(directory->bias, 0u);
    }
}

TEST(ReadPakDirectory, EmptyArchiveWithEachFooter) {
    // 8 + 18519 and 8 + 18520 match no candidate: the bias stays 0, and with no entries
    // nothing is read from where the footer points.
    for (std::uint32_t footer : {8u, 8u + 18519, 8u + 18520}) {
        // Header and footer alone make 12 bytes, the shortest archive that can be read.
        Bytes archive;
        for (std::uint32_t v : {1u, 0u, footer})
            append_u32le(archive, v);
        const auto directory = read(archive);
        ASSERT_TRUE(directory) << footer;
        EXPECT_TRUE(directory->entries.empty());
        EXPECT_EQ(directory->bias, 0u);
        Bytes footerOnly;
        append_u32le(footerOnly, 8);
        EXPECT_EQ(write_pak_directory({}, 8, directory->bias), footerOnly);
    }
}

TEST(ReadPakDirectory, DerivesFlagsFromStoredBytes) {
    // The size must be at least 10, since the magic is stored at indexes 8 and 9.
    auto gzipAtEight = [](std::size_t size) {
        Bytes stored(size, 'x');
        stored[8] = 0x1F;
        stored[9] = 0x8B;
        return stored;
    };
    Bytes followedBy26 = to_bytes("ab");
    PakPlan plan;
    // Ten bytes hold the magic but are one too few to count as compressed; the next entry has the
    // eleven it takes.
    plan.entries.push_back({.name = "ten", .stored = gzipAtEight(10)});
    plan.entries.push_back({.name = "eleven", .stored = gzipAtEight(11)});
    plan.entries.push_back({.name = "marked", .stored = followedBy26, .trailer = true});
    plan.entries.push_back({.name = "last", .stored = to_bytes("tail")});
    const auto directory = read(build_pak(plan));
    ASSERT_TRUE(directory);
    const auto& e = directory->entries;
    EXPECT_FALSE(e[0].compressed);
    EXPECT_TRUE(e[1].compressed);
    EXPECT_TRUE(e[2].hasTrailer);
    EXPECT_FALSE(e[2].compressed);
    // The last entry is followed by the offset table, whose first u32 is 8.
    EXPECT_FALSE(e[3].hasTrailer);
}

// A u32 of 26 behind an entry is its marker only if those 4 bytes belong to nothing else. Without
// that rule, the first bytes of a neighbour's data or of the offset table could pass for a marker.
TEST(ReadPakDirectory, MarkerCountsOnlyOutsideEveryEntryAndTheDirectory) {
    Bytes startsWith26;
    append_u32le(startsWith26, 26);
    startsWith26.push_back('!');
    struct Case {
        const char* what;
        PakPlan plan;
        bool aHasTrailer;
    };
    // In the first five cases "a" is stored from 8 to 11, so its marker would be at 11 to 15. An
    // entry claiming offset 15 leaves those bytes free, while one claiming 13 overlaps the last
    // two. An empty entry at 11 covers no bytes, yet the marker there is its own and not that of
    // "a". In the last case "a" ends where the directory starts, and "b" is listed first so that
    // its claimed offset 26 becomes the table's first u32.
    const std::vector<Case> cases = {
        {"the next entry starts with 26",
         {.entries = {{.name = "a", .stored = to_bytes("abc")},
                      {.name = "b", .stored = startsWith26}}},
         false},
        {"a true marker, then an entry that starts with 26",
         {.entries = {{.name = "a", .stored = to_bytes("abc"), .trailer = true},
                      {.name = "b", .stored = startsWith26}}},
         true},
        {"26 between the entries, outside both",
         {.entries = {{.name = "a", .stored = to_bytes("abc")},
                      {.name = "b", .stored = Bytes{26, 0, 0, 0, 'x'}, .offset = 15, .size = 1}}},
         true},
        {"the 4 bytes reach into the next entry",
         {.entries = {{.name = "a", .stored = to_bytes("abc")},
                      {.name = "b", .stored = Bytes{26, 0, 0, 0, 'x'}, .offset = 13, .size = 3}}},
         false},
        {"the marker of an empty entry right behind",
         {.entries = {{.name = "a", .stored = to_bytes("abc")},
                      {.name = "b", .stored = {}, .trailer = true}}},
         false},
        {"26 at the start of the directory (an empty entry claims offset 26)",
         {.entries = {{.name = "b", .stored = {}, .offset = 26},
                      {.name = "a", .stored = to_bytes("abc")}}},
         false},
    };
    for (const auto& c : cases) {
        const Bytes archive = build_pak(c.plan);
        const auto directory = read(archive);
        ASSERT_TRUE(directory) << c.what;
        // The lookup goes by name because "a" is not the first entry in every case.
        const auto a = std::ranges::find(directory->entries, "a", &PakEntry::name);
        ASSERT_NE(a, directory->entries.end());
        EXPECT_EQ(a->hasTrailer, c.aHasTrailer) << c.what;
    }
}

TEST(ReadPakDirectory, EntriesOutsideTheFileHaveNoFlags) {
    PakPlan plan;
    // Both entries store the gzip magic in the right place, so the flags stay false only because
    // the claimed ranges are checked against the file.
    Bytes stored(16, 0);
    stored[8] = 0x1F;
    stored[9] = 0x8B;
    plan.entries.push_back({.name = "a", .stored = stored, .size = 0x7FFFFFF0u});
    // This offset plus the 16 stored bytes is exactly 2^32, a sum that would wrap to 0 in 32 bits
    // and seem to lie inside the file.
    plan.entries.push_back({.name = "b", .stored = stored, .offset = 0xFFFFFFF0u});
    const auto directory = read(build_pak(plan));
    // A bad range costs an entry its flags but doesn't make the directory unreadable.
    ASSERT_TRUE(directory);
    for (const auto& entry : directory->entries) {
        EXPECT_FALSE(entry.compressed);
        EXPECT_FALSE(entry.hasTrailer);
    }
}

TEST(ReadPakDirectory, NamesOfEveryLengthRoundTrip) {
    PakPlan plan;
    // 259 is the longest name the reader accepts, and the empty name still has a record holding
    // its NUL.
    for (const std::string& name : {std::string(259, 'n'), std::string(), std::string("a\\b/c")})
        plan.entries.push_back({.name = name, .stored = to_bytes("z")});
    const Bytes archive = build_pak(plan);
    const auto directory = read(archive);
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->entries[0].name.size(), 259u);
    EXPECT_EQ(directory->entries[1].name, "");
    // Three entries of one byte each follow the header, so the directory starts at 11.
    const std::uint32_t start = 8 + 3;
    EXPECT_EQ(write_pak_directory(directory->entries, start, 0),
              Bytes(archive.begin() + start, archive.end()));
}

TEST(ReadPakDirectory, NameEndsAtItsFirstNul) {
    PakPlan plan;
    // The record has to end in a NUL as well, or the reader refuses it; the one after 'a' is what
    // ends the name.
    plan.entries.push_back(
        {.name = "x", .stored = to_bytes("z"), .nameBytes = Bytes{'a', 0, 'b', 0}});
    const auto directory = read(build_pak(plan));
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->entries[0].name, "a");
}

TEST(ReadPakDirectory, RefusesDirectoriesThatCantBeReadWhole) {
    // Each case starts from a fresh valid plan and changes one thing, so the message can be traced
    // to that change.
    auto plan_with = [](auto change) {
        PakPlan plan = two_entry_plan(0);
        change(plan);
        return build_pak(plan);
    };
    struct Case {
        const char* what;
        Bytes archive;
        const char* damage;
    };
    // With a count of 3 the reader takes 24 bytes for the offset table instead of 16 and looks for
    // the first name length 8 bytes too late. It finds the characters "a\a." of "\data\a.txt",
    // which as a u32 are 778132577, and the NUL is subtracted for the message. The messages number
    // entries from 1.
    const Case cases[] = {
        {"shorter than 12 bytes", Bytes{1, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0},
         "it is 11 bytes long, too short for a header and a footer"},
        {"count beyond the file", plan_with([](PakPlan& p) { p.count = 4000000000u; }),
         "a directory of 4000000000 entries can't fit between its start and the footer"},
        {"count one too many", plan_with([](PakPlan& p) { p.count = 3; }),
         "the name of entry 1 is 778132576 bytes long; a name has at most 259"},
        {"directory outside the file", plan_with([](PakPlan& p) { p.footer = 0xFFFFFF00u; }),
         "its footer puts the directory at 4294967040, outside the file"},
        {"directory into the footer", plan_with([](PakPlan& p) { p.entries[1].nameLength = 200; }),
         "its directory is cut short by the footer"},
        {"name length 0", plan_with([](PakPlan& p) { p.entries[0].nameLength = 0; }),
         "the name of entry 1 has a length of 0, without room for its NUL"},
        {"name length 261", plan_with([](PakPlan& p) {
             // The length in a record includes the NUL, so 261 bytes make a name of 260, one more
             // than allowed.
             p.entries[0].nameBytes = Bytes(261, 'a');
             p.entries[0].nameBytes->back() = 0;
         }),
         "the name of entry 1 is 260 bytes long; a name has at most 259"},
        {"name without NUL",
         plan_with([](PakPlan& p) { p.entries[0].nameBytes = to_bytes("abc"); }),
         "the name of entry 1 has no NUL at its end"},
    };
    for (const auto& c : cases) {
        // A new string for each case keeps an earlier message from satisfying a later comparison.
        std::string damage;
        EXPECT_FALSE(read_pak_directory(memory_source(c.archive), &damage)) << c.what;
        EXPECT_EQ(damage, c.damage) << c.what;
    }
}

TEST(ReadsAsCompressed, GzipMagicAtEightInMoreThanTenBytes) {
    auto bytes = [](std::size_t size, std::uint8_t at8, std::uint8_t at9) {
        Bytes out(size, 0);
        // Shorter inputs have no index 9 to write to, which lets the empty case use the same
        // helper.
        if (size > 9) {
            out[8] = at8;
            out[9] = at9;
        }
        return out;
    };
    struct Case {
        Bytes stored;
        bool compressed;
    };
    // Besides the length limit at 10 and 11 bytes, the cases swap the two magic bytes and change
    // each of them by one, so both must match in order.
    const Case cases[] = {
        {bytes(11, 0x1F, 0x8B), true},  {bytes(4000, 0x1F, 0x8B), true},
        {bytes(10, 0x1F, 0x8B), false}, {bytes(11, 0x8B, 0x1F), false},
        {bytes(11, 0x1F, 0x8C), false}, {bytes(0, 0, 0), false},
        {bytes(11, 0x1E, 0x8B), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reads_as_compressed(c.stored), c.compressed) << c.stored.size();
    // Every envelope the tool writes reads back as compressed, the empty payload's included.
    for (const Bytes& payload : {Bytes{}, to_bytes("x"), pakwriter::sample_bytes(5000, 1, false)})
        EXPECT_TRUE(reads_as_compressed(encode_envelope(payload))) << payload.size();
}

// One more than the largest u32. The constant has to be 64 bits wide, as shifting a 32-bit value
// by 32 is undefined.
constexpr std::uint64_t k4GiB = 1ull << 32;

TEST(ArchiveLayout, EntryFitsWhileItsEndStaysWithinU32) {
    struct Case {
        std::uint64_t position, size;
        bool trailer, fits;
    };
    // The end, marker included, may be at most 2^32 - 1. From 2^32 - 1 - 104 an entry of 100 bytes
    // and its marker end exactly there, and one byte further on they don't fit. An empty entry
    // fits at the last position, but not with a marker. In the wrapping cases 8 + (2^64 - 1) would
    // come out as 7 and look small.
    const Case cases[] = {
        {8, 100, false, true},
        {8, 100, true, true},
        {k4GiB - 1 - 100, 100, false, true},
        {k4GiB - 100, 100, false, false},
        {k4GiB - 1 - 104, 100, true, true},
        {k4GiB - 104, 100, true, false},
        {8, k4GiB - 1 - 8, false, true},
        {8, k4GiB - 8, false, false},
        {0, k4GiB, false, false},
        {k4GiB - 1, 0, false, true},
        {k4GiB - 1, 0, true, false},
        {k4GiB, 0, false, false},
        // Sums that would wrap in 64 bits are refused too.
        {8, ~0ull, false, false},
        {~0ull, 4, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entry_fits(c.position, c.size, c.trailer), c.fits)
            << c.position << " + " << c.size << (c.trailer ? " + marker" : "");
}

TEST(ArchiveLayout, DirectoryNearFourGiBIsWrittenOnlyWhenFooterAndEndFit) {
    // One entry "a": 8 bytes of offsets, a 6-byte name record and the footer, 18 bytes.
    const PakEntry entries[] = {{.offset = 8, .size = 1, .name = "a"}};
    constexpr std::uint64_t kDirectorySize = 18;
    // With bias 0 the end is the tighter limit: last is 2^32 - 19 and the directory ends at 2^32 -
    // 1. With bias 18519 the footer is: last is 2^32 - 18520 and the footer holds 2^32 - 1.
    for (const std::uint32_t bias : kBiasCandidates) {
        // The highest position whose footer and end both fit, and the one after it.
        const std::uint64_t last = k4GiB - 1 - std::max<std::uint64_t>(bias, kDirectorySize);
        const Bytes directory = write_pak_directory(entries, last, bias);
        ASSERT_EQ(directory.size(), kDirectorySize) << bias;
        EXPECT_EQ(load_u32le(&directory[kDirectorySize - 4]), last + bias) << bias;
        // An empty result is how the writer refuses, since even a directory without entries has
        // its 4-byte footer.
        EXPECT_TRUE(write_pak_directory(entries, last + 1, bias).empty()) << bias;
        EXPECT_TRUE(write_pak_directory(entries, k4GiB, bias).empty()) << bias;
        EXPECT_TRUE(write_pak_directory({}, k4GiB - bias, bias).empty()) << bias;
    }
    // The footer that used to wrap: position + 18519 just past u32, with room for the end.
    EXPECT_TRUE(write_pak_directory(entries, k4GiB - 18519, 18519).empty());
    EXPECT_TRUE(write_pak_directory(entries, k4GiB - 18520, 18520).empty());
    // At the same position the smaller bias gives a footer of 2^32 - 1, which still fits.
    EXPECT_FALSE(write_pak_directory(entries, k4GiB - 18520, 18519).empty());
    // A name longer than its first NUL counts only up to it, as it is written.
    const PakEntry nul[] = {{.name = std::string("a\0bcdef", 7)}};
    // Counting all 7 characters would make the directory 24 bytes long and push its end past the
    // limit, so the write succeeds only if the size check stops at the NUL too.
    EXPECT_EQ(write_pak_directory(nul, k4GiB - 1 - kDirectorySize, 0).size(), kDirectorySize);
}

// Reads through the read-ahead window give what the file gives, wherever they fall (within a
// window, across its end, past the file's end, backwards, larger than a window), and reads of
// small pieces in file order cost one read of the file per window.
TEST(ReadAhead, SameBytesAsTheFileWithFewerReads) {
    // Three full windows and a short rest, so that a window also gets cut off by the file's end.
    Bytes file(3 * kReadAhead + 100);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const ArchiveSource direct = memory_source(file);
    std::size_t fileReads = 0;
    // The counter sits beneath the read-ahead source, so it sees the reads that reach the file and
    // not those answered from the window.
    const ArchiveSource counted{direct.size, [&](std::uint64_t pos, std::span<std::uint8_t> out) {
                                    ++fileReads;
                                    return direct.read(pos, out);
                                }};
    const ArchiveSource ahead = read_ahead_source(counted);
    const std::size_t w = kReadAhead;
    // The order matters, because each read meets the window its predecessors left behind.
    const std::pair<std::uint64_t, std::size_t> reads[] = {{0, 0},           {0, 11},
                                                           {11, 4},          {w - 4, 4},
                                                           {w - 2, 11},      {w + 9, w},
                                                           {5, w + 1},       {2 * w, 1},
                                                           {100, 50},        {file.size() - 3, 11},
                                                           {file.size(), 4}, {file.size() + 5, 4},
                                                           {1u << 31, 11},   {2 * w - 1, 2}};
    for (const auto& [pos, length] : reads) {
        SCOPED_TRACE(std::to_string(pos) + "+" + std::to_string(length));
        // Both buffers start with the same filler, so a short read must also leave the bytes past
        // its count as a direct read does.
        Bytes expected(length, 0xEE), got(length, 0xEE);
        const std::size_t expectedCount = direct.read(pos, expected);
        EXPECT_EQ(ahead.read(pos, got), expectedCount);
        EXPECT_EQ(got, expected);
    }
    fileReads = 0;
    // Each round reads 11 + 4 = 15 adjoining bytes, and the loop condition keeps both reads inside
    // the file so that their full counts can be asserted.
    for (std::uint64_t pos = 0; pos + 15 <= file.size(); pos += 15) {
        std::uint8_t head[11], marker[4];
        ASSERT_EQ(ahead.read(pos, head), 11u);
        ASSERT_EQ(ahead.read(pos + 11, marker), 4u);
    }
    // A window may end in the middle of a piece, which is then read again from its start, so a
    // window can advance by less than its size. The bound allows 15 bytes of loss per window and
    // one more read for the remainder.
    EXPECT_LE(fileReads, file.size() / (w - 15) + 1);
}

}  // namespace
}  // namespace mirevolt
