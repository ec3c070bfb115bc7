// Signals that end a run of the tool while its output file is open: the tool waits in a write
// of a progress line to a pipe that the test doesn't read yet, with the new archive open under
// its temporary name, until a signal arrives. Under Wine, SIGINT reaches the Windows build as
// Ctrl-C, whose handler runs on a thread of its own, and the other signals end the process;
// the file's deletion on close removes it either way, also after kill -9.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

// Entries whose files are missing: two lines each, far more than a pipe holds.
PakPlan many_entries() {
    PakPlan plan;
    for (int i = 0; i < 10000; ++i)
        plan.entries.push_back({.name = "\\f" + std::to_string(i) + ".txt", .stored = {'x'}});
    return plan;
}

bool has_unfinished_file(const fs::path& dir) {
    for (const auto& item : fs::directory_iterator(dir))
        if (item.path().extension() == ".part") return true;
    return false;
}

struct Interrupted : ::testing::Test {
    void SetUp() override {
        write_file(dir.path() / "a.pak", build_pak(many_entries()));
        write_file(dir.path() / "a.pak.new", to_bytes("previous"));
    }
    // Starts "u", and waits for its first line: the new archive is open from then on.
    RunningTool start_update(bool ignoreHangup = false) {
        RunningTool tool = start_tool({"u", "a.pak"}, dir.path(), ignoreHangup);
        EXPECT_EQ(read_line(tool), "000%: packing .\\f0.txt");
        EXPECT_TRUE(has_unfinished_file(dir.path()));
        return tool;
    }
    // Under Wine the files of a process that a signal ended are closed by the Wine server after
    // the process is gone. The next start of the tool goes through the same server, after it
    // has closed them.
    void settle() {
        if (testing_windows_build()) run_tool({}, dir.path());
    }
    void expect_previous_kept() {
        settle();
        EXPECT_FALSE(has_unfinished_file(dir.path()));
        EXPECT_EQ(read_file(dir.path() / "a.pak.new"), to_bytes("previous"));
    }
    TempDir dir;
};

TEST_F(Interrupted, SignalRemovesTheUnfinishedArchiveThenEndsTheRun) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        RunningTool tool = start_update();
        kill(tool.pid, signal);
        const int status = finish_tool(tool).exitCode;
        if (testing_windows_build()) {
            EXPECT_NE(status, 0);  // Ctrl-C ends the Windows build with status 3
        } else {
            EXPECT_EQ(status, 128 + signal);  // ended by the signal itself
        }
        expect_previous_kept();
    }
}

// A process killed outright can't remove anything itself: on Windows the file goes with the
// process all the same; elsewhere the unfinished file stays, named so that it can be deleted.
TEST_F(Interrupted, KilledOutright) {
    RunningTool tool = start_update();
    kill(tool.pid, SIGKILL);
    EXPECT_EQ(finish_tool(tool).exitCode, 128 + SIGKILL);
    if (testing_windows_build()) {
        expect_previous_kept();
    } else {
        EXPECT_TRUE(has_unfinished_file(dir.path()));
        EXPECT_EQ(read_file(dir.path() / "a.pak.new"), to_bytes("previous"));
    }
}

// "mirevolt u a.pak | head -1"
TEST_F(Interrupted, ClosedPipeOnStandardOutput) {
    if (testing_windows_build()) GTEST_SKIP() << "Wine ignores SIGPIPE: the writes just fail";
    RunningTool tool = start_update();
    close_output(tool);
    EXPECT_EQ(finish_tool(tool).exitCode, 128 + SIGPIPE);
    expect_previous_kept();
}

// "nohup mirevolt u a.pak": the hangup stays ignored and the run completes.
TEST_F(Interrupted, IgnoredHangupStaysIgnored) {
    if (testing_windows_build()) GTEST_SKIP() << "a Windows program has no SIGHUP of its own";
    // One file is there as extracted, so that the run has something to pack.
    write_file(dir.path() / "f0.txt", to_bytes("x"));
    RunningTool tool = start_update(true);
    kill(tool.pid, SIGHUP);
    const ToolResult result = finish_tool(tool);
    EXPECT_EQ(result.exitCode, 1);  // every other entry's file is missing
    EXPECT_TRUE(result.output.ends_with("Error: can't open file .\\f9999.txt\n"));
    EXPECT_FALSE(has_unfinished_file(dir.path()));
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), read_file(dir.path() / "a.pak"));
}

}  // namespace
}  // namespace mirevolt::test
