// The lines of the text files the tool keeps beside archives and in mods (the backup's record,
// a mod's manifest): digests in hex, names escaped to stay on their line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sha256.hpp"

namespace mirevolt {

// 64 lower-case hex digits; nothing for any other text.
std::optional<Sha256Digest> parse_sha256_hex(std::string_view hex);

// "%", control bytes and 0x7F as "%XX", so that a name stays on its line of a text file;
// unescape_line_text undoes it (nothing for a "%" without two hex digits).
std::string escape_line_text(std::string_view name);
std::optional<std::string> unescape_line_text(std::string_view text);

// The lines of a text that ends in "\n"; nothing when it doesn't.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text);

}  // namespace mirevolt
