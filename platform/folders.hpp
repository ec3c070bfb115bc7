// Reading folders, and the console window a dropped file opens: the calls that the modding
// commands and the single-argument forms add to platform.hpp's.
#pragma once

#include <cstdint>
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
// Removes the folder at `nativePath` if it is empty; false when it can't (not empty, not there).
bool remove_empty_folder(const std::string& nativePath, SystemError* error = nullptr);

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

// The stamp of the file at `nativePath` (links followed); nothing when it can't be read.
std::optional<FileStamp> file_stamp(const std::string& nativePath, SystemError* error = nullptr);

// Puts the data of the file at `nativePath` on the disk (fsync, FlushFileBuffers).
bool sync_file(const std::string& nativePath, SystemError* error = nullptr);
// Puts the names in the folder that holds `nativePath` on the disk, so that a rename there is
// kept by a power cut; Windows writes a move through itself, and there this does nothing. Some
// file systems can't flush a folder: callers whose rename is made go on whatever it returns.
bool sync_folder_of(const std::string& nativePath, SystemError* error = nullptr);
// Renames `from` over `to` once `from`'s data are on the disk, and returns once the rename is
// too (the folder flushed; on Windows a move written through).
bool replace_file_durably(const std::string& from, const std::string& to,
                          SystemError* error = nullptr);

// Swaps the files at two names in one step (Linux's RENAME_EXCHANGE), so that no moment passes
// with either name missing or a third file lost between them. `unsupported` where the system or
// the file system has no such step.
enum class Exchange { done, unsupported, failed };
Exchange exchange_files(const std::string& a, const std::string& b, SystemError* error = nullptr);

// `path` from the root, as the working directory makes it: a path that names the same file
// whatever folder a later run starts in; `path` itself where it can't be made.
std::string absolute_path(const std::string& path);

// A sharing violation or access refusal on Windows: another program may hold the file open.
bool is_file_in_use(const SystemError& error);

// A file can't be made in a folder because the folder can't be written: no permission (a game
// folder under Program Files), or a read-only file system or disk.
bool is_write_refused(const SystemError& error);

}  // namespace mirevolt
