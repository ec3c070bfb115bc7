// The road that x and t share: decode the selected entries on every core, in directory order.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "codec/entry_file.hpp"
#include "names/entry_files.hpp"
#include "names/entry_select.hpp"
#include "platform/platform.hpp"
#include "run/console.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {

// An entry's file written by a worker under a temporary name, for the commit to rename into
// its folder (x): the file, or why it couldn't be created, and whether every write succeeded.
struct StagedFile {
    std::optional<OutputFile> file;
    SystemError error;
    bool written = false;
};

// An entry's file as x writes it, or why there is none.
struct DecodedEntry {
    std::optional<EntryFile> entry;
    ErrorKind error = ErrorKind::damagedEntry;
    const char* reason = "";
    StagedFile staged;
};

// One entry's file as x writes it, or the reason that x and t give why there is none.
DecodedEntry decode_entry(const SourceArchive& archive, const PakEntry& entry);
// The same with textures made as `textures` says (x --png's picture with TextureFiles::png).
DecodedEntry decode_entry(const SourceArchive& archive, const PakEntry& entry,
                          TextureFiles textures);

// The files of the archive's entries as x writes them, by their names alone.
DirectoryFiles archive_entry_files(const std::vector<PakEntry>& entries);

// Whether x writes the entry's texture as a PNG picture: with --png (`png`), where its PNG path
// is its own and not another entry's file.
bool writes_png_picture(const EntryFiles& files, bool png);

// Where x writes the entry's file: its PNG path for a PNG picture, else its disk path.
const DiskPath& written_path(const EntryFiles& files, const DecodedEntry& decoded);

// The file x writes for entry `index` of the archive whose files are `files` (x --png's with
// `png`), and where it goes in the tree.
struct DecodedTreeFile {
    DiskPath path;
    DecodedEntry decoded;
};
DecodedTreeFile decode_tree_file(const SourceArchive& archive, const DirectoryFiles& files,
                                 std::size_t index, bool png);

// The positions of the selected entries, in directory order.
std::vector<std::size_t> selected_indices(const EntrySelection& selection);

// Decodes the entries at `indices` whose `wanted` flag is set on worker threads and calls
// `commit` with each entry's ordinal among `indices`, its directory index and its result (an
// entry that isn't wanted gets an empty result with no error kind to report), in order.
// `textures` says how each entry's texture file is made (DDS and TGA files when not given).
// `stage`, when given, runs on the worker after a wanted entry's decode, for work on its
// result that needs no order (x writes the file there).
void decode_in_order(
    const SourceArchive& archive, const std::vector<std::size_t>& indices,
    const std::function<bool(std::size_t index)>& wanted,
    const std::function<void(std::uint32_t ordinal, std::size_t index, DecodedEntry& decoded)>&
        commit,
    const std::function<TextureFiles(std::size_t index)>& textures = {},
    const std::function<void(std::size_t index, DecodedEntry& decoded)>& stage = {});

}  // namespace mirevolt
