/*
 * Keeps a console window open until the user presses Enter or input ends.
 */
#include "platform/folders.hpp"

#include <cstdio>

namespace mirevolt {

void wait_for_enter() {
    std::fputs("Press Enter to close this window.", stderr);
    std::fflush(stderr);
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
}

}  // namespace mirevolt
