// The manifest that diff --export writes at a mod's root: the archive the mod was made against
// and the entries it adds and deletes, so that apply adds and deletes them without a switch.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sha256.hpp"

namespace mirevolt {

// The manifest's name at the root of a mod folder or zip file; never one of the mod's files.
inline constexpr std::string_view kModManifestName = "mirevolt-mod.txt";

struct ModManifest {
    Sha256Digest madeAgainst{};        // SHA-256 of the archive the mod was made against
    std::vector<std::string> added;    // stored names of the entries the mod adds
    std::vector<std::string> deleted;  // and of those it deletes
};

// "mirevolt mod\nmade-against HEX\nadded NAME\n...deleted NAME\n...", names escaped as
// escape_line_text does.
std::string format_manifest(const ModManifest& manifest);
// Nothing for a text that format_manifest didn't make.
std::optional<ModManifest> parse_manifest(std::string_view text);

}  // namespace mirevolt
