/*
 * Lists a directory through one read_names per system, both with the same contract: names on
 * success, a filled error otherwise. A listing that breaks off midway counts as a failure, so no
 * caller gets a partial list.
 */
#include "platform/directory_list.hpp"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#endif

namespace mirevolt {
namespace {

bool is_dot_name(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

#ifdef _WIN32
std::optional<std::vector<std::string>> read_names(const std::string& path, SystemError& error) {
    std::string pattern = path;
    // "maps" and "maps\" both become "maps\*"; an empty path becomes "*", the current directory.
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        error = {static_cast<int>(GetLastError()), true};
        return std::nullopt;
    }
    std::vector<std::string> names;
    // FindFirstFileA has already delivered the first item, so it is handled before asking for
    // another.
    do {
        if (!is_dot_name(data.cFileName)) names.emplace_back(data.cFileName);
    } while (FindNextFileA(find, &data) != 0);
    // Read before FindClose, which may overwrite it.
    const DWORD last = GetLastError();
    FindClose(find);
    if (last != ERROR_NO_MORE_FILES) {
        error = {static_cast<int>(last), true};
        return std::nullopt;
    }
    return names;
}
#else
std::optional<std::vector<std::string>> read_names(const std::string& path, SystemError& error) {
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) {
        error = {errno};
        return std::nullopt;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // zeroed before each call.
    errno = 0;
    while (const dirent* item = ::readdir(directory)) {
        if (!is_dot_name(item->d_name)) names.emplace_back(item->d_name);
        errno = 0;
    }
    // Saved before closedir can change it.
    const int failure = errno;
    ::closedir(directory);
    if (failure != 0) {
        error = {failure};
        return std::nullopt;
    }
    return names;
}
#endif

}  // namespace

std::optional<std::vector<std::string>> list_directory(const std::string& nativePath,
                                                       SystemError* error) {
    SystemError failure;
    auto names = read_names(nativePath, failure);
    if (!names && error != nullptr) *error = failure;
    return names;
}

}  // namespace mirevolt
