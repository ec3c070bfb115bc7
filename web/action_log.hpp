// The lines and result of the page's last action, and the page's polls for them: a poll is held
// until there is something new to say, so the page hears of the end of a run at once without
// asking over and over.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "run/console.hpp"
#include "run/summary.hpp"

namespace mirevolt {

struct PollLimits {
    // While lines come, a poll gathers them this long before it answers: the progress shows
    // twice a second, and the browser doesn't lay out a thousand lines more often than that
    // beside a run that wants both cores.
    std::chrono::milliseconds gather{500};
    // The longest a poll is held while nothing happens.
    std::chrono::milliseconds bound{3000};
    // Polls held at once (several tabs); more are answered at once, so that held polls never
    // take all of the server's threads.
    std::size_t held = 2;
};

// A line of the run as the page shows it: what kind it is, and its text without the "\n".
struct LogLine {
    LineKind kind;
    std::string text;
};

struct ActionLog {
    std::mutex mutex;
    std::condition_variable ended;      // the run ended, or the server is stopping
    std::condition_variable lineAdded;  // told only while a poll waits for lines
    std::string name;
    bool running = false;
    bool closing = false;
    std::chrono::steady_clock::time_point started;
    std::chrono::milliseconds took{0};  // the run's own time, once it has ended
    RunCounts result;                   // what the command returned, once it has ended
    // The run's last lines. The page shows the last kKeptLines, so no more are kept; `count`
    // counts them all.
    static constexpr std::size_t kKeptLines = 1000;
    std::deque<LogLine> lines;
    std::size_t count = 0;
    // The last progress line's percentage; none before the first.
    std::optional<std::uint32_t> progress;
    std::size_t heldPolls = 0;
    std::size_t waitingForLines = 0;
    PollLimits limits;
    std::thread worker;
};

// Clears the log for a new run named `name`. Call with the log's mutex held, while no run goes
// on.
void begin_run(ActionLog& log, const std::string& name);
// Keeps a line the run printed (as the console captured it), and its progress.
void add_line(ActionLog& log, const CapturedLine& line);
void end_run(ActionLog& log, RunCounts result);
// Wakes every held poll and holds no more: the server is stopping.
void close_log(ActionLog& log);

// Holds a poll (with the log's mutex held through `lock`) while the run goes on and there is
// nothing to tell past line `from` (of `count`): until the run ends, or, once lines past `from`
// are there, for `gather` at most, and for `bound` at most in all. False when the poll was not
// held, because enough others are held already.
bool wait_for_news(ActionLog& log, std::unique_lock<std::mutex>& lock, std::size_t from);

// The kept lines past line `from`, in order.
std::vector<const LogLine*> lines_from(const ActionLog& log, std::size_t from);

}  // namespace mirevolt
