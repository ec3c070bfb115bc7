#include "web/action_log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>

namespace mirevolt {
namespace {

using namespace std::chrono_literals;

// A poll on a thread of its own, as the server's threads hold them.
std::future<bool> poll_async(ActionLog& log, std::size_t from) {
    return std::async(std::launch::async, [&log, from] {
        std::unique_lock lock(log.mutex);
        return wait_for_news(log, lock, from);
    });
}

void wait_until(ActionLog& log, const std::function<bool()>& condition) {
    for (;;) {
        {
            std::lock_guard lock(log.mutex);
            if (condition()) return;
        }
        std::this_thread::sleep_for(1ms);
    }
}

void add_text(ActionLog& log, std::string_view text) {
    add_line(log, {ConsoleStream::out, LineKind::other, 0, text});
}

void begin(ActionLog& log, PollLimits limits) {
    std::lock_guard lock(log.mutex);
    log.limits = limits;
    begin_run(log, "test");
}

// A held poll is answered by the end of the run, a line past the one it has, or the server
// stopping: never by a timer alone (the bound here is an hour).
TEST(ActionLog, AHeldPollIsAnsweredByNews) {
    const std::function<void(ActionLog&)> news[] = {
        [](ActionLog& log) { end_run(log, {}); },
        [](ActionLog& log) { add_text(log, "100%: testing .\\a.txt\n"); },
        [](ActionLog& log) { close_log(log); },
    };
    for (const auto& happen : news) {
        ActionLog log;
        begin(log, {.gather = 0ms, .bound = 1h});
        auto answer = poll_async(log, 0);
        wait_until(log, [&] { return log.waitingForLines == 1; });
        happen(log);
        const bool answered = answer.wait_for(60s) == std::future_status::ready;
        close_log(log);  // lets a poll that missed its news go
        EXPECT_TRUE(answered);
        EXPECT_TRUE(answer.get());
    }
}

// With nothing new a poll is answered at its bound; lines already there past `from` are
// gathered a moment, then sent.
TEST(ActionLog, AQuietPollIsAnsweredAtItsBound) {
    ActionLog log;
    begin(log, {.gather = 10ms, .bound = 100ms});
    add_text(log, "050%: testing .\\a.txt\n");
    for (const std::size_t from : {1, 0}) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(poll_async(log, from).get());
        EXPECT_GE(std::chrono::steady_clock::now() - asked, from == 1 ? 100ms : 10ms);
    }
}

// Several tabs can't hold all of the server's threads: past the limit a poll is answered at
// once, and says it wasn't held. Once the run has ended no poll waits.
TEST(ActionLog, PollsPastTheLimitAreAnsweredAtOnce) {
    ActionLog log;
    begin(log, {.gather = 10ms, .bound = 1h, .held = 2});
    auto first = poll_async(log, 0);
    auto second = poll_async(log, 0);
    wait_until(log, [&] { return log.heldPolls == 2; });
    EXPECT_FALSE(poll_async(log, 0).get());
    end_run(log, {});
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_TRUE(poll_async(log, 0).get());
}

// A long run keeps its last lines only, and counts them all: a poll asks past the count.
TEST(ActionLog, KeepsTheLastLinesOfALongRun) {
    ActionLog log;
    begin(log, {});
    for (int i = 0; i < 1500; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "%d\n", i);
        add_text(log, line);
    }
    EXPECT_EQ(log.count, 1500u);
    const struct {
        std::size_t from;
        std::size_t count;
        std::string first;
    } cases[] = {{0, 1000, "500"}, {1400, 100, "1400"}, {1500, 0, ""}, {9999, 0, ""}};
    for (const auto& c : cases) {
        const auto lines = lines_from(log, c.from);
        EXPECT_EQ(lines.size(), c.count) << c.from;
        EXPECT_EQ(lines.empty() ? "" : lines.front()->text, c.first) << c.from;
    }
    EXPECT_EQ(lines_from(log, 0).back()->text, "1499");
}

// The page is told each line's kind and the run's progress as the console printed them, and
// never reads them out of the text: a name that looks like a progress line is no progress.
TEST(ActionLog, KeepsEachLinesKindAndTheProgress) {
    ActionLog log;
    begin(log, {});
    EXPECT_FALSE(log.progress);
    const CapturedLine lines[] = {
        {ConsoleStream::out, LineKind::progress, 40, "040%: testing .\\a.txt\n"},
        {ConsoleStream::out, LineKind::error, 0, "Error: damaged entry .\\b.txt\n"},
        {ConsoleStream::err, LineKind::people, 0, "  reason: .\\b.txt: cut short\n"},
        {ConsoleStream::out, LineKind::other, 0, "099%: not a progress line\n"},
    };
    for (const CapturedLine& line : lines)
        add_line(log, line);
    const auto kept = lines_from(log, 0);
    ASSERT_EQ(kept.size(), std::size(lines));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i]->kind, lines[i].kind) << i;
        EXPECT_EQ(kept[i]->text + "\n", lines[i].text) << i;
    }
    EXPECT_EQ(log.progress, 40u);
}

}  // namespace
}  // namespace mirevolt
