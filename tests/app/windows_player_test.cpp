// What a Windows player meets: folders named outside the ANSI code page, a path past 260
// characters, the game holding its archive open. Run on every build; under Wine
// (scripts/test-windows.sh) they run the Windows build, where each of them once went wrong.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "run/console.hpp"
#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

using pakwriter::build_pak;
using pakwriter::plain_plan;
using pakwriter::to_bytes;

Bytes game_archive() {
    return build_pak(plain_plan({{"\\data\\a.txt", "alpha"}, {"\\b.txt", "beta"}}));
}

Bytes modded_archive() {
    return build_pak(plain_plan({{"\\data\\a.txt", "mod's alpha"}, {"\\b.txt", "beta"}}));
}

// The game's archive in GAME_FOLDER and a mod in MOD_FOLDER, both below a fresh folder; every
// command that takes a path is given them as typed, and reads and writes there, nowhere else.
void every_command_takes(const std::string& gameFolder, const std::string& modFolder) {
    SCOPED_TRACE(gameFolder + " and " + modFolder);
    TempDir dir;
    const std::string game = gameFolder + "/game.pak";
    write_file(dir.path() / gameFolder / "game.pak", game_archive());
    write_file(dir.path() / modFolder / "data" / "a.txt", to_bytes("mod's alpha"));
    const auto run = [&](const std::vector<std::string>& args, int status = 0) {
        const ToolResult result = run_tool(args, dir.path());
        EXPECT_EQ(result.exitCode, status) << args[0] << ": " << result.output << result.errors;
        return result;
    };

    EXPECT_EQ(run({"l", game}).output.find("data\\a.txt") != std::string::npos, true);
    EXPECT_EQ(run({"t", game}).exitCode, 0);
    const std::string tree = modFolder + "/out";
    EXPECT_EQ(run({"x", "--dir", tree, game}).output,
              "050%: unpacking .\\data\\a.txt\n100%: unpacking .\\b.txt\n");
    EXPECT_EQ(read_file(dir.path() / tree / "data" / "a.txt"), to_bytes("alpha"));
    write_file(dir.path() / tree / "b.txt", to_bytes("new beta"));
    EXPECT_EQ(run({"u", "--dir", tree, game}).output,
              "050%: packing .\\data\\a.txt\n100%: packing .\\b.txt\n");
    EXPECT_EQ(read_file(dir.path() / (game + ".new")),
              build_pak(plain_plan({{"\\data\\a.txt", "alpha"}, {"\\b.txt", "new beta"}})));
    EXPECT_EQ(run({"diff", game, game + ".new"}, 1).output, "changed \\b.txt\n");

    const ToolResult applied = run({"apply", game, modFolder});
    EXPECT_EQ(applied.output, "050%: packing .\\data\\a.txt\n");
    // The command it suggests pastes into the system's shell.
    const PathRules shell = testing_windows_build() ? PathRules::windows : PathRules::posix;
    EXPECT_NE(applied.errors.find("to put it back: mirevolt restore " + shell_quoted(game, shell)),
              std::string::npos)
        << applied.errors;
    EXPECT_EQ(read_file(dir.path() / game), modded_archive());
    EXPECT_EQ(run({"status", game}).output.substr(0, game.size()), game);
    EXPECT_EQ(run({"restore", game}).output, "");
    EXPECT_EQ(read_file(dir.path() / game), game_archive());

    // A missing file is named as typed.
    const ToolResult missing = run_tool({"l", modFolder + "/missing.pak"}, dir.path());
    EXPECT_EQ(missing.output, "Error: can't open file " + modFolder + "/missing.pak\n");

    // Dropped on the program, the archive goes into the folder of its name beside it.
    EXPECT_EQ(run({game}).exitCode, 0);
    EXPECT_EQ(read_file(dir.path() / gameFolder / "game" / "b.txt"), to_bytes("beta"));
}

TEST(WindowsPlayer, PathsOutsideTheAnsiCodePageAreUsedAsTyped) {
    every_command_takes("Gry \u0141\u00f3d\u017a", "\u0141\u00f3d\u017a mody");
    every_command_takes("\u0418\u0433\u0440\u044b", "\u041c\u043e\u0434\u044b");
}

// apply, status and restore where the archive's path is 300 characters long.
TEST(WindowsPlayer, ApplyAndRestorePastTheOldPathLimit) {
    TempDir dir;
    const std::size_t room = 300 - dir.path().string().size() - std::string("//game.pak").size();
    std::string folder(120, 'a');
    folder += '/';
    folder.append(120, 'b');
    folder += '/';
    folder.append(room - folder.size(), 'c');
    const std::string game = folder + "/game.pak";
    ASSERT_EQ((dir.path() / game).string().size(), 300u);
    write_file(dir.path() / game, game_archive());
    write_file(dir.path() / "mod" / "data" / "a.txt", to_bytes("mod's alpha"));

    const ToolResult applied = run_tool({"apply", game, "mod"}, dir.path());
    EXPECT_EQ(applied.exitCode, 0) << applied.output << applied.errors;
    EXPECT_EQ(read_file(dir.path() / game), modded_archive());
    const ToolResult restored = run_tool({"restore", game}, dir.path());
    EXPECT_EQ(restored.exitCode, 0) << restored.output << restored.errors;
    EXPECT_EQ(read_file(dir.path() / game), game_archive());
    const ToolResult status = run_tool({"status", game}, dir.path());
    EXPECT_EQ(status.output, game + ": no mod applied\n") << status.errors;
    EXPECT_EQ(status.exitCode, 0);
    for (const char* left : {".orig", ".orig.sha256"})
        EXPECT_FALSE(fs::exists(dir.path() / (game + left))) << left;
}

constexpr const char* kInUse =
    "another program, such as the game, may have it open; close it and try again";

// The game holds its archive open: apply and restore change nothing and say why.
TEST(WindowsPlayer, AnArchiveTheGameHoldsOpenIsSaidSo) {
    if (!can_hold_files_open()) GTEST_SKIP() << "only Windows refuses to replace an open file";
    TempDir dir;
    write_file(dir.path() / "game.pak", game_archive());
    write_file(dir.path() / "mod" / "data" / "a.txt", to_bytes("mod's alpha"));
    {
        const HeldFile game("game.pak", dir.path());
        ASSERT_TRUE(game.held());
        const ToolResult applied = run_tool({"apply", "game.pak", "mod"}, dir.path());
        EXPECT_EQ(applied.output,
                  "050%: packing .\\data\\a.txt\nError: can't write file game.pak\n");
        EXPECT_NE(applied.errors.find(kInUse), std::string::npos) << applied.errors;
        EXPECT_EQ(applied.exitCode, 1);
        EXPECT_EQ(read_file(dir.path() / "game.pak"), game_archive());
    }
    ASSERT_EQ(run_tool({"apply", "game.pak", "mod"}, dir.path()).exitCode, 0);
    {
        const HeldFile game("game.pak", dir.path());
        ASSERT_TRUE(game.held());
        const ToolResult restored = run_tool({"restore", "game.pak"}, dir.path());
        EXPECT_EQ(restored.output, "Error: can't write file game.pak\n");
        EXPECT_NE(restored.errors.find(kInUse), std::string::npos) << restored.errors;
        EXPECT_EQ(read_file(dir.path() / "game.pak"), modded_archive());
    }
    EXPECT_EQ(run_tool({"restore", "game.pak"}, dir.path()).exitCode, 0);
    EXPECT_EQ(read_file(dir.path() / "game.pak"), game_archive());
}

// x over a file of the tree that another program holds open: that file's error says why, the
// others are written.
TEST(WindowsPlayer, AFileHeldOpenInTheTreeIsSaidSo) {
    if (!can_hold_files_open()) GTEST_SKIP() << "only Windows refuses to replace an open file";
    TempDir dir;
    write_file(dir.path() / "game.pak", game_archive());
    write_file(dir.path() / "data" / "a.txt", to_bytes("edited"));
    const HeldFile file("data/a.txt", dir.path());
    ASSERT_TRUE(file.held());
    const ToolResult extracted = run_tool({"x", "game.pak"}, dir.path());
    EXPECT_EQ(extracted.output,
              "050%: unpacking .\\data\\a.txt\nError: can't write file \\data\\a.txt\n"
              "100%: unpacking .\\b.txt\n");
    EXPECT_NE(extracted.errors.find(kInUse), std::string::npos) << extracted.errors;
    EXPECT_EQ(read_file(dir.path() / "data" / "a.txt"), to_bytes("edited"));
    EXPECT_EQ(read_file(dir.path() / "b.txt"), to_bytes("beta"));
}

// Another apply holds the lock (LockFileEx): apply and restore wait, then refuse.
TEST(WindowsPlayer, ALockHeldByAnotherProcessIsWaitedForThenRefused) {
    if (!can_hold_files_open()) GTEST_SKIP() << "the POSIX lock is tested with flock";
    TempDir dir;
    write_file(dir.path() / "game.pak", game_archive());
    write_file(dir.path() / "mod" / "data" / "a.txt", to_bytes("mod's alpha"));
    const HeldFile lock("game.pak.lock", dir.path(), true);
    ASSERT_TRUE(lock.held());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apply", "game.pak", "mod"}, {"restore", "game.pak"}}) {
        const ToolResult result = run_tool(args, dir.path());
        EXPECT_EQ(result.output, "Error: archive in use game.pak\n") << args[0];
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(read_file(dir.path() / "game.pak"), game_archive());
    }
}

// apply killed at random moments (under Wine the process is terminated as TerminateProcess
// ends it, with no chance to clean up): the archive is whole, the original or the new one, the
// original is kept wherever the archive changed, and the next apply and restore work.
TEST(WindowsPlayer, ApplyKilledAtRandomMomentsLosesNothing) {
    TempDir dir;
    write_file(dir.path() / "mod" / "data" / "a.txt", to_bytes("mod's alpha"));
    std::mt19937 random(39);
    // A start of the Windows build under Wine takes far longer than a native one.
    const int longest = testing_windows_build() ? 3000 : 60;
    std::uniform_int_distribution<int> delay(0, longest);  // milliseconds
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        write_file(dir.path() / "game.pak", game_archive());
        RunningTool apply = start_tool({"apply", "game.pak", "mod"}, dir.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        kill(apply.pid, SIGKILL);
        finish_tool(apply);
        const Bytes game = read_file(dir.path() / "game.pak");
        EXPECT_TRUE(game == game_archive() || game == modded_archive());
        if (game != game_archive()) {
            EXPECT_EQ(read_file(dir.path() / "game.pak.orig"), game_archive());
        }
        const ToolResult again = run_tool({"apply", "game.pak", "mod"}, dir.path());
        EXPECT_EQ(again.exitCode, 0) << again.output << again.errors;
        EXPECT_EQ(read_file(dir.path() / "game.pak"), modded_archive());
        EXPECT_EQ(run_tool({"restore", "game.pak"}, dir.path()).exitCode, 0);
        EXPECT_EQ(read_file(dir.path() / "game.pak"), game_archive());
    }
}

}  // namespace
}  // namespace mirevolt::test
