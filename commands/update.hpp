#pragma once

#include <string>

#include "commands/console.hpp"

namespace mirevolt {

// Command u: builds "<archive>.new" from the files below the working directory, with the
// archive as the plan.
void update_pak(const std::string& archivePath, Console& console);

}  // namespace mirevolt
