// mirevolt: extracts and rebuilds ".pak" archives.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "names/ascii_case.hpp"
#include "run/console.hpp"
#include "commands/extract.hpp"
#include "commands/list.hpp"
#include "platform/platform.hpp"
#include "commands/test_entries.hpp"
#include "commands/update.hpp"

namespace {

constexpr int kExitUsage = 2;

// Runs the command the arguments name; the exit status of usage errors, else 0.
int run_command(int argc, char** argv, mirevolt::Console& console) {
    if (argc < 3) {
        mirevolt::print_usage(console);
        return kExitUsage;
    }
    const std::string_view word = argv[1];
    const std::string archive = argv[2];
    // Entry names after the archive select the entries that the command handles.
    const std::vector<std::string> names(argv + 3, argv + argc);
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
        return kExitUsage;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    mirevolt::prepare_console();
    mirevolt::remove_unfinished_output_on_interrupt();
    mirevolt::keep_freed_memory_for_reuse();
    mirevolt::Console console;
    const char* archive = argc >= 3 ? argv[2] : "";
    int status = 0;
    // A failure that no command handled ends the run with one error line about the archive;
    // the unfinished output has been removed on the way out.
    try {
        status = run_command(argc, argv, console);
    } catch (const std::bad_alloc&) {
        mirevolt::print_error(console, mirevolt::ErrorKind::outOfMemory, archive);
    } catch (const std::exception& failure) {
        mirevolt::print_error(console, mirevolt::ErrorKind::unexpected, archive, failure.what());
    } catch (...) {
        mirevolt::print_error(console, mirevolt::ErrorKind::unexpected, archive);
    }
    if (std::fflush(stdout) != 0 && status == 0) status = 1;
    if (status == 0 && console.errors > 0) status = 1;
    return status;
}
