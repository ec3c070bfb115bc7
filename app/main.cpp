// mirevolt: extracts and rebuilds ".pak" archives.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "commands/add.hpp"
#include "commands/apply.hpp"
#include "commands/delete.hpp"
#include "commands/diff.hpp"
#include "commands/extract.hpp"
#include "commands/list.hpp"
#include "commands/test_entries.hpp"
#include "commands/update.hpp"
#include "platform/folders.hpp"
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

// Runs the command; the exit status of a command that sets its own (diff), else 0.
int run(const mirevolt::CommandLine& line, mirevolt::Console& console) {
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
        case Command::add:
            mirevolt::add_entries(line.archive, line.operands, line.options, console);
            break;
        case Command::remove:
            mirevolt::delete_entries(line.archive, line.operands, line.options, console);
            break;
        case Command::diff:
            if (!line.options.exportTo.empty())
                return mirevolt::export_mod(
                    line.options.exportTo, line.archive, line.operands.front(),
                    std::span(line.operands).subspan(1), line.options, console);
            return mirevolt::diff_archives(line.archive, line.operands.front(),
                                           std::span(line.operands).subspan(1), console);
        case Command::apply:
            mirevolt::apply_mods(line.archive, line.operands, line.options, console);
            break;
        case Command::restore:
            mirevolt::restore_original(line.archive, line.operands, line.options, console);
            break;
        case Command::status:
            return mirevolt::archive_status(line.archive, console);
        case Command::view:
            mirevolt::view_archive(line.archive, line.options, console);
            break;
        default:
            break;
    }
    return 0;
}

// diff needs the new archive, apply a mod folder (but with --new-original), a a file, d an
// entry name; restore takes mods (but with --force, which puts the whole original back) and
// status nothing more.
bool has_operands_needed(const mirevolt::CommandLine& line) {
    using mirevolt::Command;
    if (line.command == Command::apply) return !line.operands.empty() || line.options.newOriginal;
    if (line.command == Command::diff || line.command == Command::add ||
        line.command == Command::remove)
        return !line.operands.empty();
    if (line.command == Command::restore) return !line.options.force || line.operands.empty();
    return line.command != Command::status || line.operands.empty();
}

// The path without its extension, or empty when its last component has none.
std::string without_extension(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t separator = path.find_last_of(kWindows ? "\\/" : "/");
    if (dot == std::string::npos || dot == 0 ||
        (separator != std::string::npos && dot <= separator + 1))
        return {};
    return path.substr(0, dot);
}

// The usage text, and why a dropped file or folder can't be taken.
mirevolt::CommandLine dropped_refused(std::string reason) {
    mirevolt::CommandLine line;
    line.reason = std::move(reason);
    return line;
}

// One argument, as when a file or folder is dropped on the program: an archive is extracted
// into the folder of its name beside it ("x -k --dir STEM": a file already there, the modder's
// edit, is kept), a folder with an archive of its name beside it is packed into that archive's
// new one ("u --dir D D.pak"). Anything else: the usage text and why.
mirevolt::CommandLine dropped_form(const std::string& arg) {
    mirevolt::CommandLine line;
    line.kind = mirevolt::CommandLine::Kind::run;
    const std::string path = mirevolt::native_path(arg);
    const mirevolt::PathKind kind = mirevolt::path_kind(path);
    if (kind == mirevolt::PathKind::missing)
        return dropped_refused(arg + ": there is no such file or folder");
    if (kind == mirevolt::PathKind::directory) {
        std::string folder = arg;
        while (folder.size() > 1 && (folder.back() == '/' || (kWindows && folder.back() == '\\')))
            folder.pop_back();
        line.command = mirevolt::Command::update;
        line.archive = folder + ".pak";
        line.options.dir = folder;
        if (mirevolt::path_kind(mirevolt::native_path(line.archive)) != mirevolt::PathKind::missing)
            return line;
        return dropped_refused(
            arg + ": a folder is packed into the archive of its name beside it, and there is no " +
            line.archive);
    }
    line.command = mirevolt::Command::extract;
    line.archive = arg;
    line.options.dir = without_extension(arg);
    // A new archive that a dropped folder made, "D.pak.new", goes into "D.new": "D.pak" is the
    // archive it was made from.
    if (line.options.dir.ends_with(".pak"))
        line.options.dir = without_extension(line.options.dir) + ".new";
    line.options.keepExisting = true;
    line.options.noteEachKept = false;
    if (line.options.dir.empty())
        return dropped_refused(arg +
                               ": an archive is extracted into the folder of its name without the "
                               "extension, and this name has none");
    mirevolt::SystemError error;
    if (mirevolt::open_input(path, &error)) return line;
    return dropped_refused(arg + ": " + mirevolt::system_error_text(error));
}

// After a dropped file or folder's run without an error, where its result went: the window
// may be the only place the player looks.
void say_where_a_drop_went(const mirevolt::CommandLine& line, mirevolt::Console& console) {
    if (line.kind != mirevolt::CommandLine::Kind::run) return;
    if (line.command == mirevolt::Command::extract)
        mirevolt::print_note(console, line.options.dir,
                             "the archive's files are in this folder; edit them, then drop "
                             "the folder on the program to pack them");
    else
        mirevolt::print_note(
            console, line.archive + ".new",
            "the new archive, with the changed files; " + line.archive + " is as it was");
}

// Several files or folders dropped at once: each is taken in turn, as if dropped alone. Only
// where every argument is a file or folder that is there, so a mistyped command still gets
// its usage text.
std::vector<mirevolt::CommandLine> dropped_forms(const std::vector<std::string>& args) {
    std::vector<mirevolt::CommandLine> lines;
    if (args.empty() || mirevolt::is_command_word(args[0])) return lines;
    for (const std::string& arg : args)
        if (mirevolt::path_kind(mirevolt::native_path(arg)) == mirevolt::PathKind::missing)
            return args.size() == 1 ? std::vector{dropped_form(arg)} : lines;
    for (const std::string& arg : args)
        lines.push_back(dropped_form(arg));
    return lines;
}

// Runs what the command line asks for; the exit status of usage errors, else 0.
int run_command_line(const mirevolt::CommandLine& line, mirevolt::Console& console) {
    using Kind = mirevolt::CommandLine::Kind;
    switch (line.kind) {
        case Kind::usage:
            mirevolt::print_usage(console, mirevolt::usage_text());
            if (!line.reason.empty()) mirevolt::print_reason(console, {}, line.reason);
            return kExitUsage;
        case Kind::help:
            mirevolt::print_usage(console, mirevolt::usage_text());
            return 0;
        case Kind::version:
            mirevolt::print_line(console, "mirevolt " MIREVOLT_VERSION);
            return 0;
        case Kind::unknown:
            mirevolt::print_unknown_option(console);
            mirevolt::print_reason(console, {}, line.reason);
            return kExitUsage;
        case Kind::run:
            if (!has_operands_needed(line)) {
                mirevolt::print_usage(console, mirevolt::usage_text());
                return kExitUsage;
            }
            return run(line, console);
    }
    return 0;
}

// A failure that no command handled ends the run with one error line about the archive; the
// unfinished output has been removed on the way out.
int run_guarded(const mirevolt::CommandLine& line, mirevolt::Console& console) {
    try {
        return run_command_line(line, console);
    } catch (const std::bad_alloc&) {
        mirevolt::print_error(console, mirevolt::ErrorKind::outOfMemory, line.archive);
    } catch (const std::exception& failure) {
        mirevolt::print_error(console, mirevolt::ErrorKind::unexpected, line.archive,
                              failure.what());
    } catch (...) {
        mirevolt::print_error(console, mirevolt::ErrorKind::unexpected, line.archive);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    mirevolt::prepare_console();
    mirevolt::remove_unfinished_output_on_interrupt();
    mirevolt::keep_freed_memory_for_reuse();
    mirevolt::Console console;
    const std::vector<std::string> args = mirevolt::command_line_arguments(argc, argv);
    const mirevolt::CommandLine parsed = mirevolt::parse_command_line(args, kWindows);
    std::vector<mirevolt::CommandLine> lines{parsed};
    const bool dropped = parsed.kind == mirevolt::CommandLine::Kind::usage ||
                         parsed.kind == mirevolt::CommandLine::Kind::unknown;
    if (dropped) {
        if (auto forms = dropped_forms(args); !forms.empty()) lines = std::move(forms);
    }
    int status = 0;
    for (const mirevolt::CommandLine& line : lines) {
        const int errorsBefore = console.errors;
        status = std::max(status, run_guarded(line, console));
        if (dropped && console.errors == errorsBefore) say_where_a_drop_went(line, console);
    }
    if (std::fflush(stdout) != 0 && status == 0) status = 1;
    if (status == 0 && console.errors > 0) status = 1;
    // A window opened for this run alone (a file dropped on the program) would close at once.
    if (mirevolt::console_is_own_window()) mirevolt::wait_for_enter(console);
    return status;
}
