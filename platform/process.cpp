#include "platform/process.hpp"

#include <csignal>

namespace mirevolt {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void note_interrupt(int) {
    gInterrupted = 1;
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
    return gInterrupted != 0;
}

}  // namespace mirevolt
