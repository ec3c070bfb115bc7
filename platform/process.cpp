#include "platform/process.hpp"

#include <atomic>
#include <csignal>

namespace mirevolt {
namespace {

// Set in the signal handler, read by the server's watcher thread: a lock-free atomic is safe in
// both places, where a volatile flag would be a data race between the threads.
std::atomic<bool> gInterrupted = false;
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void note_interrupt(int) {
    gInterrupted.store(true);
}

void catch_unless_ignored(int signal) {
    if (std::signal(signal, note_interrupt) == SIG_IGN) std::signal(signal, SIG_IGN);
}

}  // namespace

void catch_interrupts() {
    catch_unless_ignored(SIGINT);
    catch_unless_ignored(SIGTERM);
    for (const int signal : hang_up_signals())
        catch_unless_ignored(signal);
}

bool interrupted() {
    return gInterrupted.load();
}

}  // namespace mirevolt
