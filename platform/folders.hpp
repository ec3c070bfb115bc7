// Reading folders, and the console window a dropped file opens: the calls that the modding
// commands and the single-argument forms add to platform.hpp's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace mirevolt {

struct FolderItem {
    std::string name;  // the last component only
    PathKind kind = PathKind::other;
};

// The items of a folder, without "." and "..", in the order the system gives them; nothing
// when it can't be read. A link is reported as a link and not followed.
std::optional<std::vector<FolderItem>> list_folder(const std::string& nativePath,
                                                   SystemError* error = nullptr);

// Removes a file (not a folder).
bool remove_file(const std::string& nativePath, SystemError* error = nullptr);

// True on Windows when this process is the only one attached to its console: the window was
// opened for it (a file dropped on the program), and closes as soon as it ends.
bool console_is_own_window();

// An exclusive lock of the whole file at `nativePath` (made when missing), held until the
// handle is closed; the system releases it when the process ends, even by a crash. Tries once:
// `busy` is set when another process holds it.
std::optional<NativeHandle> try_lock_file(const std::string& nativePath, bool& busy,
                                          SystemError* error = nullptr);

// Renames `from` to `to`, failing (with EEXIST on POSIX) when `to` exists: never replaces a file.
bool rename_keeping(const std::string& from, const std::string& to, SystemError* error = nullptr);

// A sharing violation or access refusal on Windows: another program may hold the file open.
bool is_file_in_use(const SystemError& error);

}  // namespace mirevolt
