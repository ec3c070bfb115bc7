#pragma once

#include <span>
#include <string>

#include "run/console.hpp"

namespace mirevolt {

// Command x: writes the entries that `names` select (every entry when there are none) below the
// working directory.
void extract_all(const std::string& archivePath, std::span<const std::string> names,
                 Console& console);

}  // namespace mirevolt
