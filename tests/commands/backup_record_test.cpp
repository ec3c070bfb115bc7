#include <gtest/gtest.h>

#include "commands/backup_record.hpp"

namespace mirevolt {
namespace {

TEST(BackupRecord, ReadsBackWhatItWritesAndNothingElse) {
    Sha256 empty;
    const Sha256Digest digest = empty.finish();
    EXPECT_EQ(to_hex(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    BackupRecord record{{948, digest}, {digest, Sha256Digest{}}};
    const std::string text = format_record(record);
    const auto back = parse_record(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->original, record.original);
    EXPECT_EQ(back->applied, record.applied);

    const std::string hex = to_hex(digest);
    const std::vector<std::string> bad_texts = {
        std::string(),
        text.substr(0, text.size() - 1),
        "mirevolt backup record\n",
        "mirevolt backup record\noriginal 948\n",
        "mirevolt backup record\noriginal -1 " + hex + "\n",
        "mirevolt backup record\noriginal 948 " + hex.substr(1) + "\n",
        "mirevolt backup record\noriginal 948 " + hex + "\napplied E3" + hex.substr(2) + "\n",
        "mirevolt backup record\noriginal 948 " + hex + "\nsomething else\n",
        "mirevolt backup record\noriginal 948 " + hex + "\nfile " + hex + " a.txt\n",
        "mirevolt backup record\noriginal 948 " + hex + "\nmod m\nfile " + hex + "\n",
        "mirevolt backup record\noriginal 948 " + hex + "\nmod m%0\n",
        "mirevolt backup record\noriginal 948 " + hex + "\nchanged x\n"};
    for (const std::string& bad : bad_texts)
        EXPECT_FALSE(parse_record(bad)) << bad;
}

// The mods the last apply put in, with names that hold spaces, "%" and line breaks; a record of
// an earlier release (no mods) still reads.
TEST(BackupRecord, KeepsTheModsAndReadsOldRecords) {
    const Sha256Digest one{1}, two{2};
    BackupRecord record{
        {10, one},
        {two},
        3,
        {{"my mods/a%b\nc", {{"\\data\\a.txt", one}, {"\\x y.dds", two}}}, {"other.zip", {}}}};
    const std::string text = format_record(record);
    EXPECT_NE(text.find("mod my mods/a%25b%0Ac\n"), std::string::npos) << text;
    const auto back = parse_record(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->changed, 3u);
    EXPECT_EQ(back->mods, record.mods);

    const std::string old =
        "mirevolt backup record\noriginal 10 " + to_hex(one) + "\napplied " + to_hex(two) + "\n";
    const auto older = parse_record(old);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->applied, std::vector<Sha256Digest>{two});
    EXPECT_FALSE(older->changed);
    EXPECT_TRUE(older->mods.empty());
}

}  // namespace
}  // namespace mirevolt
