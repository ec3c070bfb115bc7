// Command t: decodes the selected entries as x would, and writes nothing.
#pragma once

#include <span>
#include <string>

#include "run/console.hpp"
#include "run/summary.hpp"

namespace mirevolt {

// Prints "testing PATH" with its percentage for each entry that `names` select (every entry
// when there are none), in directory order, and "damaged entry NAME" after the line of an
// entry whose stored bytes can't be read or whose envelope doesn't decode. What it did with
// each entry.
RunCounts test_entries(const std::string& archivePath, std::span<const std::string> names,
                       Console& console);

}  // namespace mirevolt
