// Entries whose names lead to one file share it. Which file a name leads to is decided by what
// the file system opens, by the file's identity, never by the spelling of the name: "\a\b.txt"
// and "\a\\b.txt", or on Windows "\a.txt" and "\A.TXT." are one file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/platform.hpp"

namespace mirevolt {

// For each entry, whether its file is its own. Entries with the same identity in `ids` share a
// file: extraction wrote each of them in turn, so the file holds the last one whose content it
// could write (`extractable`, asked only for entries that share a file, from the last one
// back); that one owns it, and the others don't. When none of them can be extracted, none owns
// it. An entry without an identity (no file there) owns its own.
std::vector<bool> file_owners(std::span<const std::optional<FileId>> ids,
                              const std::function<bool(std::size_t index)>& extractable);

}  // namespace mirevolt
