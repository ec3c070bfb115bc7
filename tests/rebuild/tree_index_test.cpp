#include "rebuild/tree_index.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mirevolt {
namespace {

TreeIndex sample_index() {
    TreeIndex index;
    index.archive = {123456, 1'700'000'000'123'456'789, {}};
    index.archive.directory[0] = 0xAB;
    index.files.push_back({0, "dds", ".\\textures\\wall.texture.dds", {4096, 17, 18, {2049, 77}}});
    index.files.push_back({3, "png", ".\\a b\\%odd\x01.texture.png", {9, -5, 0, {1, 2}}});
    index.files.push_back({7, "plain", ".\\readme.txt", {0, 1, 2, {3, 4}}});
    return index;
}

TEST(TreeIndex, ReadsBackWhatItWrites) {
    const TreeIndex index = sample_index();
    EXPECT_EQ(parse_tree_index(format_tree_index(index)), index);
    EXPECT_EQ(parse_tree_index(format_tree_index({index.archive, {}})),
              (TreeIndex{index.archive, {}}));
}

// A damaged or cut record is either refused or read as some record: never a crash. Cut at any
// byte, it is refused (each line ends in a newline, and a cut line is no line).
TEST(TreeIndex, ADamagedRecordIsRefusedOrReadSafely) {
    const std::string text = format_tree_index(sample_index());
    for (std::size_t end = 0; end < text.size(); ++end) {
        const auto cut = parse_tree_index(text.substr(0, end));
        if (cut) {
            // Cut after a whole line: a record of fewer files, never a file half read.
            EXPECT_EQ(text[end - 1], '\n');
            EXPECT_LT(cut->files.size(), sample_index().files.size());
        }
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        for (const char c : {'\0', ' ', 'x', '9', '\n', '-'}) {
            std::string damaged = text;
            damaged[i] = c;
            (void)parse_tree_index(damaged);
        }
    }
    EXPECT_FALSE(parse_tree_index("mirevolt tree index 2\n" + text.substr(text.find('\n') + 1)));
    EXPECT_FALSE(parse_tree_index(text + "file 1 bmp 1 1 1 1 1 .\\a\n"));
    EXPECT_FALSE(parse_tree_index(text + "file 1 png 1 1 1 1 1 a\n"));
}

TEST(TreeIndex, VouchesOnlyForTheSameFileWrittenATickBeforeTheRecord) {
    const FileStamp recorded{4096, 1'000'000'000, 1'000'000'000, {2049, 77}};
    const std::int64_t tick = 100'000'000;
    const std::int64_t written = recorded.modified + tick;
    struct Case {
        const char* what;
        FileStamp now;
        std::int64_t written;
        bool vouched;
    };
    FileStamp resized = recorded;
    resized.size += 1;
    FileStamp touched = recorded;
    touched.modified += 1;
    FileStamp changed = recorded;  // edited with its size and time put back
    changed.changed += 1;
    FileStamp copied = recorded;  // cp -a: times kept, another file
    copied.id.index += 1;
    FileStamp moved = recorded;  // another disk
    moved.id.volume += 1;
    const Case cases[] = {
        {"untouched", recorded, written, true},
        {"untouched, long ago", recorded, written + 1'000'000'000'000, true},
        {"resized", resized, written, false},
        {"touched", touched, written, false},
        {"edited with its size and time put back", changed, written, false},
        {"copied", copied, written, false},
        {"on another disk", moved, written, false},
        {"written within the tick of the record", recorded, written - 1, false},
        {"written after the record", recorded, recorded.modified - 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vouches_for(recorded, c.now, c.written, tick), c.vouched) << c.what;
}

TEST(TreeIndex, TheTickIsWholeSecondsWhereTheFileSystemKeepsThem) {
    EXPECT_EQ(timestamp_tick(1'700'000'000'000'000'000), 2'000'000'000);
    EXPECT_EQ(timestamp_tick(1'700'000'000'000'000'001), 100'000'000);
}

}  // namespace
}  // namespace mirevolt
