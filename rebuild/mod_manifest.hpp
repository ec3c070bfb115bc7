// The manifest that diff --export writes at a mod's root: the archive the mod was made against
// and the entries it adds (with how each is stored) and deletes, so that apply adds and deletes
// them without a switch and an added entry gets the very bytes it had in the archive exported.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sha256.hpp"
#include "rebuild/new_entry_conventions.hpp"

namespace mirevolt {

// The manifest's name at the root of a mod folder or zip file; never one of the mod's files.
inline constexpr std::string_view kModManifestName = "mirevolt-mod.txt";

// An entry the mod adds: its stored name and, from manifests that say it, its storage
// (compressed or not, followed by the trailer marker or not). Without it the entry follows the
// archive's conventions, as a's new entries do.
struct ManifestAdded {
    std::string name;
    std::optional<NewEntryFlags> storage;
    bool operator==(const ManifestAdded&) const = default;
};

struct ModManifest {
    Sha256Digest madeAgainst{};        // SHA-256 of the archive the mod was made against
    std::vector<ManifestAdded> added;  // the entries the mod adds, in the archive's order
    std::vector<std::string> deleted;  // stored names of the entries it deletes
};

// "mirevolt mod\nmade-against HEX\n", then "added-as STORAGE NAME\n" for each added entry with
// its storage ("compressed" or "stored", "+marker" when a marker follows it) and "added NAME\n"
// for one without, then "deleted NAME\n" for each deleted one; names escaped as
// escape_line_text does.
std::string format_manifest(const ModManifest& manifest);
// Nothing for a text that format_manifest didn't make.
std::optional<ModManifest> parse_manifest(std::string_view text);

}  // namespace mirevolt
