// mirevolt: extracts and rebuilds ".pak" archives.
#include <cstdio>
#include <string_view>

#include "commands/ascii_case.hpp"
#include "commands/console.hpp"
#include "commands/extract.hpp"
#include "commands/platform.hpp"
#include "commands/update.hpp"

namespace {

constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
    mirevolt::prepare_console();
    mirevolt::remove_unfinished_output_on_interrupt();
    mirevolt::keep_freed_memory_for_reuse();
    mirevolt::Console console;
    int status = 0;
    if (argc < 3) {
        mirevolt::print_usage(console);
        status = kExitUsage;
    } else if (mirevolt::equals_ignoring_ascii_case(argv[1], "x")) {
        mirevolt::extract_all(argv[2], console);
    } else if (mirevolt::equals_ignoring_ascii_case(argv[1], "u")) {
        mirevolt::update_pak(argv[2], console);
    } else {
        mirevolt::print_unknown_option(console);
        status = kExitUsage;
    }
    if (std::fflush(stdout) != 0 && status == 0) status = 1;
    if (status == 0 && console.errors > 0) status = 1;
    return status;
}
