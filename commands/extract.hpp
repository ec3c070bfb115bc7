#pragma once

#include <string>

#include "commands/console.hpp"

namespace mirevolt {

// Command x: writes every entry of the archive below the working directory.
void extract_all(const std::string& archivePath, Console& console);

}  // namespace mirevolt
