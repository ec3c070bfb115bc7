// What the `view` server asks of the system beyond files: the browser, and an interrupt that
// asks the server to stop instead of ending the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mirevolt {

// Opens a file or address in the user's default browser (xdg-open; on Windows the shell's
// "open" verb), without waiting for it. False when that could not be started. Anything on a
// command line can be read by every local user: hand it no secret.
bool open_in_browser(const std::string& target);

// Writes `content` to a new file that only the user can read (mode 0600, in $XDG_RUNTIME_DIR,
// else $TMPDIR or /tmp; on Windows in the user's temporary folder), named `stem`, a random
// part and `extension`. Its path, or nothing when it can't be made.
std::optional<std::string> write_private_file(std::string_view stem, std::string_view extension,
                                              std::string_view content);

// Sockets as the HTTP library holds them (a POSIX descriptor or a Windows SOCKET).
// Waits up to `timeoutMs` for bytes (or the end) on any of `sockets`; readable[i] tells which.
void wait_readable(std::span<const std::uintptr_t> sockets, std::span<std::uint8_t> readable,
                   int timeoutMs);
// Waits up to `timeoutMs` until the socket can be read (or written); false on time out.
bool wait_socket(std::uintptr_t socket, bool forWriting, int timeoutMs);
// Reads what is waiting (the socket must be readable first): the count, 0 at its end, -1 on
// failure. Sends as much as the system takes at once: the count or -1.
std::ptrdiff_t receive_some(std::uintptr_t socket, std::span<std::uint8_t> out);
std::ptrdiff_t send_some(std::uintptr_t socket, std::span<const std::uint8_t> bytes);
// Shuts a connection down both ways and closes its socket.
void close_connection(std::uintptr_t socket);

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
