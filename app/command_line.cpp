/*
 * Turns the argument list into a CommandLine by way of two constant tables, one of command words
 * and one of switches. parse_command_line looks for help and version first, then finds the
 * command, hands each switch to read_switch and sorts what is left into the archive and its
 * operands. A switch row carries its own test and its own setter, so parsing, refusing and the
 * usage text all follow from the tables. Nothing is printed or opened here: the outcome is the
 * result's kind, with a reason when a switch or command is refused.
 */
#include "app/command_line.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include "archive/pak_directory.hpp"
#include "names/ascii_case.hpp"

namespace mirevolt {
namespace {

struct CommandWord {
    const char* word;
    Command command;
    const char* usage;  // nullptr: not listed on its own line
};

// One-letter words ignore ASCII case, as they always have; long words too.
constexpr std::array kCommands{
    CommandWord{"x", Command::extract, "extract all from pak file"},
    CommandWord{"u", Command::update, "update pak file"},
    CommandWord{"l", Command::list, "list entries of pak file"},
    CommandWord{"t", Command::test, "test entries of pak file"},
    CommandWord{"a", Command::add, "add files to pak file (a file ...)"},
    CommandWord{"d", Command::remove, "delete entries from pak file (d entry ...)"},
    CommandWord{"diff", Command::diff, "entries that differ: diff OLD.pak NEW.pak [entry ...]"},
    CommandWord{"apply", Command::apply,
                "put mods into pak file beside those applied, keep the original: apply GAME.pak "
                "MOD ..."},
    CommandWord{"restore", Command::restore,
                "take mods out (none named: all, the original back): restore GAME.pak [MOD ...]"},
    CommandWord{"status", Command::status, "the original, modded by apply, or changed since"},
    CommandWord{"view", Command::view, "show the pak file's entries in a page of the browser"},
};

// One bit for each command, so that a switch can hold the set of commands that take it in one
// unsigned. extract is 0 and diff is 6, so the mask of `png` is 1 + 64 = 65. The enum's order may
// change freely, but its values must stay below the bit width of unsigned.
constexpr unsigned bit(Command command) {
    return 1u << static_cast<unsigned>(command);
}

// One row of the switch table. `refuse` is called with a value that must be there, so a row may
// set it only together with `valueName`.
struct Switch {
    const char* longName;
    char shortName;         // 0: none
    const char* valueName;  // nullptr: takes no value
    unsigned commands;      // bit(Command) of each command that takes it
    const char* usage;
    void (*apply)(Options&, const std::string& value);
    // Why the value is refused, or nullptr: checked before `apply`.
    const char* (*refuse)(const std::string& value) = nullptr;
};

// A port number from 1 to 65535, in decimal digits only.
std::optional<std::uint16_t> parse_port(const std::string& text) {
    unsigned value = 0;
    // from_chars stops at the first character that is no digit, so `end` has to be checked as
    // well: "80x" reads as 80 but ends before the x and is refused. A number too big for unsigned
    // comes back as an error, and 70000 is caught by the range test.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > 65535 || text[0] == '+')
        return std::nullopt;
    // The range test above makes this narrowing lossless. Leading zeros pass: "080" gives 80.
    return static_cast<std::uint16_t>(value);
}

// A directory bias an archive may have: 0, 18519 or 18520, in decimal digits only.
std::optional<std::uint32_t> parse_bias(const std::string& text) {
    // Compares the spelling, not the number, so "018519" and "+0" are refused.
    for (const std::uint32_t bias : kBiasCandidates)
        if (text == std::to_string(bias)) return bias;
    return std::nullopt;
}

// Each setter assigns its field, so the later of two opposing switches wins: `--compress --store`
// leaves `compress` false.
constexpr std::array kSwitches{
    Switch{"png", 0, nullptr, bit(Command::extract) | bit(Command::diff),
           "x, diff --export: textures as PNG pictures",
           [](Options& o, const std::string&) { o.png = true; }},
    Switch{"dir", 'C', "DIR",
           bit(Command::extract) | bit(Command::update) | bit(Command::add) | bit(Command::view),
           "the tree's folder instead of the current one",
           [](Options& o, const std::string& v) { o.dir = v; }},
    Switch{"output", 'o', "FILE", bit(Command::update) | bit(Command::add) | bit(Command::remove),
           "u, a, d: the new archive's name",
           [](Options& o, const std::string& v) { o.output = v; }},
    Switch{"keep-existing", 'k', nullptr, bit(Command::extract),
           "x: never overwrite a file that is there",
           [](Options& o, const std::string&) { o.keepExisting = true; }},
    Switch{"present", 0, nullptr, bit(Command::update),
           "u: pack the files present, keep the other entries",
           [](Options& o, const std::string&) { o.present = true; }},
    Switch{"no-index", 0, nullptr, bit(Command::update),
           "u: compare every file, trusting no record of what x wrote",
           [](Options& o, const std::string&) { o.noIndex = true; }},
    Switch{
        "verbose", 'v', nullptr, bit(Command::update) | bit(Command::apply),
        "u, apply: name every entry packed from a changed file (apply: and notes for mod makers)",
        [](Options& o, const std::string&) { o.verbose = true; }},
    Switch{"add", 0, nullptr, bit(Command::apply),
           "apply: add the mods' files that belong to no entry as new entries",
           [](Options& o, const std::string&) { o.add = true; }},
    Switch{"export", 0, "DEST", bit(Command::diff),
           "diff: write what NEW changes as a mod: a folder, or a .zip file",
           [](Options& o, const std::string& v) { o.exportTo = v; }},
    Switch{"only", 0, nullptr, bit(Command::apply),
           "apply: the mods named alone, taking out those applied before",
           [](Options& o, const std::string&) { o.only = true; }},
    Switch{"new-original", 0, nullptr, bit(Command::apply),
           "apply: GAME.pak as it is now (a game update) becomes the original",
           [](Options& o, const std::string&) { o.newOriginal = true; }},
    Switch{"force", 0, nullptr, bit(Command::restore),
           "restore: also over an archive apply didn't write, which is kept beside it",
           [](Options& o, const std::string&) { o.force = true; }},
    Switch{"compress", 0, nullptr, bit(Command::add), "a: compress every added entry",
           [](Options& o, const std::string&) { o.compress = true; }},
    Switch{"store", 0, nullptr, bit(Command::add), "a: store every added entry uncompressed",
           [](Options& o, const std::string&) { o.compress = false; }},
    Switch{"marker", 0, nullptr, bit(Command::add),
           "a: follow every added entry with the trailer marker",
           [](Options& o, const std::string&) { o.marker = true; }},
    Switch{"no-marker", 0, nullptr, bit(Command::add), "a: no trailer marker after added entries",
           [](Options& o, const std::string&) { o.marker = false; }},
    Switch{"bias", 0, "N", bit(Command::add), "a: the directory bias of an archive a makes",
           [](Options& o, const std::string& v) { o.bias = parse_bias(v); },
           [](const std::string& v) { return parse_bias(v) ? nullptr : "0, 18519 or 18520"; }},
    Switch{"port", 0, "N", bit(Command::view), "view: the port on 127.0.0.1 (else a free one)",
           [](Options& o, const std::string& v) { o.port = parse_port(v); },
           [](const std::string& v) { return parse_port(v) ? nullptr : "a port from 1 to 65535"; }},
    Switch{"no-browser", 0, nullptr, bit(Command::view), "view: print the address only",
           [](Options& o, const std::string&) { o.noBrowser = true; }},
};

// The whole word must match: "DIFF" finds diff, "dif" finds nothing.
std::optional<Command> find_command(std::string_view word) {
    for (const CommandWord& candidate : kCommands) {
        if (equals_ignoring_ascii_case(word, candidate.word)) return candidate.command;
    }
    return std::nullopt;
}

// Unlike command words, switch names are matched in their exact case and never by an abbreviation.
// The pointer stays valid for the whole run, as it points into the constant table.
const Switch* find_long(std::string_view name) {
    for (const Switch& candidate : kSwitches) {
        if (name == candidate.longName) return &candidate;
    }
    return nullptr;
}

// Case matters here too: `-C` is `dir`, `-c` is unknown. Rows with shortName 0 are passed over, so
// that 0 can't match as a letter.
const Switch* find_short(char name) {
    for (const Switch& candidate : kSwitches) {
        if (candidate.shortName != 0 && candidate.shortName == name) return &candidate;
    }
    return nullptr;
}

// Starts from a fresh CommandLine, so the command and the options read before the error don't
// reach the caller.
CommandLine refused(std::string reason) {
    CommandLine line;
    line.kind = CommandLine::Kind::unknown;
    line.reason = std::move(reason);
    return line;
}

// Reads the switch at args[i] (advancing i past its value); an error text, or empty.
std::string read_switch(const std::vector<std::string>& args, std::size_t& i, Command command,
                        Options& options) {
    const std::string& arg = args[i];
    const Switch* found = nullptr;
    std::optional<std::string> value;
    if (arg.starts_with("--")) {
        const std::string_view body = std::string_view(arg).substr(2);
        // Only the first '=' splits, so `--dir=a=b` gives the value "a=b". Without one, `equals`
        // is npos and the substr below takes the whole body as the name.
        const std::size_t equals = body.find('=');
        found = find_long(body.substr(0, equals));
        if (found != nullptr && equals != std::string_view::npos) {
            // An empty value still counts as given: `--dir=` sets an empty string and doesn't take
            // the next argument.
            value = std::string(body.substr(equals + 1));
        }
    } else if (arg.size() == 2) {
        // A short switch stands alone: `-kv` and `-Cfolder` are longer than two characters, match
        // nothing and end as unknown.
        found = find_short(arg[1]);
    }
    if (found == nullptr) return "unknown switch " + arg;
    // `-k` with u is refused here: its mask is 1 (extract), the bit of update is 2, and they share
    // none.
    if ((found->commands & bit(command)) == 0) {
        return "the command doesn't take the switch " + arg;
    }
    if (found->valueName != nullptr && !value) {
        if (i + 1 >= args.size()) return "the switch " + arg + " needs a value";
        // The next argument is the value whatever it looks like, even one with a leading dash.
        // Moving the caller's `i` keeps it from being read again as a switch or an operand.
        value = args[++i];
    } else if (found->valueName == nullptr && value) {
        return "the switch --" + std::string(found->longName) + " takes no value";
    }
    if (found->refuse != nullptr) {
        // The value is present here, since both rows with a `refuse` take a value and the checks
        // above have made sure of one.
        if (const char* why = found->refuse(*value))
            return "the switch --" + std::string(found->longName) + " takes " + why;
    }
    // Reached only after every check, so a refused switch changes no option. A setter without a
    // value gets an empty string, which it ignores.
    found->apply(options, value.value_or(std::string()));
    return {};
}

bool is_switch(const std::string& arg) {
    // A lone "-" is too short to be a switch and counts as a plain argument.
    return arg.size() >= 2 && arg[0] == '-';
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args, bool windows) {
    CommandLine line;
    // A pass of its own before the command is looked up, so that help and version are answered
    // even beside an unknown command or a bad switch. It stops at "--", behind which "--help" is
    // an ordinary name.
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h" || (windows && arg == "/?")) {
            line.kind = CommandLine::Kind::help;
            return line;
        }
        if (arg == "--version") {
            line.kind = CommandLine::Kind::version;
            return line;
        }
    }
    // Also keeps args[0] below from being read in an empty list.
    if (args.size() < 2) return line;  // usage
    const std::optional<Command> command = find_command(args[0]);
    if (!command) return refused("unknown command " + args[0]);
    line.command = *command;
    std::vector<std::string> plain;
    bool switchesEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Only the first "--" is dropped; a second one is a plain argument. In `d a.pak -- -old`
        // the operand is "-old".
        if (!switchesEnded && args[i] == "--") {
            switchesEnded = true;
        } else if (!switchesEnded && is_switch(args[i])) {
            std::string error = read_switch(args, i, *command, line.options);
            if (!error.empty()) return refused(std::move(error));
        } else {
            plain.push_back(args[i]);
        }
    }
    if (plain.empty()) return line;  // usage: no archive
    line.kind = CommandLine::Kind::run;
    // The first plain argument is the archive, wherever the switches stand: `x -k a.pak b` gives
    // the archive "a.pak" and the operand "b". Whether the command has the operands it needs is
    // left to the caller.
    line.archive = plain.front();
    line.operands.assign(plain.begin() + 1, plain.end());
    return line;
}

// main uses this to tell a mistyped command from dropped files: a first argument that is a command
// word is never taken as a path.
bool is_command_word(std::string_view word) {
    return find_command(word).has_value();
}

std::string usage_text() {
    std::string text = "Usage: mirevolt.exe <command> filename.pak [entry ...]\nCommands:\n";
    for (const CommandWord& command : kCommands) {
        if (command.usage == nullptr) continue;
        text += std::string("\t") + command.word + "\t- " + command.usage + "\n";
    }
    // A row with all its parts reads `--dir, -C DIR`, then its usage.
    for (const Switch& option : kSwitches) {
        text += std::string("\t--") + option.longName;
        if (option.shortName != 0) text += std::string(", -") + option.shortName;
        if (option.valueName != nullptr) text += std::string(" ") + option.valueName;
        text += std::string("\t- ") + option.usage + "\n";
    }
    return text;
}

}  // namespace mirevolt
