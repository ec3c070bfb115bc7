// An untouched tree gives the archive back byte for byte, whatever part of it x wrote, with or
// without --png, through every command that reads a tree: entries that share a file, textures
// whose names give one disk path, a PNG path that is another entry's file.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/texture.hpp"
#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

Bytes dxt1(std::uint32_t seed) {
    return texture_payload(kMagicS3tc, fourcc("DXT1"), 8, 8, sample_bytes(32, seed, false));
}

Bytes bgr(std::uint32_t seed) {
    return texture_payload(kMagicBgr, 0, 5, 3, sample_bytes(45, seed, false));
}

// Entries that share files in every way the names allow; `reversed` swaps each pair.
Bytes shared_files_archive(bool reversed) {
    std::vector<PlanEntry> pairs[] = {
        {{"\\a\\b.txt", envelope_of(to_bytes("FIRST"))}, {"\\a\\\\b.txt", to_bytes("SECOND")}},
        {{"\\t\\a.texture", dxt1(1)}, {"\\t\\a.textureB", envelope_of(dxt1(2))}},
        // A texture and a file that is no texture: x --png writes a picture and a DDS path.
        {{"\\t\\b.texture", dxt1(3)}, {"\\t\\b.textureX", to_bytes("no texture")}},
        {{"\\icon.tga", bgr(4)}, {"\\icon.tga.png", to_bytes("not a picture")}},
    };
    PakPlan plan;
    for (auto& pair : pairs) {
        if (reversed) std::swap(pair[0], pair[1]);
        plan.entries.insert(plan.entries.end(), pair.begin(), pair.end());
    }
    plan.entries.push_back({"\\c.txt", envelope_of(to_bytes("gamma")), true});
    return build_pak(plan);
}

std::vector<std::string> tree_files(const fs::path& tree) {
    std::vector<std::string> files;
    for (const auto& [path, bytes] : snapshot_tree(tree))
        files.push_back(path);
    return files;
}

TEST(RoundTrip, AnyPartOfAnExtractionPacksBackToTheSameArchive) {
    const std::vector<std::vector<std::string>> selections = {
        {},
        {"\\a\\b.txt"},
        {"\\a\\\\b.txt"},
        {"\\t\\a.texture"},
        {"\\t\\a.textureB"},
        {"\\t\\b.texture", "\\icon.tga"},
        {"\\t\\b.textureX", "\\icon.tga.png"},
    };
    for (const bool reversed : {false, true}) {
        const Bytes source = shared_files_archive(reversed);
        for (const auto& selection : selections) {
            for (const bool png : {false, true}) {
                std::string what = std::string(reversed ? "reversed" : "in order") +
                                   (png ? ", --png" : "") + ", x";
                for (const std::string& name : selection)
                    what += " " + name;
                SCOPED_TRACE(what);
                TempDir dir;
                write_file(dir.path() / "a.pak", source);
                std::vector<std::string> x{"x", "--dir", "tree", "a.pak"};
                if (png) x.insert(x.begin() + 1, "--png");
                x.insert(x.end(), selection.begin(), selection.end());
                ASSERT_EQ(run_tool(x, dir.path()).exitCode, 0);

                const auto u = run_tool({"u", "--present", "--dir", "tree", "-o", "u.pak", "a.pak"},
                                        dir.path());
                EXPECT_EQ(u.exitCode, 0) << u.output << u.errors;
                EXPECT_EQ(read_file(dir.path() / "u.pak"), source) << u.output;

                std::vector<std::string> a{"a", "--dir", "tree", "-o", "a.new", "a.pak"};
                for (const std::string& file : tree_files(dir.path() / "tree"))
                    a.push_back(file);
                const auto added = run_tool(a, dir.path());
                EXPECT_EQ(added.exitCode, 0) << added.output << added.errors;
                EXPECT_EQ(read_file(dir.path() / "a.new"), source) << added.output;

                write_file(dir.path() / "game.pak", source);
                const auto apply = run_tool({"apply", "game.pak", "tree"}, dir.path());
                EXPECT_EQ(apply.exitCode, 0) << apply.output << apply.errors;
                EXPECT_EQ(read_file(dir.path() / "game.pak"), source) << apply.output;
            }
        }
    }
}

// An edited shared file goes where it always went: into the last entry x wrote into it; the
// others keep their bytes.
TEST(RoundTrip, AnEditedSharedFileGoesToTheLastEntryThatSharesIt) {
    TempDir dir;
    write_file(dir.path() / "a.pak",
               build_pak(plain_plan({{"\\a\\b.txt", "FIRST"}, {"\\a\\\\b.txt", "SECOND"}})));
    ASSERT_EQ(run_tool({"x", "a.pak", "\\a\\b.txt"}, dir.path()).exitCode, 0);
    EXPECT_EQ(read_file(dir.path() / "a" / "b.txt"), to_bytes("FIRST"));
    write_file(dir.path() / "a" / "b.txt", to_bytes("EDITED"));
    const auto u = run_tool({"u", "--present", "a.pak"}, dir.path());
    EXPECT_EQ(u.exitCode, 0) << u.errors;
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"),
              build_pak(plain_plan({{"\\a\\b.txt", "FIRST"}, {"\\a\\\\b.txt", "EDITED"}})));
}

}  // namespace
}  // namespace mirevolt::test
