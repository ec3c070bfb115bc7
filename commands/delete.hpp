#pragma once

#include <span>
#include <string>

#include "run/console.hpp"
#include "run/options.hpp"

namespace mirevolt {

// Command d: writes the new archive (--output, else "<archive>.new") without the entries that
// `names` select; every other entry keeps its stored bytes and trailer marker.
void delete_entries(const std::string& archivePath, std::span<const std::string> names,
                    const Options& options, Console& console);

}  // namespace mirevolt
