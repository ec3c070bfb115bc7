// The tree of files that x writes: each selected entry's file written below the tree on every
// core and renamed into place in directory order, or one file written where an entry's file goes.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/byte_io.hpp"
#include "codec/texture.hpp"
#include "run/console.hpp"
#include "run/options.hpp"
#include "run/source_archive.hpp"
#include "run/summary.hpp"

namespace mirevolt {

// Writes the files of the entries at `indices` (directory positions; out of range or repeated
// ones are skipped) below options.dir as x writes them (--png's pictures, --keep-existing),
// with x's lines and, with `summary`, its summary. Its counts.
RunCounts write_entry_files(const std::string& archivePath, std::span<const std::size_t> indices,
                            const Options& options, Console& console, bool summary = true);

// x on the selected entries of an opened archive (nothing opened: a failed run), with its
// summary when `summary`; its counts.
RunCounts write_selected_files(const SelectedArchive* opened, const Options& options,
                               Console& console, bool summary = true);

// The form of the file x writes for an entry, as the record of what x wrote names it: its PNG
// picture (`png`), the DDS or TGA file of a payload with the texture header `texture`, or the
// payload as it is.
std::string written_form(const std::optional<TextureHeader>& texture, bool png);

// Hands the chunks of a file to `write` until they end; false when they were cut short or
// `write` gave false.
using ChunkSource = std::function<bool(const std::function<bool(ByteView chunk)>& write)>;

struct TreeFileWrite {
    bool written = false;
    ErrorKind error = ErrorKind::cantCreate;
    std::string path;           // where the file goes in the tree
    std::string reason;         // why it was not written, for people
    bool sourceFailed = false;  // the chunks were cut short: nothing was written
};

// Writes a file for entry `index` into the tree below `dir` as x writes its files (folders
// made below the tree without following links, a temporary name renamed over the entry's
// file, never over the archive): at the entry's DDS/TGA path, or with `png` at its PNG path.
// The entry's other form, if there, is removed so that the new file is the one u takes.
TreeFileWrite write_tree_file(const SourceArchive& archive, std::size_t index, bool png,
                              const std::string& dir, const ChunkSource& source);

}  // namespace mirevolt
