/*
 * Keeps the latest run's lines and result under one mutex and holds polls until there is news. A
 * run goes through begin_run, add_line for its output and end_run; a poll waits in wait_for_news
 * and can then read through lines_from. Waiting polls sleep on ended first, then on lineAdded.
 */
#include "web/action_log.hpp"

#include <algorithm>

namespace mirevolt {

void begin_run(ActionLog& log, const std::string& name) {
    log.name = name;
    log.running = true;
    log.started = std::chrono::steady_clock::now();
    log.took = {};
    log.result = {};
    log.lines.clear();
    // Cleared together with lines, because lines_from takes their difference as the number of
    // dropped lines.
    log.count = 0;
    log.progress.reset();
}

void add_line(ActionLog& log, const CapturedLine& line) {
    std::string_view text = line.text;
    if (text.ends_with('\n')) text.remove_suffix(1);
    std::lock_guard lock(log.mutex);
    if (line.kind == LineKind::progress) log.progress = line.percent;
    log.lines.push_back({line.kind, std::string(text)});
    ++log.count;
    if (log.lines.size() > ActionLog::kKeptLines) log.lines.pop_front();
    // Told only when a poll waits: a run's many lines wake no one for nothing.
    if (log.waitingForLines > 0) log.lineAdded.notify_all();
}

void end_run(ActionLog& log, RunCounts result) {
    {
        std::lock_guard lock(log.mutex);
        log.running = false;
        log.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - log.started);
        log.result = std::move(result);
    }
    log.ended.notify_all();
    // A poll may be waiting on either condition, so both are told.
    log.lineAdded.notify_all();
}

void close_log(ActionLog& log) {
    {
        std::lock_guard lock(log.mutex);
        log.closing = true;
    }
    log.ended.notify_all();
    log.lineAdded.notify_all();
}

bool wait_for_news(ActionLog& log, std::unique_lock<std::mutex>& lock, std::size_t from) {
    if (!log.running || log.closing) return true;
    if (log.heldPolls >= log.limits.held) return false;
    ++log.heldPolls;
    // Both waits count from this moment, so bound includes the time spent gathering.
    const auto now = std::chrono::steady_clock::now();
    const auto over = [&] { return !log.running || log.closing; };
    // Lines that come while a poll gathers go out together.
    if (!log.ended.wait_until(lock, now + log.limits.gather, over) && log.count <= from) {
        ++log.waitingForLines;
        log.lineAdded.wait_until(lock, now + log.limits.bound,
                                 [&] { return over() || log.count > from; });
        --log.waitingForLines;
    }
    --log.heldPolls;
    return true;
}

std::vector<const LogLine*> lines_from(const ActionLog& log, std::size_t from) {
    // With 1500 lines counted and 1000 kept, first is 500, so a poll from 200 starts at 500. The
    // pointers lead into log.lines, so keep the mutex held while using them.
    const std::size_t first = log.count - log.lines.size();
    std::vector<const LogLine*> lines;
    for (std::size_t i = std::max(from, first); i < log.count; ++i)
        lines.push_back(&log.lines[i - first]);
    return lines;
}

}  // namespace mirevolt
