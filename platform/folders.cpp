#include "platform/folders.hpp"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace mirevolt {
namespace {

void set_error(SystemError* out, SystemError error) {
    if (out != nullptr) *out = error;
}

bool is_dot_or_dot_dot(const std::string& name) {
    return name == "." || name == "..";
}

}  // namespace

#ifdef _WIN32

std::optional<std::vector<FolderItem>> list_folder(const std::string& nativePath,
                                                   SystemError* error) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((nativePath + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        set_error(error, {static_cast<int>(GetLastError()), true});
        return std::nullopt;
    }
    std::vector<FolderItem> items;
    do {
        FolderItem item{data.cFileName, PathKind::other};
        if (is_dot_or_dot_dot(item.name)) continue;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            IsReparseTagNameSurrogate(data.dwReserved0))
            item.kind = PathKind::link;
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            item.kind = PathKind::directory;
        items.push_back(std::move(item));
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return items;
}

bool remove_file(const std::string& nativePath, SystemError* error) {
    if (DeleteFileA(nativePath.c_str())) return true;
    set_error(error, {static_cast<int>(GetLastError()), true});
    return false;
}

bool console_is_own_window() {
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

bool is_file_in_use(const SystemError& error) {
    return error.windowsCode &&
           (error.code == ERROR_SHARING_VIOLATION || error.code == ERROR_ACCESS_DENIED ||
            error.code == ERROR_LOCK_VIOLATION);
}

#else

std::optional<std::vector<FolderItem>> list_folder(const std::string& nativePath,
                                                   SystemError* error) {
    DIR* folder = ::opendir(nativePath.c_str());
    if (folder == nullptr) {
        set_error(error, {errno});
        return std::nullopt;
    }
    std::vector<FolderItem> items;
    while (const dirent* entry = ::readdir(folder)) {
        FolderItem item{entry->d_name, PathKind::other};
        if (is_dot_or_dot_dot(item.name)) continue;
        struct stat info;
        if (::lstat((nativePath + "/" + item.name).c_str(), &info) == 0) {
            if (S_ISLNK(info.st_mode))
                item.kind = PathKind::link;
            else if (S_ISDIR(info.st_mode))
                item.kind = PathKind::directory;
        }
        items.push_back(std::move(item));
    }
    ::closedir(folder);
    return items;
}

bool remove_file(const std::string& nativePath, SystemError* error) {
    if (std::remove(nativePath.c_str()) == 0) return true;
    set_error(error, {errno});
    return false;
}

bool console_is_own_window() {
    return false;
}

bool is_file_in_use(const SystemError&) {
    return false;
}

#endif

void wait_for_enter() {
    std::fputs("Press Enter to close this window.", stdout);
    std::fflush(stdout);
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
}

}  // namespace mirevolt
