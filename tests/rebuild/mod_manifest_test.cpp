#include <gtest/gtest.h>

#include "rebuild/mod_manifest.hpp"

namespace mirevolt {
namespace {

TEST(ModManifest, ReadsBackWhatItWritesAndNothingElse) {
    const ModManifest manifest{Sha256Digest{7}, {"\\new\\a b.txt", "\\odd%\n.txt"}, {"\\gone.txt"}};
    const std::string text = format_manifest(manifest);
    EXPECT_NE(text.find("added \\odd%25%0A.txt\n"), std::string::npos) << text;
    const auto back = parse_manifest(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->madeAgainst, manifest.madeAgainst);
    EXPECT_EQ(back->added, manifest.added);
    EXPECT_EQ(back->deleted, manifest.deleted);

    const std::string head = "mirevolt mod\nmade-against " + to_hex(Sha256Digest{}) + "\n";
    EXPECT_TRUE(parse_manifest(head));
    for (const std::string& bad :
         {std::string(), std::string("mirevolt mod\n"), head + "added\n", head + "added \n",
          head + "renamed \\a\n", head.substr(0, head.size() - 1), head + "deleted %zz\n",
          std::string("mirevolt mod\nmade-against 12\n")})
        EXPECT_FALSE(parse_manifest(bad)) << bad;
}

}  // namespace
}  // namespace mirevolt
