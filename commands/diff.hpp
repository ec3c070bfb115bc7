#pragma once

#include <span>
#include <string>

#include "run/console.hpp"
#include "run/options.hpp"

namespace mirevolt {

inline constexpr int kDiffSame = 0;
inline constexpr int kDiffDiffers = 1;
inline constexpr int kDiffTrouble = 2;

// Command diff: one line per entry that differs between two archives, "changed NAME" and
// "added NAME" in the new archive's order, then "removed NAME" in the old one's; entries are
// compared by their decoded payloads. Only the entries that `names` select in either archive
// (every entry when there are none) are compared. Writes nothing. Gives the exit status, as
// diff(1) does: kDiffSame, kDiffDiffers, or kDiffTrouble after an error line.
int diff_archives(const std::string& oldPath, const std::string& newPath,
                  std::span<const std::string> names, Console& console);

inline constexpr int kExportWritten = 0;
inline constexpr int kExportNothing = 1;
inline constexpr int kExportTrouble = 2;

// diff --export: writes what NEW changes against OLD as a mod in the new folder `dest` (or zip
// file): the files of the changed and added entries as x writes them (textures as PNG with
// `options.png`), and the manifest naming OLD's SHA-256 and the entries added and deleted.
// Prints x's lines for a folder, then a summary counting the mod's files. Gives kExportWritten,
// kExportNothing when there is no change to carry (no mod written), or kExportTrouble after an
// error line.
int export_mod(const std::string& dest, const std::string& oldPath, const std::string& newPath,
               std::span<const std::string> names, const Options& options, Console& console);

}  // namespace mirevolt
