// A mod folder is read as u reads its tree: the same files for the same entries (PNG pictures
// too, by the same rules of spelling and identity), below its root, never through a link.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/png.hpp"
#include "codec/texture.hpp"
#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

Bytes game_archive() {
    PakPlan plan;
    plan.entries.push_back(
        {"\\textures\\walls\\brick.texture",
         texture_payload(kMagicS3tc, fourcc("DXT1"), 8, 8, sample_bytes(32, 7, false))});
    plan.entries.push_back({"\\data\\config\\settings.ini", to_bytes("volume=3")});
    return build_pak(plan);
}

Bytes red_picture() {
    Image image{8, 8, Bytes(8 * 8 * 4, 0xFF)};
    for (std::size_t i = 1; i < image.rgba.size(); i += 4)
        image.rgba[i] = image.rgba[i + 1] = 0;
    return encode_png(image, false).value();
}

// A mod that holds only the picture of a texture: apply packs it as u does, with --add too,
// and says nothing of files that belong to no entry.
TEST(ModFolder, APictureIsItsTexturesFileForApplyAsForU) {
    for (const bool add : {false, true}) {
        SCOPED_TRACE(add ? "apply --add" : "apply");
        TempDir dir;
        write_file(dir.path() / "game.pak", game_archive());
        write_file(dir.path() / "mod" / "textures" / "walls" / "brick.texture.png", red_picture());
        const auto u =
            run_tool({"u", "--present", "--dir", "mod", "-o", "u.pak", "game.pak"}, dir.path());
        ASSERT_EQ(u.exitCode, 0) << u.errors;
        ASSERT_NE(read_file(dir.path() / "u.pak"), game_archive());

        std::vector<std::string> apply{"apply", "game.pak", "mod"};
        if (add) apply.insert(apply.begin() + 1, "--add");
        const auto applied = run_tool(apply, dir.path());
        EXPECT_EQ(applied.exitCode, 0) << applied.errors;
        EXPECT_EQ(applied.output, "050%: packing .\\textures\\walls\\brick.texture.png\n");
        EXPECT_EQ(applied.errors.find("belongs to no entry"), std::string::npos) << applied.errors;
        EXPECT_EQ(read_file(dir.path() / "game.pak"), read_file(dir.path() / "u.pak"));
    }
}

// A link in a mod folder, to a file or on the way to one, is never read through: the entry's
// file can't be opened, and the game's archive stays as it is.
TEST(ModFolder, ApplyReadsNothingThroughALink) {
    if (testing_windows_build()) GTEST_SKIP() << "Wine shows POSIX links as plain files";
    struct Case {
        const char* what;
        const char* link;    // below the mod folder
        const char* target;  // below the test's folder
        const char* output;
    };
    const Case cases[] = {
        {"a file", "mod/data/config/settings.ini", "secret.txt",
         "100%: packing .\\data\\config\\settings.ini\n"
         "Error: can't open file .\\data\\config\\settings.ini\n"},
        {"a folder on the way", "mod/data/config", "elsewhere",
         "100%: packing .\\data\\config\\settings.ini\n"
         "Error: can't open file .\\data\\config\\settings.ini\n"},
        {"the manifest", "mod/mirevolt-mod.txt", "secret.txt", "Error: can't open file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Bytes original = game_archive();
        write_file(dir.path() / "game.pak", original);
        write_file(dir.path() / "secret.txt", to_bytes("password=hunter2"));
        write_file(dir.path() / "elsewhere" / "settings.ini", to_bytes("password=hunter2"));
        fs::create_directories((dir.path() / c.link).parent_path());
        fs::create_symlink(dir.path() / c.target, dir.path() / c.link);
        const auto applied = run_tool({"apply", "game.pak", "mod"}, dir.path());
        EXPECT_EQ(applied.exitCode, 1);
        EXPECT_TRUE(applied.output.starts_with(c.output)) << applied.output;
        EXPECT_EQ(read_file(dir.path() / "game.pak"), original);
        EXPECT_FALSE(fs::exists(dir.path() / "game.pak.orig"));
    }
}

// Names that Windows takes for one file ("\a.txt" and "\a.txt.") share it for apply and a as
// for u: the file goes to the last of them. Elsewhere they are two files.
TEST(ModFolder, ApplyAndAddShareFilesAsUpdateDoes) {
    TempDir dir;
    const Bytes source = build_pak(plain_plan({{"\\a.txt", "one"}, {"\\a.txt.", "two"}}));
    write_file(dir.path() / "game.pak", source);
    write_file(dir.path() / "mod" / "a.txt", to_bytes("edited"));
    const Bytes expected =
        testing_windows_build()
            ? build_pak(plain_plan({{"\\a.txt", "one"}, {"\\a.txt.", "edited"}}))
            : build_pak(plain_plan({{"\\a.txt", "edited"}, {"\\a.txt.", "two"}}));
    const auto u =
        run_tool({"u", "--present", "--dir", "mod", "-o", "u.pak", "game.pak"}, dir.path());
    EXPECT_EQ(u.exitCode, 0) << u.errors;
    EXPECT_EQ(read_file(dir.path() / "u.pak"), expected);
    const auto a = run_tool({"a", "--dir", "mod", "-o", "a.pak", "game.pak", "a.txt"}, dir.path());
    EXPECT_EQ(a.exitCode, 0) << a.errors;
    EXPECT_EQ(read_file(dir.path() / "a.pak"), expected);
    const auto applied = run_tool({"apply", "game.pak", "mod"}, dir.path());
    EXPECT_EQ(applied.exitCode, 0) << applied.errors;
    EXPECT_EQ(read_file(dir.path() / "game.pak"), expected);
}

}  // namespace
}  // namespace mirevolt::test
