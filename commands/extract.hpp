#pragma once

#include <span>
#include <string>

#include "run/console.hpp"
#include "run/options.hpp"

namespace mirevolt {

// Command x: writes the entries that `names` select (every entry when there are none) below the
// working directory.
void extract_all(const std::string& archivePath, std::span<const std::string> names,
                 const Options& options, Console& console);

}  // namespace mirevolt
