// The command line: a command word, switches anywhere after it (until "--"), the archive and
// the operands (entry names, files or folders, by command).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/options.hpp"

namespace mirevolt {

enum class Command { extract, update, list, test, add, remove, diff, apply, restore, status, view };

struct CommandLine {
    enum class Kind { run, usage, help, version, unknown };
    Kind kind = Kind::usage;
    Command command = Command::extract;
    std::string archive;
    std::vector<std::string> operands;
    Options options;
    // Why the command line was refused (Kind::unknown), for standard error.
    std::string reason;
};

// Reads argv[1..argc-1]. `windows` also takes "/?" for help.
CommandLine parse_command_line(const std::vector<std::string>& args, bool windows);

// Whether `word` is a command word (in any ASCII letter case).
bool is_command_word(std::string_view word);

// The usage text: the command lines, then one line per switch.
std::string usage_text();

}  // namespace mirevolt
