#include "run/console.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace mirevolt {
namespace {

std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;)
        text.push_back(static_cast<char>(c));
    return text;
}

// Standard output keeps exactly the tool's lines; the reasons and notes go to standard error.
TEST(Console, ReasonsAndNotesGoToStandardErrorOnly) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Console console{out, err};
    print_progress(console, Verb::packing, 0, 2, ".\\a.tga");
    print_error(console, ErrorKind::unsupportedFile, ".\\a.tga",
                "TGA with 16 bits per pixel; 24 or 32 are packed");
    print_progress(console, Verb::packing, 1, 2, ".\\b.bin");
    print_error(console, ErrorKind::outOfMemory, "\\b.bin", "");
    print_note(console, ".\\b.bin", "the texture changes");
    EXPECT_EQ(contents(out),
              "050%: packing .\\a.tga\n"
              "Error: unsupported file .\\a.tga\n"
              "100%: packing .\\b.bin\n"
              "Error: out of memory \\b.bin\n");
    EXPECT_EQ(contents(err),
              "  reason: .\\a.tga: TGA with 16 bits per pixel; 24 or 32 are packed\n"
              "  note: .\\b.bin: the texture changes\n");
    EXPECT_EQ(console.errors, 2);
    std::fclose(out);
    std::fclose(err);
}

// Both streams into one log, as "2>&1" makes it: each reason lands right after its line,
// though standard output is buffered and standard error is not.
TEST(Console, CombinedLogKeepsTheOrder) {
    std::FILE* log = std::tmpfile();
    std::FILE* out = fdopen(dup(fileno(log)), "w+");
    std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
    Console console{out, log};
    print_progress(console, Verb::unpacking, 0, 1, ".\\a.txt");
    print_error(console, ErrorKind::cantWrite, "\\a.txt", ".\\a.txt", "No space left on device");
    std::fflush(out);
    EXPECT_EQ(contents(log),
              "100%: unpacking .\\a.txt\n"
              "Error: can't write file \\a.txt\n"
              "  reason: .\\a.txt: No space left on device\n");
    std::fclose(out);
    std::fclose(log);
}

// A name can't forge a line or steer the terminal: control bytes are printed as \xNN.
TEST(Console, ControlBytesOfNamesArePrintedEscaped) {
    struct Case {
        std::string name;
        const char* printed;
    };
    const Case cases[] = {
        {"plain \\a.txt", "plain \\a.txt"},
        {"a\nb", "a\\x0Ab"},
        {"\r100%: unpacking x", "\\x0D100%: unpacking x"},
        {"\x1b[2J\x7f\x01\x1f", "\\x1B[2J\\x7F\\x01\\x1F"},
        {"caf\xc3\xa9 \x80\xff ~", "caf\xc3\xa9 \x80\xff ~"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printable_name(c.name), c.printed) << c.printed;
}

// A path in a suggested command pastes into the system's shell as one argument.
TEST(Console, SuggestedPathsAreQuotedForTheShell) {
    struct Case {
        const char* path;
        const char* windows;
        const char* posix;
    };
    const Case cases[] = {
        {"game.pak", "game.pak", "game.pak"},
        {"C:\\Games\\game.pak", "C:\\Games\\game.pak", "'C:\\Games\\game.pak'"},
        {"C:\\Games\\My Game\\game.pak", "\"C:\\Games\\My Game\\game.pak\"",
         "'C:\\Games\\My Game\\game.pak'"},
        {"Gry \u0141\u00f3d\u017a/game.pak", "\"Gry \u0141\u00f3d\u017a/game.pak\"",
         "'Gry \u0141\u00f3d\u017a/game.pak'"},
        {"/games/it's/game.pak", "\"/games/it's/game.pak\"", "'/games/it'\\''s/game.pak'"},
        {"a&b(1).pak", "\"a&b(1).pak\"", "'a&b(1).pak'"},
        {"$HOME/game.pak", "\"$HOME/game.pak\"", "'$HOME/game.pak'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_quoted(c.path, PathRules::windows), c.windows) << c.path;
        EXPECT_EQ(shell_quoted(c.path, PathRules::posix), c.posix) << c.path;
    }
}

}  // namespace
}  // namespace mirevolt
