#pragma once

#include <span>
#include <string>

#include "run/console.hpp"
#include "run/options.hpp"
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

}  // namespace mirevolt
