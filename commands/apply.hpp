#pragma once

#include <span>
#include <string>

#include "run/console.hpp"
#include "run/options.hpp"

namespace mirevolt {

// Command apply: rebuilds GAME.pak from its pristine original and the files of the mods, each
// a folder or a zip file read in memory (for each entry the last mod that has its file wins):
// the mods the record lists, then those named that it doesn't (with `options.only`, those
// named alone). A mod applied before that is named again keeps its place and its files as they
// are now. apply tests the result and puts it in GAME.pak's place. The first apply keeps the
// original as "GAME.pak.orig", with its size and SHA-256 in "GAME.pak.orig.sha256"; later ones
// start from that backup once it verifies. The record lists each mod and the SHA-256 of its files.
// With `options.newOriginal` GAME.pak as it is now (a game update) becomes the original: the old
// backup and record are kept as "GAME.pak.old.orig" and "GAME.pak.old.orig.sha256" (or
// "GAME.pak.old-2.orig", ...), and the mods are applied onto it.
void apply_mods(const std::string& gamePath, std::span<const std::string> modDirs,
                const Options& options, Console& console);

// Command status: a few lines on what GAME.pak is (the original, modded by apply and with
// which mods, or changed since apply) and whether the backup verifies. The exit status: 0 when
// GAME.pak is what the record says (or there is neither record nor backup), else 1.
int archive_status(const std::string& gamePath, Console& console);

// Command restore: puts the verified backup back as GAME.pak and removes it and its record.
// With `modNames`, those mods alone are taken out: the others that the record lists are applied
// again onto the original (with none left, the original is put back).
// It refuses when GAME.pak is neither the original nor an archive apply wrote (a game update),
// unless `options.force`: then that archive is first renamed to "GAME.pak.before-restore".
void restore_original(const std::string& gamePath, std::span<const std::string> modNames,
                      const Options& options, Console& console);

}  // namespace mirevolt
