// The names in a directory, for commands that expand wildcards against a tree of files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace mirevolt {

// The names of the directory's items, "." and ".." left out, in no particular order. Empty
// when the directory can't be read; `error`, when given, tells why.
std::optional<std::vector<std::string>> list_directory(const std::string& nativePath,
                                                       SystemError* error = nullptr);

}  // namespace mirevolt
