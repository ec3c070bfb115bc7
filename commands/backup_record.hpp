// The record that apply keeps beside the game's archive: the original's size and SHA-256 (the
// backup "GAME.pak.orig" must still match them) and the SHA-256 of each archive that an apply
// may have left as GAME.pak.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sha256.hpp"

namespace mirevolt {

struct BackupRecord {
    FileDigest original;
    std::vector<Sha256Digest> applied;
};

// "mirevolt backup record\noriginal SIZE HEX\napplied HEX\n...".
std::string format_record(const BackupRecord& record);
// Nothing for a text that format_record didn't make.
std::optional<BackupRecord> parse_record(std::string_view text);

}  // namespace mirevolt
