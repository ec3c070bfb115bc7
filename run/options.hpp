// The switches a run was given, for the commands that take them. Each command reads only the
// fields that concern it; the front end refuses a switch that the command doesn't take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mirevolt {

struct Options {
    bool png = false;           // x: textures the tool can decode as PNG files
    std::string dir;            // x, u, a, apply, view: the tree's folder; empty: the working one
    std::string output;         // u, a, d: the new archive's name; empty: ARCHIVE.new
    bool keepExisting = false;  // x: never overwrite a file that is there
    // x: a note for each file kept; a dropped archive, whose user typed no switch, only counts
    // them in the summary
    bool noteEachKept = true;
    bool present = false;               // u: a missing file keeps its entry's stored bytes silently
    bool noIndex = false;               // u: compare every file, trusting no record of what x wrote
    bool verbose = false;               // u: name every entry packed from a changed file
    bool add = false;                   // apply: add files that belong to no entry
    bool only = false;                  // apply: the mods named alone, none of those applied before
    std::string exportTo;               // diff: write the difference as a mod there
    bool newOriginal = false;           // apply: GAME.pak as it is now becomes the original
    bool force = false;                 // restore: also over an archive that apply didn't write
    std::optional<bool> compress;       // a: --compress / --store for every added entry
    std::optional<bool> marker;         // a: --marker / --no-marker for every added entry
    std::optional<std::uint32_t> bias;  // a: the directory bias of an archive a makes
    std::optional<std::uint16_t> port;  // view: the port to listen on
    bool noBrowser = false;             // view: print the address only
};

}  // namespace mirevolt
