/*
 * Converts the backup record between text and structure, and takes the decisions that depend on
 * it: which mods to apply in what order, what state the game archive is in, and which file apply
 * starts from. Nothing here opens a file; callers pass in text, paths, names and digests already
 * computed. The text form is line based, and lines about a mod belong to the nearest "mod" line
 * above, so format_record and parse_line have to agree on order and prefixes. choose_apply_start
 * builds on game_state, which in turn compares the archive with the original and applied digests
 * of a parsed record.
 */
#include "commands/backup_record.hpp"

#include <algorithm>
#include <charconv>

#include "names/ascii_case.hpp"
#include "rebuild/line_text.hpp"
#include "run/console.hpp"

namespace mirevolt {
namespace {

constexpr std::string_view kFirstLine = "mirevolt backup record";

// The whole text has to be decimal digits: from_chars takes no sign or leading space for an
// unsigned type, stopping early ("12x") is refused through the `end` check, and a value over 64
// bits comes back as an error.
std::optional<std::uint64_t> parse_size(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return {};
    return value;
}

// "file HEX NAME" into the last mod's files.
bool parse_file_line(std::string_view rest, BackupRecord& record) {
    // Splits at the first space, so a name may itself hold spaces: "file HEX my file.txt" gives
    // the name "my file.txt".
    const std::size_t space = rest.find(' ');
    if (record.mods.empty() || space == std::string_view::npos) return false;
    const auto sha = parse_sha256_hex(rest.substr(0, space));
    const auto name = unescape_line_text(rest.substr(space + 1));
    if (!sha || !name || name->empty()) return false;
    record.mods.back().files.push_back({*name, *sha});
    return true;
}

// Returns false on an unknown or malformed line, which makes parse_record drop the whole record
// rather than go on with part of it. The number in each substr is the length of the prefix with
// its space, so the two change together.
bool parse_line(std::string_view line, BackupRecord& record) {
    if (line.starts_with("applied ")) {
        const auto applied = parse_sha256_hex(line.substr(8));
        if (applied) record.applied.push_back(*applied);
        return applied.has_value();
    }
    if (line.starts_with("changed ")) {
        record.changed = parse_size(line.substr(8));
        return record.changed.has_value();
    }
    // Opens a new mod with no files; the "given", "adds-files", "file" and "clash" lines that
    // follow fill in this last entry and are refused while there is none.
    if (line.starts_with("mod ")) {
        const auto path = unescape_line_text(line.substr(4));
        if (path && !path->empty()) record.mods.push_back({*path, {}});
        return path && !path->empty();
    }
    if (line.starts_with("given ")) {
        const auto given = unescape_line_text(line.substr(6));
        if (record.mods.empty() || !given || given->empty()) return false;
        record.mods.back().given = *given;
        return true;
    }
    if (line == "adds-files") {
        if (record.mods.empty()) return false;
        record.mods.back().addsFiles = true;
        return true;
    }
    if (line.starts_with("file ")) return parse_file_line(line.substr(5), record);
    if (line.starts_with("clash ")) {
        const auto name = unescape_line_text(line.substr(6));
        if (record.mods.empty() || !name || name->empty()) return false;
        record.mods.back().clashes.push_back(*name);
        return true;
    }
    return false;
}

}  // namespace

// The "original" line has to stay second, since parse_record looks for it there by position. A new
// kind of line needs a branch in parse_line too, or the written record can't be read back.
std::string format_record(const BackupRecord& record) {
    std::string text(kFirstLine);
    text += "\noriginal " + std::to_string(record.original.size) + " " +
            to_hex(record.original.sha256) + "\n";
    for (const Sha256Digest& applied : record.applied)
        text += "applied " + to_hex(applied) + "\n";
    if (record.changed) text += "changed " + std::to_string(*record.changed) + "\n";
    for (const AppliedMod& mod : record.mods) {
        text += "mod " + escape_line_text(mod.path) + "\n";
        // Left out when empty, because parse_line refuses a "given" line without a value.
        if (!mod.given.empty()) text += "given " + escape_line_text(mod.given) + "\n";
        if (mod.addsFiles) text += "adds-files\n";
        for (const ModFile& file : mod.files)
            text += "file " + to_hex(file.sha256) + " " + escape_line_text(file.name) + "\n";
        for (const std::string& name : mod.clashes)
            text += "clash " + escape_line_text(name) + "\n";
    }
    return text;
}

std::optional<BackupRecord> parse_record(std::string_view text) {
    const auto lines = lines_of(text);
    if (!lines || lines->size() < 2 || (*lines)[0] != kFirstLine) return std::nullopt;
    const std::string_view original = (*lines)[1];
    if (!original.starts_with("original ")) return std::nullopt;
    const std::string_view rest = original.substr(9);
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto size = parse_size(rest.substr(0, space));
    const auto sha = parse_sha256_hex(rest.substr(space + 1));
    if (!size || !sha) return std::nullopt;
    BackupRecord record{{*size, *sha}, {}};
    for (std::size_t i = 2; i < lines->size(); ++i) {
        if (!parse_line((*lines)[i], record)) return std::nullopt;
    }
    return record;
}

GameFiles game_files(const std::string& gamePath) {
    return {gamePath, gamePath + ".orig", gamePath + ".orig.sha256", gamePath + ".lock"};
}

bool is_listed(const std::vector<Sha256Digest>& list, const Sha256Digest& digest) {
    return std::find(list.begin(), list.end(), digest) != list.end();
}

namespace {

// A path compared as a mod's: "/" separators, no "." component, ".." taking the one before
// it, no empty component (so no trailing separator); letter case folded under Windows' rules.
std::string mod_path_key(const std::string& path, PathRules rules) {
    std::string text = rules == PathRules::windows ? ascii_lower(path) : path;
    // Only under Windows' rules is a backslash a separator; elsewhere it is an ordinary character
    // in a file name.
    if (rules == PathRules::windows) std::replace(text.begin(), text.end(), '\\', '/');
    std::vector<std::string_view> parts;
    std::string_view rest = text;
    while (!rest.empty()) {
        // With no "/" left, find gives npos and the minimum makes the remainder the last part. The
        // second minimum below keeps remove_prefix from going past the end in that case.
        const std::size_t slash = std::min(rest.find('/'), rest.size());
        const std::string_view part = rest.substr(0, slash);
        rest.remove_prefix(std::min(slash + 1, rest.size()));
        if (part == ".." && !parts.empty())
            parts.pop_back();
        else if (!part.empty() && part != ".")
            parts.push_back(part);
    }
    // Keeps an absolute path apart from a relative one: "/mods/./a/../b/" gives "/mods/b/", while
    // "mods/b" gives "mods/b/".
    std::string key = text.starts_with('/') ? "/" : "";
    for (const std::string_view part : parts)
        key += std::string(part) + "/";
    return key;
}

}  // namespace

// Compares text alone: links aren't followed and a relative path isn't made absolute, so two
// spellings of one folder can still count as different mods.
bool same_mod_path(const std::string& a, const std::string& b, PathRules rules) {
    return mod_path_key(a, rules) == mod_path_key(b, rules);
}

// Order matters, as the last mod that has a file wins. With A and B recorded and B and C named,
// the list is A as recorded, B in its old place with its new files, then C. With `only`, the list
// starts empty and holds B and C.
std::vector<ModInList> mods_to_apply(const std::vector<AppliedMod>& recorded,
                                     const std::vector<AppliedMod>& named, bool only,
                                     PathRules rules) {
    std::vector<ModInList> list;
    const auto find = [&](const std::string& path) {
        return std::find_if(list.begin(), list.end(), [&](const ModInList& in) {
            return same_mod_path(in.mod.path, path, rules);
        });
    };
    if (!only)
        for (const AppliedMod& mod : recorded)
            if (find(mod.path) == list.end()) list.push_back({mod, false});
    for (const AppliedMod& mod : named) {
        const auto there = find(mod.path);
        if (there == list.end()) {
            // A path named twice is taken the first time; the second finds an entry already marked
            // as named and is passed over.
            list.push_back({mod, true});
        } else if (!there->named) {
            // The recorded clashes and adds-files flag are copied over before the entry is
            // overwritten, since they would be lost with it.
            AppliedMod now = mod;
            now.clashes = there->mod.clashes;
            now.addsFiles = there->mod.addsFiles;
            *there = {std::move(now), true};
        }
    }
    return list;
}

// The original is tested first, so a digest that is also in the applied list still counts as the
// original.
GameState game_state(const BackupRecord& record, const FileDigest& game) {
    if (game == record.original) return GameState::original;
    return is_listed(record.applied, game.sha256) ? GameState::applied : GameState::foreign;
}

namespace {

// Whether `text` is `stem`, or `stem` then "-" and a number from 2 on.
bool is_numbered(std::string_view text, std::string_view stem) {
    if (!text.starts_with(stem)) return false;
    text.remove_prefix(stem.size());
    if (text.empty()) return true;
    // The size test guards the read of text[1]. With the stem "old", "old" and "old-2" pass, while
    // "old-", "old-1", "old-02" and "older" don't.
    if (!text.starts_with('-') || text.size() < 2 || text[1] == '0') return false;
    const auto parsed = parse_size(text.substr(1));
    return parsed && *parsed >= 2;
}

}  // namespace

// For the game name "GAME.pak", "GAME.pak.old-2.orig.sha256" loses the name and dot, then
// ".sha256" (7 characters), then ".orig" (5), leaving "old-2": an old record. The current backup
// "GAME.pak.orig" isn't matched, because what is left, "orig", has no dot before it.
std::optional<KeptKind> kept_file_kind(std::string_view gameName, std::string_view name) {
    if (!name.starts_with(gameName) || !name.substr(gameName.size()).starts_with('.'))
        return std::nullopt;
    std::string_view rest = name.substr(gameName.size() + 1);
    if (is_numbered(rest, "during-apply")) return KeptKind::duringApply;
    if (is_numbered(rest, "before-restore")) return KeptKind::beforeRestore;
    const bool record = rest.ends_with(".orig.sha256");
    if (record) rest.remove_suffix(7);
    if (!rest.ends_with(".orig")) return std::nullopt;
    rest.remove_suffix(5);
    if (!is_numbered(rest, "old")) return std::nullopt;
    return record ? KeptKind::oldRecord : KeptKind::oldOriginal;
}

std::string game_update_reason(const GameFiles& files) {
    return files.game +
           " is neither the original nor an archive that apply wrote (a game update may have "
           "replaced it); nothing was changed. To take it as the new original (the old one is "
           "kept) and apply the mods again: mirevolt apply --new-original " +
           shell_quoted(files.game) +
           "; to put the old original back and keep this archive beside it: mirevolt restore "
           "--force " +
           shell_quoted(files.game);
}

namespace {

StartChoice refusal(std::string reason) {
    return {std::nullopt, std::move(reason)};
}

}  // namespace

// The checks depend on their order: once the first two blocks are passed, both backup and record
// exist, which is what makes the dereferences below valid.
StartChoice choose_apply_start(const GameFiles& files, const StartFacts& facts) {
    if (facts.backup && !facts.record)
        return refusal("there is a backup " + files.backup + " but no record " + files.record +
                       " to check it against: put it back or remove it by hand");
    if (!facts.backup) {
        // A record without its backup is left by a first apply that was interrupted before
        // the backup was made; GAME.pak is still the original then.
        if (facts.record && facts.record->original != facts.game)
            return refusal("the backup " + files.backup + " is missing and " + files.game +
                           " is not the original that " + files.record + " names");
        return {ApplyStart{files.game, true, facts.game, {}}, {}};
    }
    const BackupRecord& record = *facts.record;
    // Checked before the state of the game archive, so a changed backup is refused even when that
    // archive is still the original.
    if (*facts.backup != record.original)
        return refusal("the backup " + files.backup +
                       " no longer matches the size and SHA-256 in " + files.record +
                       ": it is not the original any more");
    const GameState state = game_state(record, facts.game);
    // The one refusal that sets the third member, which lets a caller tell a replaced archive from
    // the other reasons.
    if (state == GameState::foreign) return {std::nullopt, game_update_reason(files), true};
    // Holds the present archive's digest when apply wrote it, and stays empty when the archive is
    // the original.
    std::vector<Sha256Digest> accepted;
    if (state == GameState::applied) accepted.push_back(facts.game.sha256);
    return {ApplyStart{files.backup, false, record.original, accepted}, {}};
}

}  // namespace mirevolt
