// The record that apply keeps beside the game's archive: the original's size and SHA-256 (the
// backup "GAME.pak.orig" must still match them), the SHA-256 of each archive that an apply
// may have left as GAME.pak, and what the last apply put in: how many entries it changed and
// each mod, with the SHA-256 of every file of it; and where an apply starts, decided from the
// record, the backup and the archive there now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "platform/sha256.hpp"

namespace mirevolt {

struct ModFile {
    std::string name;  // below the mod's root, "\\" separators
    Sha256Digest sha256{};
    bool operator==(const ModFile&) const = default;
};

struct AppliedMod {
    std::string path;  // absolute, so that a run from another folder finds it again
    std::vector<ModFile> files;
    std::string given;  // as it was given to apply, to show; empty in older records
    // Stored names of the entries that a game update changed under this mod: the mod's file
    // went over the update's; none in older records.
    std::vector<std::string> clashes;
    // Applied with --add: its files that belong to no entry were added; false in older records.
    bool addsFiles = false;
    bool operator==(const AppliedMod&) const = default;
    const std::string& shown() const { return given.empty() ? path : given; }
};

struct BackupRecord {
    FileDigest original;
    std::vector<Sha256Digest> applied;
    std::optional<std::uint64_t> changed;  // entries the last apply packed from mods' files
    std::vector<AppliedMod> mods;
};

// "mirevolt backup record\noriginal SIZE HEX\napplied HEX\n...", then "changed N", and per
// mod "mod PATH", "given PATH" (as the user typed it), "adds-files" when it was applied with
// --add, its "file HEX NAME" lines and a "clash NAME" line for each entry a game update changed
// under it. Paths and
// names are written with "%", control bytes and "\x7F" as "%XX", so each stays on its line. Records
// of earlier releases end after the "applied" lines.
std::string format_record(const BackupRecord& record);
// Nothing for a text that format_record didn't make.
std::optional<BackupRecord> parse_record(std::string_view text);

// The game's archive and the files apply keeps beside it.
struct GameFiles {
    std::string game;    // as given
    std::string backup;  // GAME.pak.orig
    std::string record;  // GAME.pak.orig.sha256
    std::string lock;    // GAME.pak.lock, locked by apply and restore for their whole run
};

GameFiles game_files(const std::string& gamePath);

bool is_listed(const std::vector<Sha256Digest>& list, const Sha256Digest& digest);

// Whether two absolute paths name the same mod: "." and ".." components and trailing
// separators don't count, nor letter case where `rules` are Windows'.
bool same_mod_path(const std::string& a, const std::string& b, PathRules rules);

// The mods an apply puts in, in order. `named` are those of the command line (their path
// absolute, `given` as typed); with `only` they alone, else after those the record lists: a
// named mod that the record lists keeps its place there (as named now, with its clashes and whether
// it adds files). A mod named twice counts once.
struct ModInList {
    AppliedMod mod;
    bool named = false;  // named on this command line, else carried from the record
};
std::vector<ModInList> mods_to_apply(const std::vector<AppliedMod>& recorded,
                                     const std::vector<AppliedMod>& named, bool only,
                                     PathRules rules);

// What GAME.pak is now, by its record: the original the record names, an archive that an apply
// wrote (one the record accepts), or foreign: neither, such as a game update put there since.
enum class GameState { original, applied, foreign };
GameState game_state(const BackupRecord& record, const FileDigest& game);

// The files apply and restore keep beside GAME.pak and never remove themselves: an original
// that a game update replaced ("GAME.pak.old.orig", "GAME.pak.old-2.orig", ...) and its record
// (".sha256" after it), an archive that came while apply ran ("GAME.pak.during-apply", then
// "-2", ...) and an archive restore took out of GAME.pak's place, by --force or because it came
// while restore ran ("GAME.pak.before-restore", ...).
enum class KeptKind { oldOriginal, oldRecord, duringApply, beforeRestore };
// What the file `name` in GAME.pak's folder is, by its name; nothing for any other file.
std::optional<KeptKind> kept_file_kind(std::string_view gameName, std::string_view name);

// Why apply and restore refuse when GAME.pak is neither the original nor an archive that apply
// wrote (a game update), and what to do.
std::string game_update_reason(const GameFiles& files);

// What apply finds beside the game's archive before it starts.
struct StartFacts {
    FileDigest game;                     // GAME.pak as it is now
    std::optional<FileDigest> backup;    // GAME.pak.orig, when it is there
    std::optional<BackupRecord> record;  // GAME.pak.orig.sha256, when it is there
};

// Where the rebuild starts, and what the record will say.
struct ApplyStart {
    std::string source;  // the original: GAME.pak on the first apply, else the backup
    bool firstApply = true;
    FileDigest original;
    std::vector<Sha256Digest> accepted;  // what GAME.pak may be now, by the record
};

// The start, or why apply refuses (and changes nothing).
struct StartChoice {
    std::optional<ApplyStart> start;
    std::string refusal;
    bool gameUpdate = false;  // refused because GAME.pak is no archive the record knows
};

// The first apply starts from GAME.pak (also when a record is left by a first apply that was
// interrupted before it made the backup, as long as GAME.pak is the original it names); a later
// one from the backup, when the backup still matches its record and GAME.pak is the original
// or what an apply wrote. Anything else is refused: a backup without a record, a record
// without its backup beside another archive, a changed backup, an archive that no apply wrote
// (a game update).
StartChoice choose_apply_start(const GameFiles& files, const StartFacts& facts);

}  // namespace mirevolt
