#pragma once

#include <span>
#include <string>

#include "run/console.hpp"
#include "run/options.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {

// Command x: writes the entries that `names` select (every entry when there are none) below the
// working directory.
void extract_all(const std::string& archivePath, std::span<const std::string> names,
                 const Options& options, Console& console);

// x over an archive already open: writes the entries that `selection` selects.
void extract_selection(const SourceArchive& archive, const EntrySelection& selection,
                       const Options& options, Console& console);

}  // namespace mirevolt
