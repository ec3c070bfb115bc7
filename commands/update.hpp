#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/update_decision.hpp"
#include "names/entry_paths.hpp"
#include "names/entry_select.hpp"
#include "run/console.hpp"
#include "run/options.hpp"
#include "run/source_archive.hpp"
#include "run/summary.hpp"

namespace mirevolt {

// Command u: builds "<archive>.new" (or --output's name) from the files below the working
// directory (or --dir's folder), with the archive as the plan.
// Only the entries that `names` select (every entry when there are none) are packed from their
// files; the others keep their stored bytes, without a line.
void update_pak(const std::string& archivePath, std::span<const std::string> names,
                const Options& options, Console& console);

// A file that becomes a new entry after the source archive's entries (a, apply --add).
struct NewEntryFile {
    PakEntry entry;             // name and flags; its place is set when it is written
    std::string diskPath;       // shown in its "adding" line
    std::string file;           // the file's path
    std::uint64_t size = 0;     // the file's size, as planned
    std::uint32_t ordinal = 0;  // its line's place among the selection's count
    // A PNG picture of a texture (or, with `tga`, of a TGA picture), and whether the texture
    // gets the full mipmap chain.
    bool png = false;
    bool tga = false;
    bool fullChain = false;
};

// Files of zip mods, held in memory (nothing of a zip is unpacked to disk): each under the
// path_key of its path, the zip's path followed by the member's ("mod.zip/data/a.txt"), and
// each zip's file names in the form files_below gives a folder's ("\\data\\a.txt").
struct MemoryFiles {
    std::unordered_map<std::string, Bytes> byKey;
    std::unordered_map<std::string, std::vector<std::string>> namesOf;
    // The file at `path`, or nullptr when no zip holds it.
    const Bytes* find(const std::string& path) const;
};

// Which file each entry of a new archive packs from: what u and apply share.
struct UpdatePlan {
    EntrySelection selection;
    std::vector<std::uint32_t> ordinals;  // each selected entry's place among the selected
    std::vector<DiskPath> disks;
    // The path of each selected entry's file; empty where it has none.
    std::vector<std::string> files;
    // u's tree: when set, entries' files (and their PNG pictures) are read from it relative to
    // folder handles, never through a link, and `files` only names them.
    const Folder* tree = nullptr;
    // False when a later entry has the same file: the file is that entry's.
    std::vector<bool> ownsFile;
    // u's tree: true where an entry's PNG path is another entry's file, so that its picture is
    // never looked for (empty: none is).
    std::vector<bool> pngTaken;
    // An entry without a file keeps its stored bytes silently, as an unselected one does.
    bool missingKeeps = false;
    bool verbose = false;  // name every entry packed from a changed file
    // d: the entries left out of the new archive (empty: none). They are announced with a
    // "deleting" line instead of "packing", and no file is read for them.
    std::vector<bool> leftOut;
    // a: new entries that follow the source's, in this order.
    std::vector<NewEntryFile> added;
    // apply: the files of zip mods, read from here instead of the disk.
    const MemoryFiles* memory = nullptr;
};

// `fileOf` gives the path of a selected entry's file (not called for refused names).
UpdatePlan plan_update(const std::vector<PakEntry>& entries, EntrySelection selection,
                       const std::function<std::string(const DiskPath& disk)>& fileOf);

// The output name given with --output, unless it names the source archive; else
// "<archive>.new".
std::optional<std::string> output_name(const std::string& archivePath, const SourceArchive& source,
                                       const Options& options, Console& console);

// Renames the complete archive that pack_archive wrote over `outputName`; true when it is there.
bool install_new_archive(const std::optional<std::string>& packed, const std::string& outputName,
                         Console& console);

// Writes the new archive to a temporary file beside `outputName` (the name printed in its
// lines) and closes it; that file's path when it is complete, else nothing after the error
// line. A run that read no entry's file writes nothing: "nothing to pack" (unless it deletes or
// adds entries). A new entry that can't be packed, or an archive past 4 GiB, writes nothing.
// `counts` tells what the run did either way.
std::optional<std::string> pack_archive(SourceArchive& source, const UpdatePlan& plan,
                                        const std::string& outputName, Console& console,
                                        RunCounts& counts);

// The file of entry `index` in the tree below `dir` as u finds it (its DDS/TGA or plain file,
// else its PNG picture), read without following links; `path` empty when there is none.
struct TreeEntryFile {
    std::string path;
    bool png = false;
    EntryFileRead read;
};
TreeEntryFile read_entry_tree_file(const SourceArchive& source, const std::string& dir,
                                   std::size_t index);

}  // namespace mirevolt
