/*
 * Runs the tool's diff command on small archives in a temporary folder and checks the printed
 * lines and the exit status. Two plans describe one archive before and after a change, and the
 * files built from them serve a table of argument lists. Status 0 goes with empty output, 1 with
 * reported differences, 2 with an error or wrong usage.
 */
#include <gtest/gtest.h>

#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

// The envelope is given the size of the unpacked text, not that of the gzip member.
Bytes recompressed(const std::string& text) {
    const Bytes payload = to_bytes(text);
    const Bytes member = pakwriter::gzip_member(payload, {.level = 1, .fileName = "x"});
    return pakwriter::envelope_around(static_cast<std::uint32_t>(payload.size()), member);
}

PakPlan old_plan() {
    PakPlan plan;
    plan.entries = {{.name = "\\same.txt", .stored = envelope_of(to_bytes("same text"))},
                    {.name = "\\packed.txt", .stored = envelope_of(to_bytes("packed anew"))},
                    {.name = "\\edited.txt", .stored = to_bytes("before")},
                    {.name = "\\gone.txt", .stored = to_bytes("gone")}};
    return plan;
}

// Shared entries stand in another order than in old_plan, so they have to be matched by name, not
// by position. The new gzip member of packed.txt and the trailer of same.txt must not count as
// changes.
PakPlan new_plan() {
    PakPlan plan;
    plan.entries = {
        {.name = "\\fresh.txt", .stored = to_bytes("fresh")},
        {.name = "\\edited.txt", .stored = to_bytes("after")},
        {.name = "\\packed.txt", .stored = recompressed("packed anew")},
        {.name = "\\same.txt", .stored = envelope_of(to_bytes("same text")), .trailer = true}};
    return plan;
}

struct DiffCase {
    const char* what;
    std::vector<std::string> args;
    std::string output;
    int exitCode;
};

TEST(Diff, LinesAndExitStatus) {
    TempDir dir;
    write_file(dir.path() / "old.pak", build_pak(old_plan()));
    write_file(dir.path() / "new.pak", build_pak(new_plan()));
    PakPlan damaged = old_plan();
    // Entry 1 is packed.txt. Twelve bytes hold the 8 before the gzip member and the first 4 of its
    // header, so nothing can be unpacked.
    damaged.entries[1].stored.resize(12);
    write_file(dir.path() / "damaged.pak", build_pak(damaged));
    // Differences are expected in the new archive's order, with the removed entry last.
    const std::vector<DiffCase> cases = {
        {"differ",
         {"old.pak", "new.pak"},
         "added \\fresh.txt\nchanged \\edited.txt\nremoved \\gone.txt\n",
         1},
        {"equal", {"old.pak", "old.pak"}, "", 0},
        {"re-compressed only", {"old.pak", "new.pak", "packed.txt", "same.txt"}, "", 0},
        {"one name", {"old.pak", "new.pak", "gone.txt"}, "removed \\gone.txt\n", 1},
        {"damaged entry",
         {"old.pak", "damaged.pak", "packed.txt"},
         "Error: damaged entry \\packed.txt\n",
         2},
        {"missing archive", {"old.pak", "nothing.pak"}, "Error: can't open file nothing.pak\n", 2},
        {"no entry matches",
         {"old.pak", "new.pak", "nowhere"},
         "Error: no entry matches nowhere\n",
         2},
    };
    for (const DiffCase& c : cases) {
        std::vector<std::string> args{"diff"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = run_tool(args, dir.path());
        EXPECT_EQ(result.output, c.output) << c.what;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
    }
    EXPECT_EQ(run_tool({"diff", "old.pak"}, dir.path()).exitCode, 2);  // usage
}

}  // namespace
}  // namespace mirevolt::test
