/*
 * Checks which entry owns a file that several entries share: the last one that can be extracted,
 * found by asking a callback about the candidates.
 */
#include "names/shared_files.hpp"

#include <gtest/gtest.h>

namespace mirevolt {
namespace {

TEST(FileOwners, LastEntryThatCanBeExtractedOwnsASharedFile) {
    const FileId a{1, 10};
    const FileId b{1, 11};
    const FileId otherVolume{2, 10};
    struct Case {
        const char* what;
        std::vector<std::optional<FileId>> ids;
        std::vector<bool> extractable;
        std::vector<bool> owners;
    };
    // With three entries on one file and the last one damaged, entry 2 is turned down and entry 1
    // becomes the owner, leaving entry 0 without the file. An entry with no file id owns itself
    // even if it can't be extracted.
    const Case cases[] = {
        {"each its own", {a, b, std::nullopt}, {true, true, true}, {true, true, true}},
        {"the last of one file",
         {a, b, a, a},
         {true, true, true, true},
         {false, true, false, true}},
        {"a damaged last entry", {a, a, a}, {true, true, false}, {false, true, false}},
        {"none can be written", {a, a}, {false, false}, {false, false}},
        {"same index, other volume", {a, otherVolume}, {true, true}, {true, true}},
        {"no file, no sharing", {std::nullopt, std::nullopt}, {false, false}, {true, true}},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> asked;
        const auto owners = file_owners(c.ids, [&](std::size_t i) {
            asked.push_back(i);
            return static_cast<bool>(c.extractable[i]);
        });
        EXPECT_EQ(owners, c.owners) << c.what;
        // Only entries that share a file are decoded, from the last one back to the owner.
        for (const std::size_t i : asked)
            EXPECT_TRUE(c.ids[i].has_value()) << c.what;
    }
}

}  // namespace
}  // namespace mirevolt
