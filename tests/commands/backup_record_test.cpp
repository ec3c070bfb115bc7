/*
 * Checks the text record kept beside a game archive and the decisions taken from it. Records are
 * built in memory, formatted, parsed back and compared, while hand-written texts pin down the line
 * format and what the parser must refuse. Table-driven tests then cover mod path comparison, the
 * naming of kept files, how a record classifies the archive in place, and which archive an apply
 * starts from. The tests share no state apart from a small digest helper and touch no real
 * archives: sizes and digests are made up.
 */
#include <gtest/gtest.h>

#include "commands/backup_record.hpp"

namespace mirevolt {
namespace {

TEST(BackupRecord, ReadsBackWhatItWritesAndNothingElse) {
    // Hashing no input gives a published SHA-256 value, so the next check covers both the hash and
    // the lower-case hex that the record lines rely on.
    Sha256 empty;
    const Sha256Digest digest = empty.finish();
    EXPECT_EQ(to_hex(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    BackupRecord record{{948, digest}, {digest, Sha256Digest{}}};
    const std::string text = format_record(record);
    const auto back = parse_record(text);
    // ASSERT rather than EXPECT, because the lines below dereference the result and must not run
    // on an empty one.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->original, record.original);
    EXPECT_EQ(back->applied, record.applied);

    const std::string hex = to_hex(digest);
    // Apart from the empty text, each entry is cut short or breaks one rule: the size can't be
    // negative, a digest needs all 64 digits, and its hex must be lower case, so "E3" is refused
    // although it means the same byte as "e3". A file or given line needs a mod line before it, a
    // file line needs a path after its digest, "%0" is an escape missing a digit, and changed
    // takes a number. Unknown lines are refused, not skipped.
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
        "mirevolt backup record\noriginal 948 " + hex + "\nchanged x\n",
        "mirevolt backup record\noriginal 948 " + hex + "\ngiven m\n"};
    for (const std::string& bad : bad_texts)
        EXPECT_FALSE(parse_record(bad)) << bad;
}

// The mods the last apply put in, with names that hold spaces, "%" and line breaks, and the
// entries a game update changed under one; records of earlier releases (no mods, or mods
// without clashes) still read.
TEST(BackupRecord, KeepsTheModsAndReadsOldRecords) {
    // These set only the first byte and leave the rest zero, which is enough to tell the two
    // digests apart.
    const Sha256Digest one{1}, two{2};
    BackupRecord record{{10, one},
                        {two},
                        3,
                        {{"my mods/a%b\nc",
                          {{"\\data\\a.txt", one}, {"\\x y.dds", two}},
                          {},
                          {"\\data\\a.txt", "\\new line\n.ini"}},
                         {"/games/mods/other.zip", {}, "other.zip", {}, true}}};
    const std::string text = format_record(record);
    // Spaces stay as they are, while "%" becomes %25 and a line break %0A. Escaping "%" itself
    // keeps decoding unambiguous: a name that really contains "%0A" would otherwise come back with
    // a line break.
    EXPECT_NE(text.find("mod my mods/a%25b%0Ac\n"), std::string::npos) << text;
    // The leading line break ties the match to the start of a line. This mod has no files, so its
    // given and adds-files lines follow the mod line directly.
    EXPECT_NE(text.find("\nmod /games/mods/other.zip\ngiven other.zip\nadds-files\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nclash \\data\\a.txt\nclash \\new line%0A.ini\n"), std::string::npos)
        << text;
    const auto back = parse_record(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->changed, 3u);
    EXPECT_EQ(back->mods, record.mods);

    // Written out by hand instead of with format_record, so a change to the writer can't silently
    // change the old format tested here.
    const std::string old =
        "mirevolt backup record\noriginal 10 " + to_hex(one) + "\napplied " + to_hex(two) + "\n";
    const auto older = parse_record(old);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->applied, std::vector<Sha256Digest>{two});
    EXPECT_FALSE(older->changed);
    EXPECT_TRUE(older->mods.empty());

    // Lines after a mod line belong to that mod until the next one: /m gets the given name and the
    // file, /n stays empty.
    const std::string withMods =
        old + "changed 1\nmod /m\ngiven m\nfile " + to_hex(one) + " \\a.txt\nmod /n\n";
    const auto withoutClashes = parse_record(withMods);
    ASSERT_TRUE(withoutClashes);
    EXPECT_EQ(withoutClashes->mods,
              (std::vector<AppliedMod>{{"/m", {{"\\a.txt", one}}, "m"}, {"/n", {}}}));
    EXPECT_FALSE(parse_record(old + "clash \\a.txt\n"));  // a clash belongs to a mod
}

// Two paths name one mod however they are spelt; under Windows' rules letter case and either
// separator don't count.
TEST(BackupRecord, SameModPath) {
    struct Case {
        const char* a;
        const char* b;
        PathRules rules;
        bool same;
    };
    // The second row reduces step by step: "." and the doubled slash drop out and "x/.." cancels,
    // leaving /g/mods/a. The "ab" and ".zip" rows catch a comparison that stops at a common prefix
    // or ignores the extension. The rules are passed in, so the Windows rows don't depend on the
    // platform running the test.
    const Case cases[] = {
        {"/g/mods/a", "/g/mods/a/", PathRules::posix, true},
        {"/g/mods/a", "/g/./mods//x/../a", PathRules::posix, true},
        {"/g/mods/a", "/g/mods/A", PathRules::posix, false},
        {"/g/mods/a", "/g/mods/ab", PathRules::posix, false},
        {"/g/mods/a.zip", "/g/mods/a", PathRules::posix, false},
        {"C:\\Games\\Mods\\A", "c:/games/mods/a/", PathRules::windows, true},
        {"C:\\Games\\Mods\\A", "C:\\Games\\Mods\\B", PathRules::windows, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(same_mod_path(c.a, c.b, c.rules), c.same) << c.a << " " << c.b;
}

// The files kept beside GAME.pak, by their names; any other name is none of them.
TEST(BackupRecord, KeptFileKinds) {
    struct Case {
        const char* name;
        std::optional<KeptKind> kind;
    };
    // The first file of a kind has no number and later ones count from 2, so "-1", "-02" and a
    // bare "-" are refused. The archive's name must match in full, which rules out "g.pakx", and
    // nothing may follow the known ending.
    const Case cases[] = {
        {"g.pak.old.orig", KeptKind::oldOriginal},
        {"g.pak.old-2.orig", KeptKind::oldOriginal},
        {"g.pak.old-12.orig.sha256", KeptKind::oldRecord},
        {"g.pak.during-apply", KeptKind::duringApply},
        {"g.pak.during-apply-3", KeptKind::duringApply},
        {"g.pak.before-restore", KeptKind::beforeRestore},
        {"g.pak.before-restore-2", KeptKind::beforeRestore},
        {"g.pak", std::nullopt},
        {"g.pak.orig", std::nullopt},
        {"g.pak.orig.sha256", std::nullopt},
        {"g.pak.old-1.orig", std::nullopt},
        {"g.pak.old-02.orig", std::nullopt},
        {"g.pak.old-.orig", std::nullopt},
        {"g.pak.old.orig.bak", std::nullopt},
        {"g.pak.before-restore-x", std::nullopt},
        {"g.pakx.old.orig", std::nullopt},
        {"h.pak.old.orig", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kept_file_kind("g.pak", c.name), c.kind) << c.name;
}

// Fills every byte with the seed, so different seeds give different digests without hashing
// anything.
Sha256Digest digest_of(std::uint8_t seed) {
    Sha256Digest digest{};
    digest.fill(seed);
    return digest;
}

// What GAME.pak is by its record: only the record's original (size and SHA-256) or an archive it
// lists as applied is known; the original's bytes at another size, or an archive that only an
// older record listed, are a game update.
TEST(GameState, TheOriginalWhatAnApplyWroteOrForeign) {
    const FileDigest original{100, digest_of(1)};
    const BackupRecord record{original, {digest_of(2), digest_of(3)}};
    const BackupRecord fresh{original, {}};
    struct Case {
        const char* what;
        // A reference, so the records above must outlive the table.
        const BackupRecord& record;
        FileDigest game;
        GameState state;
    };
    // The applied list holds bare digests, so the sizes 120 and 90 play no part in those matches;
    // the original must match in both, which is why 99 bytes with its digest is foreign.
    const Case cases[] = {
        {"the original", record, original, GameState::original},
        {"the original, nothing applied yet", fresh, original, GameState::original},
        {"the last apply's archive", record, {120, digest_of(3)}, GameState::applied},
        {"an archive of an interrupted apply", record, {90, digest_of(2)}, GameState::applied},
        {"a game update", record, {100, digest_of(4)}, GameState::foreign},
        {"the original's digest at another size", record, {99, digest_of(1)}, GameState::foreign},
        {"an apply's archive, no longer listed", fresh, {120, digest_of(3)}, GameState::foreign},
    };
    for (const Case& c : cases)
        EXPECT_EQ(game_state(c.record, c.game), c.state) << c.what;
}

TEST(ApplyStart, FromTheGamesArchiveOnTheFirstApplyAndFromTheVerifiedBackupAfter) {
    const GameFiles files = game_files("game.pak");
    const FileDigest original{100, digest_of(1)};
    const FileDigest applied{120, digest_of(2)};
    // Same size as the original, so only the digest tells them apart; resized is the reverse, with
    // the same digest and one byte less.
    const FileDigest other{100, digest_of(3)};
    const FileDigest resized{99, original.sha256};
    const BackupRecord record{original, {applied.sha256}};
    struct Case {
        const char* what;
        FileDigest game;
        std::optional<FileDigest> backup;
        std::optional<BackupRecord> record;
        std::string start;  // the archive it starts from, or a part of the refusal
    };
    // Without a backup, a record is tolerated only while the game's archive still is the recorded
    // original; with the applied archive in place the original is gone, so the apply is refused.
    // With a backup, the record must exist and match it in size and digest before the game's
    // archive is judged.
    const Case cases[] = {
        {"first apply", original, {}, {}, "game.pak"},
        {"first apply of any archive", other, {}, {}, "game.pak"},
        {"record left by an interrupted first apply", original, {}, record, "game.pak"},
        {"record without its backup, another archive", applied, {}, record, "orig is missing"},
        {"backup without a record", original, original, {}, "but no record"},
        {"the archive an apply wrote", applied, original, record, "game.pak.orig"},
        {"the original, put back by hand", original, original, record, "game.pak.orig"},
        {"changed backup", applied, other, record, "no longer matches"},
        {"backup of another size", applied, resized, record, "no longer matches"},
        {"a game update", other, original, record, "neither the original nor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StartChoice choice = choose_apply_start(files, {c.game, c.backup, c.record});
        // The start column has two meanings, told apart by this prefix, so a refusal fragment in
        // the table must not begin with "game.pak".
        if (!c.start.starts_with("game.pak")) {
            EXPECT_FALSE(choice.start);
            // Among the refused rows only the last has other as the game's archive; a changed
            // backup must not be reported as a game update.
            EXPECT_EQ(choice.gameUpdate, c.game == other);
            EXPECT_NE(choice.refusal.find(c.start), std::string::npos) << choice.refusal;
            continue;
        }
        ASSERT_TRUE(choice.start);
        EXPECT_EQ(choice.start->source, c.start);
        const bool first = c.start == "game.pak";
        EXPECT_EQ(choice.start->firstApply, first);
        // The first apply records the archive there as the original; a later one keeps the
        // record's original and accepts the archive there when an apply wrote it.
        EXPECT_EQ(choice.start->original, first ? c.game : original);
        // With the 120-byte applied archive in place, its digest is the single accepted entry;
        // with the original put back by hand the list stays empty, as it does on a first apply.
        const bool acceptsGame = !first && c.game != original;
        EXPECT_EQ(choice.start->accepted,
                  acceptsGame ? std::vector{c.game.sha256} : std::vector<Sha256Digest>{});
    }
}

}  // namespace
}  // namespace mirevolt
