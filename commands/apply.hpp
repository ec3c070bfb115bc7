#pragma once

#include <span>
#include <string>

#include "run/console.hpp"
#include "run/options.hpp"

namespace mirevolt {

// Command apply: rebuilds GAME.pak from its pristine original and the files of the mod folders
// (for each entry the last folder that has its file wins), tests the result and puts it in
// GAME.pak's place. The first apply keeps the original as "GAME.pak.orig", with its size and
// SHA-256 in "GAME.pak.orig.sha256"; later ones start from that backup once it verifies.
void apply_mods(const std::string& gamePath, std::span<const std::string> modDirs,
                const Options& options, Console& console);

// Command restore: puts the verified backup back as GAME.pak and removes it and its record.
void restore_original(const std::string& gamePath, Console& console);

}  // namespace mirevolt
