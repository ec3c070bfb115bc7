// mirevolt: extracts and rebuilds ".pak" archives.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "commands/extract.hpp"
#include "commands/list.hpp"
#include "commands/test_entries.hpp"
#include "commands/update.hpp"
#include "platform/platform.hpp"
#include "run/console.hpp"
#include "web/view.hpp"

namespace {

constexpr int kExitUsage = 2;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

void run(const mirevolt::CommandLine& line, mirevolt::Console& console) {
    using mirevolt::Command;
    switch (line.command) {
        case Command::extract:
            mirevolt::extract_all(line.archive, line.operands, line.options, console);
            break;
        case Command::update:
            mirevolt::update_pak(line.archive, line.operands, line.options, console);
            break;
        case Command::list:
            mirevolt::list_entries(line.archive, line.operands, console);
            break;
        case Command::test:
            mirevolt::test_entries(line.archive, line.operands, console);
            break;
        case Command::view:
            mirevolt::view_archive(line.archive, line.options, console);
            break;
        default:
            break;
    }
}

// Runs what the command line asks for; the exit status of usage errors, else 0.
int run_command_line(const mirevolt::CommandLine& line, mirevolt::Console& console) {
    using Kind = mirevolt::CommandLine::Kind;
    switch (line.kind) {
        case Kind::usage:
            mirevolt::print_usage(console, mirevolt::usage_text());
            return kExitUsage;
        case Kind::help:
            mirevolt::print_usage(console, mirevolt::usage_text());
            return 0;
        case Kind::version:
            mirevolt::print_line(console, "mirevolt " MIREVOLT_VERSION);
            return 0;
        case Kind::unknown:
            mirevolt::print_unknown_option(console);
            mirevolt::print_reason(console, line.reason);
            return kExitUsage;
        case Kind::run:
            run(line, console);
            return 0;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    mirevolt::prepare_console();
    mirevolt::remove_unfinished_output_on_interrupt();
    mirevolt::keep_freed_memory_for_reuse();
    mirevolt::Console console;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const mirevolt::CommandLine line = mirevolt::parse_command_line(args, kWindows);
    int status = 0;
    // A failure that no command handled ends the run with one error line about the archive;
    // the unfinished output has been removed on the way out.
    try {
        status = run_command_line(line, console);
    } catch (const std::bad_alloc&) {
        mirevolt::print_error(console, mirevolt::ErrorKind::outOfMemory, line.archive);
    } catch (const std::exception& failure) {
        mirevolt::print_error(console, mirevolt::ErrorKind::unexpected, line.archive,
                              failure.what());
    } catch (...) {
        mirevolt::print_error(console, mirevolt::ErrorKind::unexpected, line.archive);
    }
    if (std::fflush(stdout) != 0 && status == 0) status = 1;
    if (status == 0 && console.errors > 0) status = 1;
    return status;
}
