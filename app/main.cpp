// mirevolt: extracts and rebuilds ".pak" archives.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ascii_case.hpp"
#include "commands/console.hpp"
#include "commands/extract.hpp"
#include "commands/list.hpp"
#include "commands/platform.hpp"
#include "commands/test_entries.hpp"
#include "commands/update.hpp"

namespace {

constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
    mirevolt::prepare_console();
    mirevolt::remove_unfinished_output_on_interrupt();
    mirevolt::keep_freed_memory_for_reuse();
    mirevolt::Console console;
    if (argc < 3) {
        mirevolt::print_usage(console);
        std::fflush(stdout);
        return kExitUsage;
    }
    const std::string_view word = argv[1];
    const std::string archive = argv[2];
    // Entry names after the archive select the entries that the command handles.
    const std::vector<std::string> names(argv + 3, argv + argc);
    int status = 0;
    if (mirevolt::equals_ignoring_ascii_case(word, "x")) {
        mirevolt::extract_all(archive, names, console);
    } else if (mirevolt::equals_ignoring_ascii_case(word, "u")) {
        mirevolt::update_pak(archive, names, console);
    } else if (mirevolt::equals_ignoring_ascii_case(word, "l")) {
        mirevolt::list_entries(archive, names, console);
    } else if (mirevolt::equals_ignoring_ascii_case(word, "t")) {
        mirevolt::test_entries(archive, names, console);
    } else {
        mirevolt::print_unknown_option(console);
        status = kExitUsage;
    }
    if (std::fflush(stdout) != 0 && status == 0) status = 1;
    if (status == 0 && console.errors > 0) status = 1;
    return status;
}
