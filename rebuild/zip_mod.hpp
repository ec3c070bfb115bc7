// Zip mods: a mod given as one .zip file, read from its file and checked member by member
// before anything is inflated; each member is then inflated once to check its size and CRC
// without keeping it, and again when its entry is built. Nothing of it is unpacked to disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "codec/zip_file.hpp"
#include "rebuild/file_tree.hpp"
#include "run/console.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {

// Whether the mod named `path` is a zip file: its name ends in ".zip" and it is no folder.
bool is_zip_mod(const std::string& path);

// Why a member of a zip mod is refused, or empty. Its name must be one an entry's file may
// have under the rules of Windows (where the game runs) and of this system; its declared size
// must fit an entry, and `declaredSoFar` (the sizes of the members before it, which this adds
// to) the memory a mod may hold.
std::string zip_member_refusal(const ZipMember& member, std::uint64_t& declaredSoFar);

// The zip mod at `path` as a tree of the plan, its members inflated from the zip's file as
// their entries are built; nothing after an error line for a zip that can't be read, or a
// member that is refused.
std::optional<FileTree> open_zip_mod(const SourceArchive& source, const std::string& path,
                                     Console& console);

}  // namespace mirevolt
