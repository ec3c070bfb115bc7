#pragma once

#include <functional>
#include <span>
#include <string>

#include "base/byte_io.hpp"
#include "run/console.hpp"
#include "run/options.hpp"
#include "run/source_archive.hpp"
#include "run/summary.hpp"

namespace mirevolt {

// Command x: writes the entries that `names` select (every entry when there are none) below the
// working directory.
void extract_all(const std::string& archivePath, std::span<const std::string> names,
                 const Options& options, Console& console);

// x on the entries at `indices` (directory positions; out of range or repeated ones are
// skipped), with no name matched as a pattern: the page's Extract selected. Its counts.
RunCounts extract_entries(const std::string& archivePath, std::span<const std::size_t> indices,
                          const Options& options, Console& console);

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
