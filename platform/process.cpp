#include "platform/process.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <direct.h>
#include <shellapi.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace mirevolt {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void note_interrupt(int) {
    gInterrupted = 1;
}

void catch_unless_ignored(int signal) {
    if (std::signal(signal, note_interrupt) == SIG_IGN) std::signal(signal, SIG_IGN);
}

void set_errno(SystemError* error) {
    if (error != nullptr) *error = SystemError{.code = errno};
}

}  // namespace

#ifdef _WIN32

std::optional<std::string> absolute_path(const std::string& nativePath, SystemError* error) {
    char full[MAX_PATH * 4];
    if (_fullpath(full, nativePath.c_str(), sizeof full) == nullptr) {
        set_errno(error);
        return std::nullopt;
    }
    return std::string(full);
}

bool change_directory(const std::string& nativePath, SystemError* error) {
    if (_chdir(nativePath.c_str()) == 0) return true;
    set_errno(error);
    return false;
}

bool open_in_browser(const std::string& url) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

#else

std::optional<std::string> absolute_path(const std::string& nativePath, SystemError* error) {
    char* full = realpath(nativePath.c_str(), nullptr);
    if (full == nullptr) {
        set_errno(error);
        return std::nullopt;
    }
    std::string path(full);
    std::free(full);
    return path;
}

bool change_directory(const std::string& nativePath, SystemError* error) {
    if (chdir(nativePath.c_str()) == 0) return true;
    set_errno(error);
    return false;
}

bool open_in_browser(const std::string& url) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The browser's own messages would mix with the tool's lines.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int failed = posix_spawnp(&child, "xdg-open", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return false;
    // xdg-open returns once the browser is started; its status is collected on the side.
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
    return true;
}

#endif

void catch_interrupts() {
    catch_unless_ignored(SIGINT);
    catch_unless_ignored(SIGTERM);
#ifndef _WIN32
    catch_unless_ignored(SIGHUP);
#endif
}

bool interrupted() {
    return gInterrupted != 0;
}

}  // namespace mirevolt
