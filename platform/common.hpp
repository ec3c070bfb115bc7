// What posix.cpp and windows.cpp share: nothing in here calls the operating system.
#pragma once

#include <string>

#include "platform/platform.hpp"

namespace mirevolt::platform_common {

// The next temporary name of this process, ".mirevolt.<pid>-<n>.part".
std::string next_temporary_name(long processId);

void set_error(SystemError* out, SystemError error);

inline constexpr const char* kNotRegular = "not a regular file";
inline constexpr const char* kLinkRefused = "it is a link: nothing is read through links";
inline constexpr const char* kTooLarge = "a file of 4 GiB or more, more than an entry can hold";

}  // namespace mirevolt::platform_common
