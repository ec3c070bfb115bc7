// What posix.cpp and windows.cpp share: nothing in here calls the operating system.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace mirevolt::platform_common {

// The next temporary name of this process, ".mirevolt.<pid>-<n>.part".
std::string next_temporary_name(long processId);

void set_error(SystemError* out, SystemError error);

// The names a folder listing gives for the folder itself and its parent.
inline bool is_dot_or_dot_dot(const std::string& name) {
    return name == "." || name == "..";
}

// The system's record of this thread's last failure: cleared before a read, and after one that
// gave fewer bytes than asked, the failure it records; empty where the read only met the end.
void clear_last_error();
std::optional<SystemError> last_read_error();

inline constexpr const char* kNotRegular = "not a regular file";
inline constexpr const char* kLinkRefused = "it is a link: nothing is read through links";
inline constexpr const char* kTooLarge = "a file of 4 GiB or more, more than an entry can hold";

}  // namespace mirevolt::platform_common
