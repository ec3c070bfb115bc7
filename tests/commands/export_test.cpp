// diff --export then apply, through the executable: the mod gives back the archive it was
// exported from.
#include <gtest/gtest.h>

#include <algorithm>

#include "archive/pak_directory.hpp"
#include "codec/texture.hpp"
#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

PakPlan old_plan() {
    PakPlan plan;
    plan.bias = 18519;
    plan.entries = {
        {.name = "\\data\\a.txt", .stored = envelope_of(to_bytes("alpha alpha alpha"))},
        {.name = "\\data\\b.txt", .stored = envelope_of(to_bytes("beta beta beta"))},
        {.name = "\\data\\c.txt", .stored = envelope_of(to_bytes("gamma gamma"))},
        {.name = "\\tex\\wall.texture",
         .stored = texture_payload(kMagicS3tc, fourcc("DXT1"), 4, 4, sample_bytes(8, 5, false))},
        {.name = "\\ui\\icon.tga",
         .stored = texture_payload(kMagicAbgr, 0, 2, 2, sample_bytes(16, 3, false)),
         .trailer = true}};
    return plan;
}

struct Exported : ::testing::Test {
    ToolResult run(const std::vector<std::string>& args, const fs::path& in = {}) {
        return run_tool(args, in.empty() ? dir.path() : dir.path() / in);
    }
    void expect_ok(const std::vector<std::string>& args) {
        const auto result = run(args);
        ASSERT_EQ(result.exitCode, 0) << args[0] << ": " << result.output << result.errors;
    }
    // NEW made from OLD by the tool, as a modder makes it: a text and a texture edited (u), a
    // text added stored among compressed texts, then a text and a picture added with markers
    // (a, twice, so the new entries are not in one sorted run), and a text deleted (d).
    void make_new() {
        write_file(dir.path() / "old.pak", build_pak(old_plan()));
        expect_ok({"x", "--dir", "work", "old.pak"});
        write_file(dir.path() / "work" / "data" / "a.txt", to_bytes("edited alpha"));
        Bytes dds = read_file(dir.path() / "work" / "tex" / "wall.texture.dds");
        dds.back() ^= 0x5A;
        write_file(dir.path() / "work" / "tex" / "wall.texture.dds", dds);
        expect_ok({"u", "--dir", "work", "-o", "s1.pak", "old.pak"});
        write_file(dir.path() / "add" / "z.txt", to_bytes("zulu zulu zulu"));
        write_file(dir.path() / "add" / "m.txt", to_bytes("mike"));
        write_file(dir.path() / "add" / "new" / "icon2.tga",
                   read_file(dir.path() / "work" / "ui" / "icon.tga"));
        expect_ok({"a", "--dir", "add", "--store", "-o", "s2.pak", "s1.pak", "z.txt"});
        expect_ok(
            {"a", "--dir", "add", "--marker", "-o", "s3.pak", "s2.pak", "m.txt", "new/icon2.tga"});
        expect_ok({"d", "-o", "new.pak", "s3.pak", "\\data\\c.txt"});
    }
    TempDir dir;
};

PakDirectory directory_of(const Bytes& archive) {
    auto directory = read_pak_directory(memory_source(archive));
    EXPECT_TRUE(directory);
    return directory.value_or(PakDirectory{});
}

Bytes stored_of(const Bytes& archive, const PakEntry& entry) {
    return Bytes(archive.begin() + entry.offset, archive.begin() + entry.offset + entry.size);
}

// Textures as PNG pictures are encoded anew: the entries, their order and storage are NEW's,
// and every other entry's stored bytes.
void expect_same_but_textures(const Bytes& got, const Bytes& wanted) {
    const auto gotEntries = directory_of(got).entries;
    const auto wantedEntries = directory_of(wanted).entries;
    ASSERT_EQ(gotEntries.size(), wantedEntries.size());
    for (std::size_t i = 0; i < gotEntries.size(); ++i) {
        const PakEntry& entry = wantedEntries[i];
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(gotEntries[i].name, entry.name);
        EXPECT_EQ(gotEntries[i].compressed, entry.compressed);
        EXPECT_EQ(gotEntries[i].hasTrailer, entry.hasTrailer);
        if (!entry.name.ends_with(".txt")) continue;
        EXPECT_EQ(stored_of(got, gotEntries[i]), stored_of(wanted, entry));
    }
}

TEST_F(Exported, AppliedToOldTheModGivesNewByteForByte) {
    make_new();
    const Bytes oldArchive = read_file(dir.path() / "old.pak");
    const Bytes wanted = read_file(dir.path() / "new.pak");
    // The two stored entries would be compressed, and the three added ones sorted, by the
    // archive's conventions: NEW is not what a mod without the entries' storage gives.
    const auto added = directory_of(wanted).entries;
    ASSERT_EQ(added.size(), 7u);
    EXPECT_EQ(added[4].name, "\\z.txt");
    EXPECT_FALSE(added[4].compressed);
    EXPECT_EQ(added[5].name, "\\m.txt");
    EXPECT_TRUE(added[5].hasTrailer);
    EXPECT_FALSE(added[6].compressed);  // \new\icon2.tga, as the other TGA
    for (const char* mod : {"mod", "mod.zip"}) {
        for (const bool png : {false, true}) {
            SCOPED_TRACE(std::string(mod) + (png ? " --png" : ""));
            const fs::path row = std::string("row-") + mod + (png ? "-png" : "");
            write_file(dir.path() / row / "game.pak", oldArchive);
            write_file(dir.path() / row / "new.pak", wanted);
            std::vector<std::string> exporting{"diff", "--export", mod, "game.pak", "new.pak"};
            if (png) exporting.insert(exporting.begin() + 1, "--png");
            const auto exported = run(exporting, row);
            EXPECT_EQ(exported.exitCode, 0) << exported.output << exported.errors;
            const auto applied = run({"apply", "game.pak", mod}, row);
            EXPECT_EQ(applied.exitCode, 0) << applied.output << applied.errors;
            const Bytes got = read_file(dir.path() / row / "game.pak");
            if (png)
                expect_same_but_textures(got, wanted);
            else
                EXPECT_EQ(got, wanted);
        }
    }
}

// A manifest written before the added entries' storage was recorded still applies: its added
// entries are stored by the archive's conventions, compressed as their siblings, in its order.
TEST_F(Exported, AnOlderManifestAddsByTheConventions) {
    make_new();
    const auto exported = run({"diff", "--export", "mod", "old.pak", "new.pak"});
    ASSERT_EQ(exported.exitCode, 0) << exported.errors;
    const Bytes written = read_file(dir.path() / "mod" / "mirevolt-mod.txt");
    const std::string text(written.begin(), written.end());
    const std::string manifest = text.substr(0, text.find("added")) +
                                 "added \\z.txt\nadded \\m.txt\nadded \\new\\icon2.tga\n"
                                 "deleted \\data\\c.txt\n";
    write_file(dir.path() / "mod" / "mirevolt-mod.txt", to_bytes(manifest));
    const auto applied = run({"apply", "old.pak", "mod"});
    ASSERT_EQ(applied.exitCode, 0) << applied.output << applied.errors;
    const auto entries = directory_of(read_file(dir.path() / "old.pak")).entries;
    std::vector<std::pair<std::string, bool>> added;
    for (std::size_t i = 4; i < entries.size(); ++i)
        added.emplace_back(entries[i].name, entries[i].compressed);
    EXPECT_EQ(added, (std::vector<std::pair<std::string, bool>>{
                         {"\\z.txt", true}, {"\\m.txt", true}, {"\\new\\icon2.tga", false}}));
}

// With --export the status says whether a mod was written: 0 when it was, 1 when there was
// nothing to carry (no mod written), 2 on an error (nothing written); the summary counts the
// mod's files, a folder's as a zip's.
TEST(ExportStatus, TellsWhetherAModWasWritten) {
    const Bytes pixels = sample_bytes(12, 4, false);
    const PakPlan old = plain_plan({{"\\a.txt", "old"}, {"\\b.txt", "bee"}});
    PakPlan changed = old;
    changed.entries[0].stored = to_bytes("new");
    PakPlan deleted = old;
    deleted.entries.pop_back();
    PakPlan texture = old;
    texture.entries.push_back(
        {.name = "\\ui\\bg.tga", .stored = texture_payload(kMagicBgr, 0, 2, 2, pixels)});
    PakPlan fourCC = texture;  // a change the texture's file doesn't hold
    fourCC.entries.back().stored = texture_payload(kMagicBgr, fourcc("JUNK"), 2, 2, pixels);
    struct Case {
        const char* what;
        PakPlan old, now;
        const char* dest;
        int exitCode;
        std::string output, summary;
    };
    const std::vector<Case> cases = {
        {"changed, folder", old, changed, "m", 0, "100%: unpacking .\\a.txt\n",
         "summary: 1 file and the manifest written to m\n"},
        {"changed, zip", old, changed, "m.zip", 0, "",
         "summary: 1 file and the manifest written to m.zip\n"},
        {"deleted only", old, deleted, "m.zip", 0, "",
         "summary: 0 files and the manifest written to m.zip\n"},
        {"the same", old, old, "m", 1, "",
         "summary: the archives hold the same entries: no mod written\n"},
        {"nothing a mod carries", texture, fourCC, "m.zip", 1, "",
         "summary: no change a mod can carry: no mod written\n"},
        {"there already", old, changed, "game.pak", 2, "Error: can't create file game.pak\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.path() / "game.pak", build_pak(c.old));
        write_file(dir.path() / "new.pak", build_pak(c.now));
        const Bytes before = read_file(dir.path() / "game.pak");
        const auto result =
            run_tool({"diff", "--export", c.dest, "game.pak", "new.pak"}, dir.path());
        EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
        EXPECT_EQ(result.output, c.output);
        EXPECT_TRUE(c.summary.empty() ? result.errors.find("summary:") == std::string::npos
                                      : result.errors.ends_with(c.summary))
            << result.errors;
        EXPECT_EQ(fs::exists(dir.path() / c.dest), c.exitCode != 1);
        EXPECT_EQ(read_file(dir.path() / "game.pak"), before);
    }
    TempDir dir;
    write_file(dir.path() / "game.pak", build_pak(old));
    const auto missing = run_tool({"diff", "--export", "m", "game.pak", "new.pak"}, dir.path());
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_FALSE(fs::exists(dir.path() / "m"));
}

// A folder export that fails while writing leaves nothing of the run's: the files it wrote and
// the folders it made are removed, what was there before stays, and the status is 2.
TEST(ExportStatus, AFailedFolderExportLeavesNothing) {
    const PakPlan old = plain_plan({{"\\a.txt", "old"}});
    const auto with = [&](std::vector<std::pair<std::string, std::string>> added) {
        PakPlan plan = old;
        plan.entries[0].stored = to_bytes("new");
        for (const auto& [name, text] : added)
            plan.entries.push_back({.name = name, .stored = to_bytes(text)});
        return plan;
    };
    struct Case {
        const char* what;
        PakPlan now;
        const char* dest;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"a file where a folder goes", with({{"\\d", "file"}, {"\\d\\e.txt", "below"}}), "m",
         "033%: unpacking .\\a.txt\n066%: unpacking .\\d\n100%: unpacking .\\d\\e.txt\n"
         "Error: can't create file \\d\\e.txt\n"},
        {"a folder where a file goes", with({{"\\d\\e.txt", "below"}, {"\\d", "file"}}),
         "out/sub/m", ""},
        {"the manifest's name taken", with({{"\\mirevolt-mod.txt\\x.txt", "x"}}), "out/sub/m", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.path() / "game.pak", build_pak(old));
        write_file(dir.path() / "new.pak", build_pak(c.now));
        write_file(dir.path() / "out" / "keep.txt", to_bytes("the user's"));
        const auto result =
            run_tool({"diff", "--export", c.dest, "game.pak", "new.pak"}, dir.path());
        EXPECT_EQ(result.exitCode, 2) << result.output << result.errors;
        if (c.output.empty()) {
            EXPECT_NE(result.output.find("Error: "), std::string::npos);
        } else {
            EXPECT_EQ(result.output, c.output);
        }
        std::vector<std::string> left;
        for (const auto& item : fs::recursive_directory_iterator(dir.path()))
            left.push_back(fs::relative(item.path(), dir.path()).generic_string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"game.pak", "new.pak", "out", "out/keep.txt"}));
    }
}

}  // namespace
}  // namespace mirevolt::test
