// apply and restore: a mod into the game's archive and back out, through the executable.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "codec/texture.hpp"
#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

PakPlan game_plan() {
    return plain_plan(
        {{"\\data\\a.txt", "alpha"}, {"\\data\\b.txt", "beta"}, {"\\c.txt", "gamma"}});
}

// The game's archive with some entries' stored bytes replaced.
Bytes modded(const std::vector<std::pair<std::size_t, std::string>>& changes) {
    PakPlan plan = game_plan();
    for (const auto& [index, text] : changes)
        plan.entries[index].stored = to_bytes(text);
    return build_pak(plan);
}

std::string to_string(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// status's lines on the old original and its record that apply --new-original keeps.
const std::string kOldPair =
    "game.pak.old.orig: kept: an original from before a game update; may be deleted\n"
    "game.pak.old.orig.sha256: kept: its record; may be deleted with it\n";

struct Apply : ::testing::Test {
    void SetUp() override {
        original = build_pak(game_plan());
        write_file(dir.path() / "game.pak", original);
        write_file(dir.path() / "modA" / "data" / "a.txt", to_bytes("A's alpha"));
        write_file(dir.path() / "modB" / "data" / "b.txt", to_bytes("B's beta"));
        write_file(dir.path() / "modB" / "data" / "a.txt", to_bytes("B's alpha"));
    }
    ToolResult run(const std::vector<std::string>& args) { return run_tool(args, dir.path()); }
    Bytes game() { return read_file(dir.path() / "game.pak"); }
    bool has(const char* name) { return fs::exists(dir.path() / name); }
    TempDir dir;
    Bytes original;
};

TEST_F(Apply, FirstApplyKeepsTheOriginalAndRestorePutsItBack) {
    const auto first = run({"apply", "game.pak", "modA"});
    EXPECT_EQ(first.output, "033%: packing .\\data\\a.txt\n");
    EXPECT_EQ(first.exitCode, 0) << first.errors;
    EXPECT_EQ(game(), modded({{0, "A's alpha"}}));
    EXPECT_EQ(read_file(dir.path() / "game.pak.orig"), original);
    EXPECT_TRUE(has("game.pak.orig.sha256"));

    const auto restored = run({"restore", "game.pak"});
    EXPECT_EQ(restored.output, "");
    EXPECT_EQ(restored.exitCode, 0);
    EXPECT_EQ(game(), original);
    EXPECT_FALSE(has("game.pak.orig"));
    EXPECT_FALSE(has("game.pak.orig.sha256"));

    const auto again = run({"restore", "game.pak"});
    EXPECT_EQ(again.output, "Error: no backup of game.pak\n");
    EXPECT_NE(again.errors.find("there is no backup game.pak.orig"), std::string::npos);
    EXPECT_EQ(again.exitCode, 1);
}

// Mods add up: each apply adds its mods after those applied before (a later mod wins an entry
// both change, named in a note); a mod applied again keeps its place with its files as they are
// now; restore takes one mod out; apply --only applies the mods named alone. After each step,
// GAME.pak and status's list of mods.
TEST_F(Apply, ModsAddUpAndComeOutOneByOne) {
    write_file(dir.path() / "modC" / "c.txt", to_bytes("C's gamma"));
    struct Step {
        std::vector<std::string> args;
        std::string note;  // a part of standard error
        std::vector<std::pair<std::size_t, std::string>> game;
        std::string mods;  // status's lines of mods
        std::function<void()> after = [] {};
    };
    const std::vector<Step> steps = {
        {{"apply", "game.pak", "modA"},
         "kept as game.pak.orig",
         {{0, "A's alpha"}},
         "mod modA: 1 file\n"},
        {{"apply", "game.pak", "modB"},
         "several mods change, the later mod wins (1): .\\data\\a.txt",
         {{0, "B's alpha"}, {1, "B's beta"}},
         "mod modA: 1 file\nmod modB: 2 files\n",
         [this] {
             write_file(dir.path() / "modA" / "data" / "a.txt", to_bytes("A's alpha, 2"));
             write_file(dir.path() / "modA" / "c.txt", to_bytes("A's gamma"));
         }},
        // modA again, as it is now and spelt otherwise: its place is before modB's.
        {{"apply", "game.pak", "./modA/", "modC", "modA"},
         "the mods applied before stay, in their places: modB",
         {{0, "B's alpha"}, {1, "B's beta"}, {2, "C's gamma"}},
         "mod ./modA/: 2 files\nmod modB: 2 files\nmod modC: 1 file\n"},
        {{"restore", "game.pak", "modB"},
         "1 mod taken out; still applied: ./modA/ and modC",
         {{0, "A's alpha, 2"}, {2, "C's gamma"}},
         "mod ./modA/: 2 files\nmod modC: 1 file\n"},
        {{"apply", "--only", "game.pak", "modB"},
         "summary:",
         {{0, "B's alpha"}, {1, "B's beta"}},
         "mod modB: 2 files\n"},
        {{"restore", "game.pak", "modB"}, "is the original again", {}, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args[0] + " " + step.args.back());
        const auto result = run(step.args);
        EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
        EXPECT_NE(result.errors.find(step.note), std::string::npos) << result.errors;
        EXPECT_EQ(game(), modded(step.game));
        const auto status = run({"status", "game.pak"});
        EXPECT_EQ(status.output, step.mods.empty()
                                     ? "game.pak: no mod applied\n"
                                     : status.output.substr(0, status.output.find('\n') + 1) +
                                           step.mods + "game.pak.orig: verifies\n");
        step.after();
    }
    EXPECT_FALSE(has("game.pak.orig"));
}

// A mod applied with --add keeps adding its files that belong to no entry when other mods join
// it or leave, and named again; the others' such files are only noted.
TEST_F(Apply, AModAppliedWithAddKeepsAdding) {
    write_file(dir.path() / "modE" / "extra.txt", to_bytes("extra"));
    write_file(dir.path() / "modB" / "stray.txt", to_bytes("stray"));
    const auto has_extra = [&] { return to_string(game()).find("extra") != std::string::npos; };
    ASSERT_EQ(run({"apply", "--add", "game.pak", "modE"}).exitCode, 0);
    EXPECT_TRUE(has_extra());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apply", "game.pak", "modB"},
          {"apply", "game.pak", "modE"},
          {"restore", "game.pak", "modB"}}) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const auto result = run(args);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_TRUE(has_extra());
        EXPECT_EQ(to_string(game()).find("stray"), std::string::npos);
        EXPECT_EQ(result.errors.find("extra.txt"), std::string::npos) << result.errors;
    }
}

// What restore and apply refuse about the list of mods, changing nothing: a mod that is not
// applied, --force with a mod, a mod applied before that is gone.
TEST_F(Apply, ModsNotAppliedOrGoneAreRefused) {
    ASSERT_EQ(run({"apply", "game.pak", "modA"}).exitCode, 0);
    const Bytes applied = game();
    struct Case {
        std::vector<std::string> args;
        std::string output;
        std::string reason;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {{"restore", "game.pak", "modB"},
         "Error: mod not applied modB\n",
         "it is no mod applied to game.pak (applied: modA); nothing was changed",
         1},
        {{"restore", "--force", "game.pak", "modA"}, "", "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto before = snapshot_tree(dir.path());
        const auto result = run(c.args);
        EXPECT_TRUE(result.output.starts_with(c.output)) << result.output;
        EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(snapshot_tree(dir.path()), before);
    }
    fs::rename(dir.path() / "modA", dir.path() / "modA, moved");
    const auto gone = run({"apply", "game.pak", "modB"});
    EXPECT_EQ(gone.output,
              "Error: can't open file " + path_as_tool_writes(dir.path() / "modA") + "\n");
    EXPECT_NE(gone.errors.find("it is a mod applied before: to take it out, mirevolt restore "
                               "game.pak modA"),
              std::string::npos)
        << gone.errors;
    EXPECT_EQ(game(), applied);
    EXPECT_EQ(run({"restore", "game.pak", "modA"}).exitCode, 0);
    EXPECT_EQ(game(), original);
}

TEST_F(Apply, StrayFilesAreNotedAndAModOfNothingChangesNothing) {
    write_file(dir.path() / "modC" / "data" / "brick.dds", to_bytes("typo"));
    const auto result = run({"apply", "game.pak", "modC"});
    EXPECT_EQ(result.output, "Error: nothing to pack game.pak\n");
    EXPECT_NE(result.errors.find("not packed (1): modC\\data\\brick.dds"), std::string::npos)
        << result.errors;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors.find("summary:"), std::string::npos) << result.errors;
    EXPECT_EQ(game(), original);
    EXPECT_FALSE(has("game.pak.orig"));
    EXPECT_FALSE(has("game.pak.orig.sha256"));
    EXPECT_EQ(run({"apply", "game.pak", "no such mod"}).exitCode, 1);

    // A mod file that can't be packed (a folder where the entry's file should be) keeps the
    // game's archive as it is, although the other mod's file packs.
    fs::create_directories(dir.path() / "modD" / "c.txt");
    const auto half = run({"apply", "game.pak", "modA", "modD"});
    EXPECT_EQ(half.output,
              "033%: packing .\\data\\a.txt\n100%: packing .\\c.txt\n"
              "Error: can't open file .\\c.txt\nError: mod not applied game.pak\n");
    EXPECT_EQ(half.exitCode, 1);
    EXPECT_EQ(half.errors.find("summary:"), std::string::npos) << half.errors;
    EXPECT_EQ(game(), original);
    EXPECT_FALSE(has("game.pak.orig"));
}

TEST_F(Apply, RefusesATamperedBackupOrAReplacedArchive) {
    ASSERT_EQ(run({"apply", "game.pak", "modA"}).exitCode, 0);
    const Bytes applied = game();

    // A game update put a new archive in place: apply and restore refuse, and say what to do.
    const Bytes update = to_bytes("an updated game's archive");
    write_file(dir.path() / "game.pak", update);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apply", "game.pak", "modB"}, {"restore", "game.pak"}}) {
        const auto result = run(args);
        EXPECT_EQ(result.output, "Error: archive changed since apply game.pak\n") << args[0];
        EXPECT_NE(result.errors.find("neither the original nor an archive that apply wrote"),
                  std::string::npos)
            << result.errors;
        EXPECT_NE(result.errors.find("restore --force game.pak"), std::string::npos);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(game(), update);
        EXPECT_EQ(read_file(dir.path() / "game.pak.orig"), original);
    }
    write_file(dir.path() / "game.pak", applied);

    Bytes tampered = original;
    tampered.back() ^= 1;
    write_file(dir.path() / "game.pak.orig", tampered);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apply", "game.pak", "modB"}, {"restore", "game.pak"}}) {
        const auto result = run(args);
        EXPECT_EQ(result.output, "Error: backup doesn't verify game.pak.orig\n") << args[0];
        EXPECT_NE(result.errors.find("no longer matches the size and SHA-256"), std::string::npos)
            << result.errors;
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(game(), applied);
        EXPECT_EQ(read_file(dir.path() / "game.pak.orig"), tampered);
    }
}

// Each refusal has its own line, for apply, restore and the read-only status alike; none claims
// a failed write, and nothing is changed.
TEST_F(Apply, EachRefusalHasItsOwnLine) {
    write_file(dir.path() / "modM" / "data" / "a.txt", to_bytes("M's alpha"));
    write_file(dir.path() / "modM" / "mirevolt-mod.txt", to_bytes("not a manifest\n"));
    write_file(dir.path() / "modL" / "data" / "a.txt", to_bytes("L's alpha"));
    write_file(dir.path() / "modL" / "mirevolt-mod.txt", Bytes((8 << 20) + 1, 'x'));
    const auto spoil = [&](const char* name, const std::string& text) {
        return [this, name, text] {
            if (text.empty())
                fs::remove(dir.path() / name);
            else
                write_file(dir.path() / name, to_bytes(text));
        };
    };
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::vector<std::string> args;
        std::string output;
    };
    const std::string badRecord = "Error: damaged record game.pak.orig.sha256\n";
    const std::string badBackup = "Error: backup doesn't verify game.pak.orig\n";
    const std::vector<Case> cases = {
        {"record",
         spoil("game.pak.orig.sha256", "junk\n"),
         {"apply", "game.pak", "modB"},
         badRecord},
        {"record", spoil("game.pak.orig.sha256", "junk\n"), {"restore", "game.pak"}, badRecord},
        {"record", spoil("game.pak.orig.sha256", "junk\n"), {"status", "game.pak"}, badRecord},
        {"backup", spoil("game.pak.orig", "changed"), {"apply", "game.pak", "modB"}, badBackup},
        {"backup", spoil("game.pak.orig", "changed"), {"restore", "game.pak"}, badBackup},
        {"no record", spoil("game.pak.orig.sha256", ""), {"apply", "game.pak", "modB"}, badBackup},
        {"no record", spoil("game.pak.orig.sha256", ""), {"restore", "game.pak"}, badBackup},
        {"manifest",
         [] {},
         {"apply", "game.pak", "modM"},
         "Error: damaged manifest modM/mirevolt-mod.txt\n"},
        {"manifest past 8 MiB",
         [] {},
         {"apply", "game.pak", "modL"},
         "Error: unsupported file modL/mirevolt-mod.txt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + c.args[0]);
        write_file(dir.path() / "game.pak", original);
        fs::remove(dir.path() / "game.pak.orig");
        fs::remove(dir.path() / "game.pak.orig.sha256");
        ASSERT_EQ(run({"apply", "game.pak", "modA"}).exitCode, 0);
        c.spoil();
        const auto before = snapshot_tree(dir.path());
        const auto result = run(c.args);
        EXPECT_EQ(result.output, c.output) << result.errors;
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(snapshot_tree(dir.path()), before);
    }
}

// restore --force puts the original back and keeps the game's update beside it, never over
// a file of that name.
TEST_F(Apply, ForcedRestoreKeepsTheUpdate) {
    write_file(dir.path() / "game.pak.before-restore", to_bytes("the player's own file"));
    for (const char* kept : {"game.pak.before-restore-2", "game.pak.before-restore-3"}) {
        ASSERT_EQ(run({"apply", "game.pak", "modA"}).exitCode, 0);
        const Bytes update = to_bytes(std::string("update for ") + kept);
        write_file(dir.path() / "game.pak", update);
        const auto result = run({"restore", "--force", "game.pak"});
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_NE(result.errors.find(std::string("kept as ") + kept), std::string::npos)
            << result.errors;
        EXPECT_EQ(game(), original);
        EXPECT_EQ(read_file(dir.path() / kept), update);
        EXPECT_FALSE(has("game.pak.orig"));
    }
    EXPECT_EQ(read_file(dir.path() / "game.pak.before-restore"), to_bytes("the player's own file"));
    // Over an archive that apply wrote, --force changes nothing of restore's work.
    ASSERT_EQ(run({"apply", "game.pak", "modA"}).exitCode, 0);
    EXPECT_EQ(run({"restore", "--force", "game.pak"}).exitCode, 0);
    EXPECT_EQ(game(), original);
    EXPECT_FALSE(has("game.pak.before-restore-4"));
}

// A game update: status says so, apply --new-original keeps the old original aside, takes the
// update as the original and applies the recorded mods onto it; restore gives the update back.
TEST_F(Apply, AGameUpdateBecomesTheNewOriginal) {
    const auto none = run({"status", "game.pak"});
    EXPECT_EQ(none.output, "game.pak: no mod applied\n");
    EXPECT_EQ(none.exitCode, 0);

    ASSERT_EQ(run({"apply", "game.pak", "modA"}).exitCode, 0);
    const auto modded = run({"status", "game.pak"});
    EXPECT_EQ(modded.output,
              "game.pak: modded by apply, 1 entry changed\nmod modA: 1 file\n"
              "game.pak.orig: verifies\n");
    EXPECT_EQ(modded.exitCode, 0);

    PakPlan updatePlan = game_plan();
    updatePlan.entries[2].stored = to_bytes("gamma, patched");
    const Bytes update = build_pak(updatePlan);
    write_file(dir.path() / "game.pak", update);
    const auto changed = run({"status", "game.pak"});
    EXPECT_EQ(changed.output, "game.pak: changed since apply\ngame.pak.orig: verifies\n");
    EXPECT_NE(changed.errors.find("apply --new-original game.pak"), std::string::npos);
    EXPECT_EQ(changed.exitCode, 1);

    const auto taken = run({"apply", "--new-original", "game.pak"});
    EXPECT_EQ(taken.output, "033%: packing .\\data\\a.txt\n");
    EXPECT_EQ(taken.exitCode, 0) << taken.errors;
    updatePlan.entries[0].stored = to_bytes("A's alpha");
    EXPECT_EQ(game(), build_pak(updatePlan));
    EXPECT_EQ(read_file(dir.path() / "game.pak.orig"), update);
    EXPECT_EQ(read_file(dir.path() / "game.pak.old.orig"), original);
    EXPECT_TRUE(has("game.pak.old.orig.sha256"));
    EXPECT_EQ(run({"status", "game.pak"}).exitCode, 0);

    // Named again while GAME.pak is what apply wrote: no new original, the old pair stays.
    EXPECT_EQ(run({"apply", "--new-original", "game.pak", "modB"}).exitCode, 0);
    EXPECT_EQ(read_file(dir.path() / "game.pak.orig"), update);
    EXPECT_FALSE(has("game.pak.old-2.orig"));

    EXPECT_EQ(run({"restore", "game.pak"}).exitCode, 0);
    EXPECT_EQ(game(), update);
    EXPECT_EQ(read_file(dir.path() / "game.pak.old.orig"), original);

    // With no mod and no record, GAME.pak is only kept as the original.
    const auto plain = run({"apply", "--new-original", "game.pak"});
    EXPECT_EQ(plain.output, "");
    EXPECT_EQ(plain.exitCode, 0) << plain.errors;
    EXPECT_EQ(read_file(dir.path() / "game.pak.orig"), update);
    EXPECT_EQ(run({"status", "game.pak"}).output,
              "game.pak: the original\ngame.pak.orig: verifies\n" + kOldPair);
}

// A game update that changed entries a mod changes too: apply --new-original names them in a
// note per mod (the mod still wins), the record keeps them and status lists them. A mod made by
// diff --export against the old original meets the update again on a later apply, through the
// old original kept aside. For a plain mod folder, an exported folder and an exported zip.
TEST_F(Apply, AGameUpdateUnderAModIsNamed) {
    PakPlan modPlan = game_plan();
    modPlan.entries[2].stored = to_bytes("C's gamma");
    modPlan.entries.erase(modPlan.entries.begin() + 1);  // the mod deletes \data\b.txt
    write_file(dir.path() / "modded.pak", build_pak(modPlan));
    ASSERT_EQ(run({"diff", "--export", "made", "game.pak", "modded.pak"}).exitCode, 0);
    ASSERT_EQ(run({"diff", "--export", "made.zip", "game.pak", "modded.pak"}).exitCode, 0);
    write_file(dir.path() / "modC" / "c.txt", to_bytes("C's gamma"));
    PakPlan updatePlan = game_plan();
    updatePlan.entries[1].stored = to_bytes("beta, patched");
    updatePlan.entries[2].stored = to_bytes("gamma, patched");
    const Bytes update = build_pak(updatePlan);
    struct Case {
        const char* mod;
        std::string clashes;  // as the note and status name them
        bool again;           // a later apply finds the update again
    };
    const std::vector<Case> cases = {
        {"modC", "1 entry: .\\c.txt", false},
        {"made", "2 entries: .\\data\\b.txt, .\\c.txt", true},
        {"made.zip", "2 entries: .\\data\\b.txt, .\\c.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mod);
        for (const char* name : {"game.pak.orig", "game.pak.orig.sha256", "game.pak.old.orig",
                                 "game.pak.old.orig.sha256"})
            fs::remove(dir.path() / name);
        write_file(dir.path() / "game.pak", original);
        ASSERT_EQ(run({"apply", "game.pak", "modA", c.mod}).exitCode, 0);
        write_file(dir.path() / "game.pak", update);
        const auto taken = run({"apply", "--new-original", "game.pak"});
        EXPECT_EQ(taken.exitCode, 0) << taken.errors;
        const std::string count = c.clashes.substr(0, c.clashes.find(':'));
        const std::string listed = c.clashes.substr(c.clashes.find(':'));
        const std::string note = std::string("  note: ") + c.mod +
                                 ": entries that a game update changed and this mod changes "
                                 "too, the mod's files win: check them (" +
                                 count.substr(0, count.find(' ')) + ")" + listed + "\n";
        EXPECT_NE(taken.errors.find(note), std::string::npos) << taken.errors;
        EXPECT_EQ(taken.errors.find("  note: modA: entries"), std::string::npos);
        EXPECT_EQ(run({"status", "game.pak"}).output,
                  "game.pak: modded by apply, 2 entries changed\nmod modA: 1 file\nmod " +
                      std::string(c.mod) + ": 1 file; over a game update's change to " + c.clashes +
                      "\ngame.pak.orig: verifies\n" + kOldPair);
        PakPlan result = updatePlan;
        result.entries[0].stored = to_bytes("A's alpha");
        result.entries[2].stored = to_bytes("C's gamma");
        if (c.again) result.entries.erase(result.entries.begin() + 1);
        EXPECT_EQ(game(), build_pak(result));

        // Applied anew onto the update: only a mod that says what it was made against meets
        // the update again.
        ASSERT_EQ(run({"restore", "game.pak"}).exitCode, 0);
        const auto later = run({"apply", "game.pak", c.mod});
        EXPECT_EQ(later.exitCode, 0) << later.errors;
        EXPECT_EQ(later.errors.find(note) != std::string::npos, c.again) << later.errors;
        EXPECT_EQ(later.errors.find("made against another archive"), std::string::npos);
        ASSERT_EQ(run({"restore", "game.pak"}).exitCode, 0);
    }
}

// What apply and restore keep beside the game's archive and never remove (an old original and
// its record, an archive that came during an apply, one that restore took out) is named
// by restore and by status, with whether it may be deleted; other files are not.
TEST_F(Apply, KeptFilesAreNamedWithWhetherTheyMayGo) {
    ASSERT_EQ(run({"apply", "game.pak", "modA"}).exitCode, 0);
    write_file(dir.path() / "game.pak", modded({{2, "gamma, patched"}}));
    ASSERT_EQ(run({"apply", "--new-original", "game.pak"}).exitCode, 0);
    for (const char* name :
         {"game.pak.during-apply", "game.pak.before-restore-2", "game.pak.old.orig.bak",
          "game.pak.before-restore-1", "other.pak.old.orig"})
        write_file(dir.path() / name, to_bytes(name));
    const std::string kept =
        "game.pak.before-restore-2: kept: an archive restore took out of game.pak's "
        "place (a game update?); put it back to play it, else it may be deleted\n"
        "game.pak.during-apply: kept: an archive that came while apply ran (a game update?); "
        "may be deleted once game.pak is the archive you want\n" +
        kOldPair;
    EXPECT_EQ(run({"status", "game.pak"}).output,
              "game.pak: modded by apply, 1 entry changed\nmod modA: 1 file\n"
              "game.pak.orig: verifies\n" +
                  kept);
    const auto restored = run({"restore", "game.pak"});
    EXPECT_EQ(restored.exitCode, 0) << restored.errors;
    std::string notes;  // the kept files' notes, as status's lines
    for (std::size_t at = restored.errors.find("  note: "); at != std::string::npos;
         at = restored.errors.find("  note: ", at + 1))
        notes += restored.errors.substr(at + 8, restored.errors.find('\n', at) + 1 - at - 8);
    EXPECT_EQ(notes, kept);
    EXPECT_EQ(run({"status", "game.pak"}).output, "game.pak: no mod applied\n" + kept);
}

// apply --new-original is all or nothing: whichever way a mod fails, the backup, its record and
// GAME.pak stay as they were. The record keeps each mod's absolute path, so that the mods are
// applied again from another folder (and status shows them as given).
TEST_F(Apply, AFailedNewOriginalKeepsTheBackup) {
    ASSERT_EQ(run({"apply", "game.pak", "modA"}).exitCode, 0);
    const Bytes backup = read_file(dir.path() / "game.pak.orig");
    const Bytes record = read_file(dir.path() / "game.pak.orig.sha256");
    PakPlan updatePlan = game_plan();
    updatePlan.entries[2].stored = to_bytes("gamma, patched");
    const Bytes update = build_pak(updatePlan);
    write_file(dir.path() / "game.pak", update);
    write_file(dir.path() / "bad.zip", to_bytes("PK but no zip"));
    fs::create_directories(dir.path() / "modD" / "c.txt");  // a folder where a file should be
    const std::vector<std::vector<std::string>> failures = {
        {"apply", "--new-original", "game.pak", "modA", "bad.zip"},
        {"apply", "--new-original", "game.pak", "modD"},
        {"apply", "--new-original", "game.pak", "modA", "missing"},
    };
    for (const auto& args : failures) {
        SCOPED_TRACE(args.back());
        const auto result = run(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(game(), update);
        EXPECT_EQ(read_file(dir.path() / "game.pak.orig"), backup);
        EXPECT_EQ(read_file(dir.path() / "game.pak.orig.sha256"), record);
        EXPECT_FALSE(has("game.pak.old.orig"));
        EXPECT_FALSE(has("game.pak.old.orig.sha256"));
    }
    const std::string record_text = to_string(record);
    EXPECT_NE(
        record_text.find("\nmod " + path_as_tool_writes(dir.path() / "modA") + "\ngiven modA\n"),
        std::string::npos)
        << record_text;
    EXPECT_EQ(run({"status", "game.pak"}).output,
              "game.pak: changed since apply\ngame.pak.orig: verifies\n");

    fs::create_directories(dir.path() / "elsewhere");
    const auto again =
        run_tool({"apply", "--new-original", "../game.pak"}, dir.path() / "elsewhere");
    EXPECT_EQ(again.exitCode, 0) << again.errors;
    updatePlan.entries[0].stored = to_bytes("A's alpha");
    EXPECT_EQ(game(), build_pak(updatePlan));
    EXPECT_EQ(read_file(dir.path() / "game.pak.old.orig"), original);
    EXPECT_EQ(run({"status", "game.pak"}).output,
              "game.pak: modded by apply, 1 entry changed\nmod modA: 1 file\n"
              "game.pak.orig: verifies\n" +
                  kOldPair);
}

// diff --export writes what NEW changes as a mod (the changed and added entries' files, and a
// manifest); apply of it onto OLD gives NEW's entries and payloads, with the deletion and the
// additions made without a switch.
TEST_F(Apply, AnExportedModAppliedToOldGivesNew) {
    const Bytes dxt1 = texture_payload(kMagicS3tc, fourcc("DXT1"), 4, 4, sample_bytes(8, 5, false));
    PakPlan oldPlan = game_plan();
    oldPlan.entries.push_back({.name = "\\tex\\wall.texture", .stored = dxt1});
    oldPlan.entries.push_back({.name = "\\packed.txt", .stored = envelope_of(to_bytes("old"))});
    PakPlan newPlan = oldPlan;
    newPlan.entries[0].stored = to_bytes("new alpha");   // changed
    newPlan.entries.erase(newPlan.entries.begin() + 1);  // \data\b.txt deleted
    newPlan.entries[2].stored =                          // a texture changed
        texture_payload(kMagicS3tc, fourcc("DXT1"), 4, 4, sample_bytes(8, 9, false));
    newPlan.entries[3].stored = envelope_of(to_bytes("new packed"));  // compressed, changed
    newPlan.entries.push_back({.name = "\\new\\d.txt", .stored = to_bytes("added")});
    write_file(dir.path() / "game.pak", build_pak(oldPlan));
    write_file(dir.path() / "new.pak", build_pak(newPlan));

    const auto exported = run({"diff", "--export", "made", "game.pak", "new.pak"});
    EXPECT_EQ(exported.exitCode, 0) << exported.errors;
    EXPECT_EQ(exported.output,
              "025%: unpacking .\\data\\a.txt\n050%: unpacking .\\tex\\wall.texture.dds\n"
              "075%: unpacking .\\packed.txt\n100%: unpacking .\\new\\d.txt\n");
    const std::string manifest = to_string(read_file(dir.path() / "made" / "mirevolt-mod.txt"));
    EXPECT_TRUE(manifest.starts_with("mirevolt mod\nmade-against ")) << manifest;
    EXPECT_TRUE(manifest.ends_with("\nadded-as stored \\new\\d.txt\ndeleted \\data\\b.txt\n"))
        << manifest;
    EXPECT_FALSE(fs::exists(dir.path() / "made" / "c.txt"));
    EXPECT_EQ(run({"diff", "--export", "made", "game.pak", "new.pak"}).exitCode, 2);

    const auto applied = run({"apply", "game.pak", "made"});
    EXPECT_EQ(applied.exitCode, 0) << applied.output << applied.errors;
    EXPECT_NE(applied.output.find("deleting .\\data\\b.txt"), std::string::npos);
    EXPECT_NE(applied.output.find("adding .\\new\\d.txt"), std::string::npos);
    const auto same = run({"diff", "game.pak", "new.pak"});
    EXPECT_EQ(same.output, "");
    EXPECT_EQ(same.exitCode, 0);

    // A mod made against another archive is applied, with a note.
    ASSERT_EQ(run({"restore", "game.pak"}).exitCode, 0);
    write_file(dir.path() / "game.pak", original);
    const auto other = run({"apply", "game.pak", "made"});
    EXPECT_EQ(other.exitCode, 0) << other.errors;
    EXPECT_NE(other.errors.find("made against another archive"), std::string::npos);

    // The same mod as one zip file: the same bytes each time, and the same result.
    ASSERT_EQ(run({"restore", "game.pak"}).exitCode, 0);
    write_file(dir.path() / "game.pak", build_pak(oldPlan));
    const auto zipped = run({"diff", "--export", "made.zip", "game.pak", "new.pak"});
    EXPECT_EQ(zipped.exitCode, 0) << zipped.errors;
    const Bytes zip = read_file(dir.path() / "made.zip");
    fs::remove(dir.path() / "made.zip");
    ASSERT_EQ(run({"diff", "--export", "made.zip", "game.pak", "new.pak"}).exitCode, 0);
    EXPECT_EQ(read_file(dir.path() / "made.zip"), zip);
    const auto fromZip = run({"apply", "game.pak", "made.zip"});
    EXPECT_EQ(fromZip.output, applied.output);
    EXPECT_EQ(fromZip.exitCode, 0) << fromZip.errors;
    EXPECT_EQ(run({"diff", "game.pak", "new.pak"}).exitCode, 0);
}

// With --png a changed texture goes into the mod (a folder or a zip) as its PNG picture, which
// apply reads as the texture's picture: an uncompressed texture comes back exactly.
TEST_F(Apply, AnExportedPngPictureIsAppliedAsTheTexture) {
    PakPlan oldPlan = game_plan();
    oldPlan.entries.push_back(
        {.name = "\\ui\\icon.tga",
         .stored = texture_payload(kMagicAbgr, 0, 2, 2, sample_bytes(16, 3, false))});
    PakPlan newPlan = oldPlan;
    newPlan.entries.back().stored =
        texture_payload(kMagicAbgr, 0, 2, 2, sample_bytes(16, 4, false));
    write_file(dir.path() / "game.pak", build_pak(oldPlan));
    write_file(dir.path() / "new.pak", build_pak(newPlan));
    for (const char* mod : {"pictures", "pictures.zip"}) {
        SCOPED_TRACE(mod);
        ASSERT_EQ(run({"diff", "--export", mod, "--png", "game.pak", "new.pak"}).exitCode, 0);
        const auto applied = run({"apply", "game.pak", mod});
        EXPECT_EQ(applied.output, "100%: packing .\\ui\\icon.tga.png\n");
        EXPECT_EQ(applied.exitCode, 0) << applied.errors;
        EXPECT_EQ(run({"diff", "game.pak", "new.pak"}).exitCode, 0);
        ASSERT_EQ(run({"restore", "game.pak"}).exitCode, 0);
    }
    EXPECT_TRUE(fs::exists(dir.path() / "pictures" / "ui" / "icon.tga.png"));
}

// A texture that changes its size is allowed, but often a mistake: a note for the mod's maker,
// which apply shows only with -v; u keeps showing it.
TEST_F(Apply, NotesForTheModsMakerOnlyWithVerbose) {
    const auto dxt1 = [](std::uint32_t size) {
        return texture_payload(kMagicS3tc, fourcc("DXT1"), size, size,
                               sample_bytes(size * size / 2, 5, false));
    };
    PakPlan plan = plain_plan({{"\\tex\\wall.texture", ""}});
    plan.entries[0].stored = dxt1(4);
    write_file(dir.path() / "game.pak", build_pak(plan));
    plan.entries[0].stored = dxt1(8);
    write_file(dir.path() / "bigger.pak", build_pak(plan));
    ASSERT_EQ(run({"x", "--dir", "modT", "bigger.pak"}).exitCode, 0);
    const std::string note = "note: .\\tex\\wall.texture.dds: the texture changes from";
    struct Case {
        std::vector<std::string> args;
        bool noted;
    };
    const std::vector<Case> cases = {
        {{"apply", "game.pak", "modT"}, false},
        {{"apply", "-v", "game.pak", "modT"}, true},
        {{"u", "--dir", "modT", "-o", "u.pak", "game.pak"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const auto result = run(c.args);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(result.errors.find(note) != std::string::npos, c.noted) << result.errors;
        if (c.args[0] == "apply") {
            ASSERT_EQ(run({"restore", "game.pak"}).exitCode, 0);
        }
    }
}

// While another process holds the archive's lock, apply and restore wait, then refuse.
TEST_F(Apply, ASecondRunWaitsForTheLockThenRefuses) {
    if (testing_windows_build()) GTEST_SKIP() << "the test holds the lock with flock";
    ASSERT_EQ(run({"apply", "game.pak", "modA"}).exitCode, 0);
    const Bytes applied = game();
    const int held = ::open((dir.path() / "game.pak.lock").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apply", "game.pak", "modB"}, {"restore", "game.pak"}}) {
        const auto result = run(args);
        EXPECT_EQ(result.output, "Error: archive in use game.pak\n") << args[0];
        EXPECT_NE(result.errors.find("another apply or restore"), std::string::npos);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(game(), applied);
    }
    ::close(held);
    EXPECT_EQ(run({"restore", "game.pak"}).exitCode, 0);
    EXPECT_EQ(game(), original);
}

// apply and restore started at random moments against each other: whatever order the lock
// gives them, the original is always in GAME.pak or in a backup that verifies.
TEST_F(Apply, ConcurrentApplyAndRestoreKeepTheOriginal) {
    // Each start of the Windows build under Wine is slow: fewer rounds, spread over its start.
    const bool wine = testing_windows_build();
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay(0, wine ? 1'500'000 : 4000);  // microseconds
    const Bytes withA = modded({{0, "A's alpha"}});
    const Bytes withB = modded({{0, "B's alpha"}, {1, "B's beta"}});
    for (int round = 0; round < (wine ? 6 : 40); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<RunningTool> tools;
        const std::vector<std::vector<std::string>> runs = {
            {"apply", "--only", "game.pak", round % 2 ? "modA" : "modB"},
            {"restore", "game.pak"},
            {"apply", "--only", "game.pak", round % 2 ? "modB" : "modA"}};
        for (const auto& args : runs) {
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            tools.push_back(start_tool(args, dir.path()));
        }
        for (RunningTool& tool : tools)
            EXPECT_LE(finish_tool(tool).exitCode, 1);
        const Bytes game = this->game();
        if (game == original) {
            if (has("game.pak.orig")) {
                EXPECT_EQ(read_file(dir.path() / "game.pak.orig"), original);
            }
        } else {
            EXPECT_TRUE(game == withA || game == withB);
            EXPECT_EQ(read_file(dir.path() / "game.pak.orig"), original);
            EXPECT_TRUE(has("game.pak.orig.sha256"));
        }
    }
    const auto restored = run({"restore", "game.pak"});
    EXPECT_TRUE(restored.exitCode == 0 || restored.output == "Error: no backup of game.pak\n");
    EXPECT_EQ(game(), original);
}

// A game update copied in at a random moment of an apply or a restore, by a rename as
// installers do or written in place: nothing of it is lost (it ends in GAME.pak, or is the
// original that apply kept), and status never takes it for apply's work.
TEST_F(Apply, AGameUpdateDuringApplyIsNeverLost) {
    // A large entry, so that the run spends a while reading and building.
    PakPlan big = game_plan();
    big.entries.push_back({.name = "\\big.bin", .stored = sample_bytes(3 << 20, 7, false)});
    const Bytes start = build_pak(big);
    const std::vector<std::string> applyMod = {"apply", "game.pak", "modA"};
    for (const bool restoring : {false, true}) {
        const std::vector<std::string> command =
            restoring ? std::vector<std::string>{"restore", "game.pak"} : applyMod;
        SCOPED_TRACE(command[0]);
        const auto reset = [&] {
            for (const auto& item : fs::directory_iterator(dir.path()))
                if (item.is_regular_file()) fs::remove(item.path());
            write_file(dir.path() / "game.pak", start);
            if (restoring) {
                ASSERT_EQ(run(applyMod).exitCode, 0);
            }
        };
        reset();
        const auto began = std::chrono::steady_clock::now();
        ASSERT_EQ(run(command).exitCode, 0);
        const auto length = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - began);
        std::mt19937 random(4242);
        std::uniform_int_distribution<long> delay(0, length.count() * 5 / 4);
        // Each start of the Windows build under Wine is slow: fewer rounds.
        for (int round = 0; round < (testing_windows_build() ? 8 : 30); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            reset();
            big.entries[0].stored = to_bytes("update " + std::to_string(round));
            const Bytes update = build_pak(big);
            write_file(dir.path() / "update.new", update);
            RunningTool tool = start_tool(command, dir.path());
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            if (round % 2)
                fs::rename(dir.path() / "update.new", dir.path() / "game.pak");
            else
                write_file(dir.path() / "game.pak", update);
            EXPECT_LE(finish_tool(tool).exitCode, 1);
            fs::remove(dir.path() / "update.new");
            bool kept = false;
            for (const auto& [name, bytes] : snapshot_tree(dir.path()))
                kept = kept || (bytes == update && name.starts_with("game.pak"));
            EXPECT_TRUE(kept);
            if (game() == update) {
                EXPECT_EQ(run({"status", "game.pak"}).output.find("modded by apply"),
                          std::string::npos);
            }
        }
    }
}

// Runs apply under strace, which stops it at its `rename`-th rename of a file: with a signal
// before the rename is made, or with the rename failing with EACCES. False without strace.
bool apply_stopped_at_rename(const fs::path& dir, const std::string& mod, int rename,
                             const std::string& how) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) return false;
    const std::string command =
        "cd '" + dir.string() +
        "' && strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 "
        "-e inject=rename,renameat,renameat2:" +
        how + ":when=" + std::to_string(rename) + " '" + tool_executable() + "' apply game.pak " +
        mod + " >/dev/null 2>&1";
    std::system(command.c_str());
    return true;
}

// Stopped before each of its renames (the record, the backup on a first apply, the archive,
// the final record), by SIGKILL or by SIGINT, apply leaves GAME.pak whole, the original or the
// new one, and the original recoverable: the next apply and restore work.
TEST_F(Apply, InterruptedAtEveryStepLosesNothing) {
    if (testing_windows_build()) GTEST_SKIP() << "strace stops a Linux process";
    const Bytes withA = modded({{0, "A's alpha"}});
    const Bytes withB = modded({{0, "B's alpha"}, {1, "B's beta"}});
    struct Case {
        bool afterA;  // a first apply with modA was made before: this one starts from the backup
        int rename;
    };
    const std::vector<Case> cases = {{false, 1}, {false, 2}, {false, 3}, {false, 4},
                                     {true, 1},  {true, 2},  {true, 3}};
    for (const char* signal : {"signal=SIGKILL", "signal=SIGINT"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(signal) + " at rename " + std::to_string(c.rename) +
                         (c.afterA ? " after an apply" : ""));
            write_file(dir.path() / "game.pak", original);
            if (c.afterA) {
                ASSERT_EQ(run({"apply", "game.pak", "modA"}).exitCode, 0);
            }
            if (!apply_stopped_at_rename(dir.path(), "modB", c.rename, signal))
                GTEST_SKIP() << "strace is not installed";
            const Bytes game = this->game();
            EXPECT_TRUE(game == (c.afterA ? withA : original) || game == withB);
            if (game != original) {
                EXPECT_EQ(read_file(dir.path() / "game.pak.orig"), original);
            }
            const auto again = run({"apply", "game.pak", "modB"});
            EXPECT_EQ(again.exitCode, 0) << again.output << again.errors;
            EXPECT_EQ(this->game(), withB);
            EXPECT_EQ(run({"restore", "game.pak"}).exitCode, 0);
            EXPECT_EQ(this->game(), original);
        }
    }
}

// Where GAME.pak can't be replaced (on Windows while the game has it open), nothing changes.
TEST_F(Apply, ArchiveThatCantBeReplacedChangesNothing) {
    if (testing_windows_build()) GTEST_SKIP() << "strace stops a Linux process";
    if (!apply_stopped_at_rename(dir.path(), "modA", 3, "error=EACCES"))
        GTEST_SKIP() << "strace is not installed";
    EXPECT_EQ(game(), original);
    EXPECT_FALSE(has("game.pak.orig"));
    EXPECT_FALSE(has("game.pak.orig.sha256"));
    for (const auto& item : fs::directory_iterator(dir.path()))
        EXPECT_NE(item.path().extension(), ".part") << item.path();
}

}  // namespace
}  // namespace mirevolt::test
