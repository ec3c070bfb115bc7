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
        "mirevolt backup record\noriginal 948 " + hex + "\nsomething else\n"};
    for (const std::string& bad : bad_texts)
        EXPECT_FALSE(parse_record(bad)) << bad;
}

}  // namespace
}  // namespace mirevolt
