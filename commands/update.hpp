#pragma once

#include <span>
#include <string>

#include "run/console.hpp"
#include "run/options.hpp"
#include "run/summary.hpp"

namespace mirevolt {

// Command u: builds "<archive>.new" (or --output's name) from the files below the working
// directory (or --dir's folder), with the archive as the plan.
// Only the entries that `names` select (every entry when there are none) are packed from their
// files; the others keep their stored bytes, without a line. What it did with each entry.
RunCounts update_pak(const std::string& archivePath, std::span<const std::string> names,
                     const Options& options, Console& console);

}  // namespace mirevolt
