// What the `view` server asks of the system beyond files: the browser, and an interrupt that
// asks the server to stop instead of ending the process.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mirevolt {

// Opens the address in the user's default browser (xdg-open; on Windows the shell's "open"
// verb), without waiting for it. False when that could not be started.
bool open_in_browser(const std::string& url);

// Makes a listening socket (a POSIX descriptor or a Windows SOCKET) the only one on its port:
// no SO_REUSEPORT, so that a second server can't share the port of a running one (on Windows
// SO_EXCLUSIVEADDRUSE). On POSIX systems SO_REUSEADDR still lets a new server take a port
// whose old connections are closing.
void set_exclusive_address(std::uintptr_t socket);

// From now on an interrupt (Ctrl-C) or termination only sets a flag that `interrupted` reads;
// a signal that was ignored when the process started stays ignored.
void catch_interrupts();
bool interrupted();
// The signals of a closed terminal (SIGHUP), which Windows has none of.
std::span<const int> hang_up_signals();

}  // namespace mirevolt
