// The record that apply keeps beside the game's archive: the original's size and SHA-256 (the
// backup "GAME.pak.orig" must still match them), the SHA-256 of each archive that an apply
// may have left as GAME.pak, and what the last apply put in: how many entries it changed and
// each mod, with the SHA-256 of every file of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sha256.hpp"

namespace mirevolt {

struct ModFile {
    std::string name;  // below the mod's root, "\\" separators
    Sha256Digest sha256{};
    bool operator==(const ModFile&) const = default;
};

struct AppliedMod {
    std::string path;  // as it was given to apply
    std::vector<ModFile> files;
    bool operator==(const AppliedMod&) const = default;
};

struct BackupRecord {
    FileDigest original;
    std::vector<Sha256Digest> applied;
    std::optional<std::uint64_t> changed;  // entries the last apply packed from mods' files
    std::vector<AppliedMod> mods;
};

// 64 lower-case hex digits; nothing for any other text.
std::optional<Sha256Digest> parse_sha256_hex(std::string_view hex);

// "%", control bytes and 0x7F as "%XX", so that a name stays on its line of a text file;
// unescape_line_text undoes it (nothing for a "%" without two hex digits).
std::string escape_line_text(std::string_view name);
std::optional<std::string> unescape_line_text(std::string_view text);

// "mirevolt backup record\noriginal SIZE HEX\napplied HEX\n...", then "changed N", and per
// mod "mod PATH" followed by its "file HEX NAME" lines. Paths and names are written with "%",
// control bytes and "\x7F" as "%XX", so each stays on its line. Records of earlier releases
// end after the "applied" lines.
std::string format_record(const BackupRecord& record);
// Nothing for a text that format_record didn't make.
std::optional<BackupRecord> parse_record(std::string_view text);

}  // namespace mirevolt
