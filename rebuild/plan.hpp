// The plan of a new archive: where each entry's bytes come from. u, a, d and apply each make one
// and hand it to rebuild_archive; what their lines show is the caller's, in RebuildLines.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/pak_directory.hpp"
#include "base/bytes.hpp"
#include "codec/zip_file.hpp"
#include "names/entry_files.hpp"
#include "names/entry_paths.hpp"
#include "platform/folders.hpp"
#include "platform/sha256.hpp"
#include "rebuild/tree_index.hpp"

namespace mirevolt {

// A file that becomes a new entry after the source archive's entries (a, apply --add).
struct NewEntryFile {
    PakEntry entry;          // name and flags; its place is set when it is written
    std::string diskPath;    // shown in its "adding" line
    std::size_t tree = 0;    // the plan's tree the file is in
    DiskPath file;           // its path below that tree
    std::uint64_t size = 0;  // the file's size, as planned
    // A PNG picture of a texture (or, with `tga`, of a TGA picture), and whether the texture
    // gets the full mipmap chain.
    bool png = false;
    bool tga = false;
    bool fullChain = false;
};

// Where an entry of the new archive comes from.
enum class EntrySource {
    keep,     // its stored bytes in the source archive
    files,    // its file in one of the plan's trees, as u packs it (kept when untouched)
    leftOut,  // not in the new archive (d)
};

struct PlannedEntry {
    EntrySource source = EntrySource::keep;
    // EntrySource::files: the tree, and which of the files the tree gives the entry it may
    // take (a names one file).
    std::size_t tree = 0;
    bool disk = true;
    bool png = true;
};

// A zip mod's file, read where libzip asks, and the handles opened on it that no thread is
// using: each member is inflated from here when its entry is built.
struct HeldZip {
    InputFile file;
    ZipBytes bytes;
    std::mutex mutex;
    std::vector<OpenZip> spare;
};

// Files of a zip mod in place of a folder's, of which nothing is unpacked to disk. Each is
// checked (its size and CRC) and its digest taken when the zip is opened; its bytes are
// inflated into memory again when they are read.
struct HeldFiles {
    std::vector<std::string> names;  // "\a\b.txt", as files_below names a folder's files
    std::vector<ZipMember> members;  // of each name: its member of the zip
    // Of each name: the SHA-256 of its bytes (nothing where the library failed).
    std::vector<std::optional<Sha256Digest>> digests;
    std::shared_ptr<HeldZip> zip;
    // path_key of ".\a\b.txt" under the host's rules: its index in `names`.
    std::unordered_map<std::string, std::size_t> byKey;
};

// A folder that entries' files are read from (u's tree, a mod folder), below its root through
// folder handles that never follow a link, or the members of a zip mod; with each entry's files
// in it.
struct FileTree {
    std::string root;  // as given; empty: the working directory
    Folder folder;
    DirectoryFiles files;
    std::optional<HeldFiles> held;  // a zip mod's files: read from here, not from `folder`
    // The record of the files x wrote in the folder, where u may trust it.
    std::optional<LoadedIndex> index;
};

// The new archive: each source entry's source, then the new entries.
struct RebuildPlan {
    std::vector<PlannedEntry> entries;
    std::vector<FileTree> trees;
    std::vector<NewEntryFile> added;
    // The run packs nothing unless an entry's file is read and taken (u, apply, a): else
    // "nothing to pack", and nothing is written.
    bool needsAFile = false;
};

// What the caller's console shows of a rebuild: which entries have a line ("packing",
// "deleting", "adding") and each one's place among the lines.
struct RebuildLines {
    static constexpr std::uint32_t kNoLine = ~std::uint32_t{0};
    std::vector<std::uint32_t> ordinals;       // of each source entry, or kNoLine
    std::vector<std::uint32_t> addedOrdinals;  // of each new entry
    std::uint32_t count = 0;                   // the count the lines' percentages are of
    bool verbose = false;                      // name every entry packed from a changed file
    // The notes on an entry's new bytes, meant for whoever made its file (a texture that changes
    // its kind or size, alpha the texture can't hold as it is)
    bool fileNotes = true;
};

// A line for each entry that doesn't keep its bytes, numbered in archive order, then one for
// each new entry.
RebuildLines number_lines(const RebuildPlan& plan);

}  // namespace mirevolt
