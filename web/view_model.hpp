// What the page of `view` is told, made from plain values: the entry list, an entry's preview,
// and the checks every request passes. No sockets here.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/pak_directory.hpp"
#include "base/byte_io.hpp"
#include "codec/image.hpp"
#include "commands/inspect.hpp"
#include "commands/list.hpp"
#include "run/summary.hpp"

namespace mirevolt {

// A JSON string literal of a byte string: quotes, backslashes and control bytes escaped; bytes
// that are not UTF-8 become "\u00XX" so that any name survives the trip.
std::string json_string(std::string_view bytes);

// Every entry as JSON, by column, so that the page parses 100,000 entries quickly:
// {"count", "folders" (the names' folder parts, each once: up to the last separator that is
// followed by more than separators), "folder" (an index into them per entry), "names" (what
// follows the folder part), "paths" (what the disk path holds after "." and the name, or
// "\u0001" and the whole disk path where it doesn't start so), "payload", "stored", "flags"
// (l's three letters per entry, in one string), "kinds" (the kind texts) and "kind" (an index
// into them per entry), "width", "height", "levels" (l's mipmap levels, 0 where l shows "-")}.
// The columns are l's.
std::string entries_json(std::span<const PakEntry> entries, std::span<const ListedEntry> listed);

// The entry list's columns before they are written (entries_json says what each holds).
struct EntryColumns {
    std::vector<std::string> folders, names, paths, kinds;
    std::vector<std::uint64_t> folder, kind, payload, stored, width, height, levels;
    std::string flags;
};
EntryColumns entry_columns(std::span<const PakEntry> entries, std::span<const ListedEntry> listed);
std::string entries_json(const EntryColumns& columns);

// The first `limit` bytes as rows of "OFFSET  16 hex bytes  |ascii|".
std::string hex_dump(ByteView bytes, std::size_t limit);

// Whether a request's Host header names this server: "127.0.0.1:PORT" or "localhost:PORT"
// (letters in any case). Anything else may be a page of another site that a rebinding name
// points here.
bool host_is_allowed(std::string_view host, std::uint16_t port);

// Compares a token given by a request with the server's, in time that doesn't depend on where
// they differ.
bool token_matches(std::string_view given, std::string_view token);

// The value of cookie `name` in a Cookie header, if any.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

// One flag per block (non-zero: changed) as the page reads it: hex, two digits a byte, block i
// at bit i % 8 of byte i / 8.
std::string block_bits(std::span<const std::uint8_t> blocks);

// The 4x4 blocks of each mipmap level that look different between two sides of a texture
// (level_changes), as JSON: {"levels": [{"width", "height", "columns", "rows", "changed" (the
// count), "bits" (hex, two digits a byte, block i at bit i % 8 of byte i / 8, blocks row by
// row)}, ...]}, the levels both sides hold; a level whose sizes differ is {"width", "height",
// "sizeDiffers": true}.
std::string changed_blocks_json(std::span<const LevelChanges> levels);

// What a run did with each entry, compactly for 100,000 entries, as two members added to
// `json`: "outcomes", one letter per entry up to the last one handled ("w" written, "t" tested,
// "k" kept, "p" packed, "e" error, "-" not handled), and "entryErrors", [index, the error
// line's words] for each error.
void add_outcomes(nlohmann::ordered_json& json, std::span<const HandledEntry> handled);

// The last component of an entry's disk path, for a download's file name.
std::string download_name(std::string_view diskPath);

}  // namespace mirevolt
