/*
 * Checks the text form of a mod manifest in both directions: what is written reads back equal, and
 * malformed text gives no manifest at all. Whether an added entry carries storage flags decides
 * which form of line it gets.
 */
#include <gtest/gtest.h>

#include "rebuild/mod_manifest.hpp"

namespace mirevolt {
namespace {

TEST(ModManifest, ReadsBackWhatItWritesAndNothingElse) {
    // The second name holds a percent sign and a newline, which have to be escaped as %25 and %0A
    // to keep one entry on one line. The space in the first name is written as it is.
    const ModManifest manifest{Sha256Digest{7},
                               {{"\\new\\a b.txt", NewEntryFlags{false, true}},
                                {"\\odd%\n.txt", NewEntryFlags{true, false}},
                                {"\\plain.txt", std::nullopt}},
                               {"\\gone.txt"}};
    const std::string text = format_manifest(manifest);
    EXPECT_NE(text.find("\nadded-as stored+marker \\new\\a b.txt\n"
                        "added-as compressed \\odd%25%0A.txt\nadded \\plain.txt\n"),
              std::string::npos)
        << text;
    const auto back = parse_manifest(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->madeAgainst, manifest.madeAgainst);
    EXPECT_EQ(back->added, manifest.added);
    EXPECT_EQ(back->deleted, manifest.deleted);

    // The head alone is a valid manifest without entries, so the texts that extend it are refused
    // for the line they add. Losing its final newline is enough for refusal too.
    const std::string head = "mirevolt mod\nmade-against " + to_hex(Sha256Digest{}) + "\n";
    EXPECT_TRUE(parse_manifest(head));
    for (const std::string& bad :
         {std::string(), std::string("mirevolt mod\n"), head + "added\n", head + "added \n",
          head + "renamed \\a\n", head.substr(0, head.size() - 1), head + "deleted %zz\n",
          std::string("mirevolt mod\nmade-against 12\n"), head + "added-as \\a\n",
          head + "added-as compressed\n", head + "added-as compressed \n",
          head + "added-as packed \\a\n", head + "added-as +marker \\a\n",
          head + "added-as stored+marker+marker \\a\n", head + "deleted-as stored \\a\n"})
        EXPECT_FALSE(parse_manifest(bad)) << bad;
}

// A manifest written before entries' storage was recorded reads as adding them by the
// archive's conventions.
TEST(ModManifest, AnOlderManifestAddsByTheConventions) {
    // A plain added line leaves the flags unset instead of filling in a choice, so writing the
    // manifest again gives the same text.
    const std::string text = "mirevolt mod\nmade-against " + to_hex(Sha256Digest{3}) +
                             "\nadded \\new\\poster.texture\ndeleted \\readme\\notes.txt\n";
    const auto manifest = parse_manifest(text);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->added, (std::vector<ManifestAdded>{{"\\new\\poster.texture", {}}}));
    EXPECT_EQ(manifest->deleted, std::vector<std::string>{"\\readme\\notes.txt"});
    EXPECT_EQ(format_manifest(*manifest), text);
}

}  // namespace
}  // namespace mirevolt
