#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/update_decision.hpp"
#include "names/entry_files.hpp"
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
// files; the others keep their stored bytes, without a line. What it did with each entry.
RunCounts update_pak(const std::string& archivePath, std::span<const std::string> names,
                     const Options& options, Console& console);

// A file that becomes a new entry after the source archive's entries (a, apply --add).
struct NewEntryFile {
    PakEntry entry;             // name and flags; its place is set when it is written
    std::string diskPath;       // shown in its "adding" line
    std::size_t tree = 0;       // the plan's tree the file is in
    DiskPath file;              // its path below that tree
    std::uint64_t size = 0;     // the file's size, as planned
    std::uint32_t ordinal = 0;  // its line's place among the lines' count
    // A PNG picture of a texture (or, with `tga`, of a TGA picture), and whether the texture
    // gets the full mipmap chain.
    bool png = false;
    bool tga = false;
    bool fullChain = false;
};

// Where an entry of the new archive comes from.
enum class EntrySource {
    keep,     // its stored bytes in the source archive, silently
    files,    // its file in one of the plan's trees, as u packs it (kept when untouched)
    leftOut,  // not in the new archive (d)
};

struct PlannedEntry {
    EntrySource source = EntrySource::keep;
    // Its line ("packing", "deleting") and its place among the lines.
    bool announced = false;
    std::uint32_t ordinal = 0;
    // EntrySource::files: the tree, and which of the files the tree gives the entry it may
    // take (a names one file).
    std::size_t tree = 0;
    bool disk = true;
    bool png = true;
};

// Files held in memory in place of a folder's: a zip mod's members, of which nothing is
// unpacked to disk.
struct HeldFiles {
    std::vector<std::string> names;  // "\a\b.txt", as files_below names a folder's files
    std::vector<Bytes> bytes;        // of each name
    // path_key of ".\a\b.txt" under the host's rules: its index in `names`.
    std::unordered_map<std::string, std::size_t> byKey;
};

// The held file at `path` below the root, or nullptr.
const Bytes* find_held(const HeldFiles& held, const DiskPath& path);

// A folder that entries' files are read from (u's tree, a mod folder), below its root through
// folder handles that never follow a link, or the files of a zip mod held in memory; with
// each entry's files in it.
struct FileTree {
    std::string root;  // as given; empty: the working directory
    Folder folder;
    DirectoryFiles files;
    std::optional<HeldFiles> held;  // a zip mod's files: read from here, not from `folder`
};

// The new archive: each source entry's source, then the new entries.
struct UpdatePlan {
    std::vector<PlannedEntry> entries;
    std::vector<FileTree> trees;
    std::vector<NewEntryFile> added;
    std::uint32_t lines = 0;  // the count the lines' percentages are of
    // The run packs nothing unless an entry's file is read and taken (u, apply, a): else
    // "nothing to pack", and nothing is written.
    bool needsAFile = false;
    bool verbose = false;  // name every entry packed from a changed file
};

// The tree below `root` (the working directory when empty) with the files of `wanted` entries
// (every one when empty) in it: the entry-files rules over what the tree holds, and the
// archive's content where they ask for it.
std::optional<FileTree> open_file_tree(const SourceArchive& source, const std::string& root,
                                       const std::vector<bool>& wanted, Console& console);

// The tree of a zip mod's files `held`, with the files of every entry in it, by the same
// entry-files rules as a folder's: each held file stands for a file of its own.
FileTree held_file_tree(const SourceArchive& source, std::string root, HeldFiles held);

// Opens a file below a tree's root for reading, never through a link; nothing, and why not
// for people in `reason`, when it can't be.
std::optional<InputFile> open_tree_file(const Folder& root, const DiskPath& path,
                                        std::string& reason);

// Numbers the lines of the announced entries, then of the new ones.
void number_lines(UpdatePlan& plan);

// The output name given with --output, unless it names the source archive; else
// "<archive>.new".
std::optional<std::string> output_name(const std::string& archivePath, const SourceArchive& source,
                                       const Options& options, Console& console);

// Renames the complete archive that pack_archive wrote over `outputName`; true when it is there.
bool install_new_archive(const std::optional<std::string>& packed, const std::string& outputName,
                         Console& console);

// Writes the new archive to a temporary file beside `outputName` (the name printed in its
// lines) and closes it; that file's path when it is complete, else nothing after the error
// line. A run that needs a file and took none (none there, or each one refused) writes
// nothing: "nothing to pack". A new entry that can't be packed, or an archive past 4 GiB, writes
// nothing. `counts` tells what the run did either way.
std::optional<std::string> pack_archive(const SourceArchive& source, const UpdatePlan& plan,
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
