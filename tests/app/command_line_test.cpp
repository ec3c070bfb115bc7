/*
 * Checks how a list of words becomes a parsed command line: its kind, command, archive, operands
 * and options. The tests call the parser directly, so no archive or file has to exist. Where
 * fields matter, the kind is asserted first, since they are worth reading only for a line that is
 * to be run. The parser's second argument changes how "/?" is read, and nearly all the calls pass
 * false.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

namespace mirevolt {
namespace {

using Kind = CommandLine::Kind;

// The same line in three orders must parse alike. The second also spells the command as a capital
// X, so case is covered too.
TEST(CommandLine, SwitchesStandAnywhereAfterTheCommandWord) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"x", "--png", "a.pak", "b"},
          std::vector<std::string>{"X", "a.pak", "--png", "b"},
          std::vector<std::string>{"x", "a.pak", "b", "--png"}}) {
        const CommandLine line = parse_command_line(args, false);
        ASSERT_EQ(line.kind, Kind::run);
        EXPECT_EQ(line.command, Command::extract);
        EXPECT_EQ(line.archive, "a.pak");
        // "b" stays an operand even right after --png, because that switch takes no value.
        EXPECT_EQ(line.operands, std::vector<std::string>{"b"});
        EXPECT_TRUE(line.options.png);
    }
}

// Covers the short switch, the long one, and the long one joined by "=". The space in "my dir"
// must survive, as the value arrives as one argument.
TEST(CommandLine, ValuesFollowOrJoinTheirSwitch) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"u", "-C", "my dir", "a.pak"},
          std::vector<std::string>{"u", "--dir", "my dir", "a.pak"},
          std::vector<std::string>{"u", "a.pak", "--dir=my dir"}}) {
        const CommandLine line = parse_command_line(args, false);
        ASSERT_EQ(line.kind, Kind::run);
        EXPECT_EQ(line.options.dir, "my dir");
        EXPECT_EQ(line.archive, "a.pak");
        EXPECT_TRUE(line.operands.empty());
    }
}

TEST(CommandLine, DoubleDashEndsTheSwitches) {
    // After "--" words are taken by position alone: "--png" becomes the archive and "-k" its first
    // operand, so files with such names stay reachable.
    const CommandLine line = parse_command_line({"x", "--", "--png", "-k"}, false);
    ASSERT_EQ(line.kind, Kind::run);
    EXPECT_EQ(line.archive, "--png");
    EXPECT_EQ(line.operands, std::vector<std::string>{"-k"});
    EXPECT_FALSE(line.options.png);
}

TEST(CommandLine, AddSwitchesOverrideTheConventions) {
    const CommandLine plain = parse_command_line({"a", "a.pak", "f"}, false);
    // Unset means that neither switch was given, which differs from false. A default of false here
    // would be the same as --store.
    EXPECT_FALSE(plain.options.compress.has_value());
    EXPECT_FALSE(plain.options.marker.has_value());
    const CommandLine line =
        parse_command_line({"a", "--store", "--marker", "-C", "t", "a.pak", "f", "g"}, false);
    ASSERT_EQ(line.kind, Kind::run);
    EXPECT_EQ(line.command, Command::add);
    EXPECT_EQ(line.options.compress, false);
    EXPECT_EQ(line.options.marker, true);
    EXPECT_EQ(line.options.dir, "t");
    EXPECT_EQ(line.operands, (std::vector<std::string>{"f", "g"}));
    // The opposite pair: --no-marker must give a set false, not an unset value.
    const CommandLine last =
        parse_command_line({"a", "--compress", "--no-marker", "a.pak", "f"}, false);
    EXPECT_EQ(last.options.compress, true);
    EXPECT_EQ(last.options.marker, false);
}

TEST(CommandLine, RefusedCommandLines) {
    struct Case {
        std::vector<std::string> args;
        Kind kind;
    };
    // The rows come in near pairs that mark a limit. Ports 0 and 65536 lie just outside 1 to
    // 65535, while "80x" and "+80" fail although they contain a number. "--help" asks for help
    // after an archive, but after "--" it is the archive's name and the line runs.
    const Case cases[] = {
        {{}, Kind::usage},
        {{"x"}, Kind::usage},
        {{"x", "--png"}, Kind::usage},
        {{"xx", "a.pak"}, Kind::unknown},
        {{"x", "a.pak", "--nope"}, Kind::unknown},
        {{"x", "a.pak", "-"}, Kind::run},          // a lone dash is a name
        {{"u", "a.pak", "--png"}, Kind::unknown},  // not a switch of u
        {{"u", "a.pak", "--dir"}, Kind::unknown},  // value missing
        {{"x", "a.pak", "--png=1"}, Kind::unknown},
        {{"x", "a.pak", "--help"}, Kind::help},
        {{"-h"}, Kind::help},
        {{"--version"}, Kind::version},
        {{"x", "--", "--help"}, Kind::run},
        {{"d", "a.pak", "x", "--dir", "t"}, Kind::unknown},  // d reads no tree
        {{"d", "a.pak", "x", "-o", "b.pak"}, Kind::run},
        {{"view", "a.pak", "--port", "0"}, Kind::unknown},
        {{"view", "a.pak", "--port", "65536"}, Kind::unknown},
        {{"view", "a.pak", "--port=80x"}, Kind::unknown},
        {{"view", "a.pak", "--port", "+80"}, Kind::unknown},
        {{"x", "a.pak", "--no-browser"}, Kind::unknown},  // not a switch of x
    };
    for (const Case& c : cases) {
        // The last argument names the failing row; the empty row has none, and back() on an empty
        // vector is undefined.
        EXPECT_EQ(parse_command_line(c.args, false).kind, c.kind)
            << (c.args.empty() ? "" : c.args.back());
    }
    // Only with the second argument true does "/?" ask for help; with false it is a lone word and
    // gives the usage.
    EXPECT_EQ(parse_command_line({"/?"}, true).kind, Kind::help);
    EXPECT_EQ(parse_command_line({"/?"}, false).kind, Kind::usage);
}

TEST(CommandLine, UsageKeepsItsSixLinesFirst) {
    // Compares only the start, so text may be added below these lines but not between them.
    EXPECT_TRUE(
        usage_text().starts_with("Usage: mirevolt.exe <command> filename.pak [entry ...]\n"
                                 "Commands:\n"
                                 "\tx\t- extract all from pak file\n"
                                 "\tu\t- update pak file\n"
                                 "\tl\t- list entries of pak file\n"
                                 "\tt\t- test entries of pak file\n"));
}

TEST(CommandLine, ViewTakesItsPortAndTheTreesFolder) {
    // Mixes a joined value, a switch without one and the short -C, which fills the same `dir` as
    // --dir.
    const CommandLine line =
        parse_command_line({"view", "a.pak", "--port=8080", "--no-browser", "-C", "mods"}, false);
    ASSERT_EQ(line.kind, Kind::run);
    EXPECT_EQ(line.command, Command::view);
    EXPECT_EQ(line.options.port, std::uint16_t{8080});
    EXPECT_TRUE(line.options.noBrowser);
    EXPECT_EQ(line.options.dir, "mods");
}

}  // namespace
}  // namespace mirevolt
